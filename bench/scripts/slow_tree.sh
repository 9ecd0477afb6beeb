#!/usr/bin/env bash
# Scrape latency over slow hardware: the large tree (bench/make_large_tree.py,
# 32 hwmon chips) served by slow_sysfs, where every hwmon *_input file
# answers its read after 2 ms, as a SMART or NVMe temperature behind a slow
# driver does. Only the hwmon collector runs. quillmon reads the chips one after another
# (--collector.parallel-reads=1, the baseline) and in parallel with the
# default fan-out, in alternating rounds on the same machine; each figure is
# the median over the rounds' scrapes. The two pages must be identical.
# Needs root (FUSE, mount namespace) and curl.
# Usage: bench/scripts/slow_tree.sh <build dir>
# BENCH_ROUNDS sets the rounds (default 5), BENCH_SLOW_MS the delay (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=$(realpath "${1:?usage: slow_tree.sh <build dir>}")
rounds=${BENCH_ROUNDS:-5}
delay=${BENCH_SLOW_MS:-2}
binary=$build/quillmon
server=$build/tests/slow_sysfs
for program in "$binary" "$server"; do
  [[ -x $program ]] || { echo "missing $program (make bench builds it)"; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "needs root for FUSE and the mount namespace"; exit 1; }
[[ -c /dev/fuse ]] || { echo "no /dev/fuse"; exit 1; }

work=$(mktemp -d)
pids=()
dirs=()
fuse_pid=
cleanup() {
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  if [[ -n $fuse_pid ]]; then
    umount -l "$work/slow/sys" 2>/dev/null || true
    stop_pid "$fuse_pid"
  fi
  rm -rf "$work" "${dirs[@]}"
}
trap cleanup EXIT

python3 "$here/../make_large_tree.py" "$work/tree" >/dev/null
mkdir -p "$work/slow/sys" "$work/slow/proc"
cp "$work/tree/proc/mdstat" "$work/slow/proc/mdstat"
"$server" "$work/tree/sys" "$work/slow/sys" "*/hwmon*/*_input=$delay" 2>"$work/fuse.err" &
fuse_pid=$!
for _ in $(seq 200); do
  mountpoint -q "$work/slow/sys" && break
  sleep 0.05
done
mountpoint -q "$work/slow/sys" || { echo "slow_sysfs did not mount"; cat "$work/fuse.err"; exit 1; }
inputs=$(find "$work/tree/sys/devices" -path '*hwmon*' -name '*_input' | wc -l)

# start FAN_OUT: quillmon over the slow tree; sets url and pid.
start() {
  local port dir
  read -r pid port dir < <("$here/lib/run_in_tree.sh" "$binary" "$work/slow" \
    --collector.perf.disabled --no-collector.dmi --no-collector.drm --no-collector.edac \
    --no-collector.mdadm --no-collector.nvme --no-collector.power_supply --no-collector.rapl \
    --no-collector.thermal_zone --no-collector.watchdog --collector.parallel-reads="$1")
  [[ -n ${pid:-} ]] || { echo "quillmon did not start over the slow tree"; exit 1; }
  pids+=("$pid")
  dirs+=("$dir")
  url="http://127.0.0.1:$port/metrics"
}
start 1
sequential_url=$url
start 0
parallel_url=$url
curl -sf -o "$work/sequential.txt" "$sequential_url"
curl -sf -o "$work/parallel.txt" "$parallel_url"
if cmp -s "$work/sequential.txt" "$work/parallel.txt"; then
  same="identical"
else
  same="DIFFERENT"
fi

# times URL N: N scrapes' wall times in microseconds, one a line.
times() {
  local _
  for _ in $(seq "$2"); do
    curl -sf -o /dev/null -w '%{time_total}\n' "$1" | awk '{printf "%d\n", $1 * 1000000}'
  done
}
for ((round = 0; round < rounds; round++)); do
  times "$sequential_url" 3 >>"$work/sequential.times"
  times "$parallel_url" 3 >>"$work/parallel.times"
done
median_of() { sort -g "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seq_us=$(median_of "$work/sequential.times")
par_us=$(median_of "$work/parallel.times")
echo "slow tree: 32 hwmon chips, $inputs *_input files answering after $delay ms," \
  "$(nproc) CPUs, default fan-out $((4 * $(nproc) > 64 ? 64 : 4 * $(nproc)))"
printf '%-44s %10s %10s %7s\n' "" parallel sequential "speed-up"
printf '%-44s %10s %10s %7s\n' "scrape latency p50, us" "$par_us" "$seq_us" "$(ratio "$seq_us" "$par_us")"
echo "pages: $same ($(wc -c <"$work/parallel.txt") bytes)"
[[ $same == identical ]] || { diff "$work/sequential.txt" "$work/parallel.txt" | head; exit 1; }
