#!/usr/bin/env bash
# quillmon over the large hardware tree (bench/make_large_tree.py), each
# figure next to its baseline from the same run:
#   - scrape latency over HTTP (wrk, one connection) against two floors
#     recorded with strace from one scrape of the service itself:
#     replay_syscalls makes exactly the file system calls that scrape made
#     (the same opens relative to the same directories, reads, listings,
#     stats, link reads and closes; lib/syscall_list.py), and replay_reads
#     the same files opened each by its whole path, as a plain reader does
#     (lib/access_list.py);
#   - scrapes per second at 1 and 8 connections against the same page served
#     as fixed bytes by the same HTTP stack (test_exporter /static);
#   - resident memory idle, after 100 scrapes, after the 1- and 8-connection
#     runs, at a quarter, half and all of 10,000 scrapes, and at the peak of
#     50 concurrent scrapes.
# Latency is compared twice, wall time and CPU time per scrape (user and
# system), in rounds that alternate the baseline and quillmon so both see the
# same machine: each figure is the median over the rounds, and each ratio the
# median of the rounds' ratios.
# The perf collector is off: it reads no files, and perf_bench covers it.
# Needs root (mount namespace, strace), wrk and strace.
# Usage: bench/scripts/large_tree.sh <build dir>
# BENCH_SECONDS sets the throughput runs' length (default 5), BENCH_ROUNDS the
# latency rounds (default 9), BENCH_SCRAPES the scrapes before the last memory
# reading (default 10000), BENCH_OPTIONS more quillmon options (e.g.
# --collector.parallel-reads=1 for sequential reading).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=$(realpath "${1:?usage: large_tree.sh <build dir>}")
seconds=${BENCH_SECONDS:-5}
scrapes=${BENCH_SCRAPES:-10000}
rounds=${BENCH_ROUNDS:-9}
binary=$build/quillmon
replay=$build/bench/replay_reads
replay_exact=$build/bench/replay_syscalls
exporter=$build/tests/e2e/test_exporter
for program in "$binary" "$replay" "$replay_exact" "$exporter"; do
  [[ -x $program ]] || { echo "missing $program (make bench builds it)"; exit 1; }
done
for tool in wrk strace curl unshare python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "needs root for the mount namespace"; exit 1; }

work=$(mktemp -d)
pids=()
dirs=()
cleanup() {
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work" "${dirs[@]}"
}
trap cleanup EXIT

start_quillmon() {  # [OPTION...]; sets pid and url
  local port dir
  read -r pid port dir < <("$here/lib/run_in_tree.sh" "$binary" "$work/tree" \
    --collector.perf.disabled ${BENCH_OPTIONS:-} "$@")
  [[ -n ${pid:-} ]] || { echo "quillmon did not start over the tree"; exit 1; }
  pids+=("$pid")
  dirs+=("$dir")
  url="http://127.0.0.1:$port"
}

python3 "$here/../make_large_tree.py" "$work/tree" >/dev/null

# 1. One scrape under strace, for the page and the list of its file accesses.
# Read in turn: every read is slow under strace, which would call in the
# readers, and the list is the same files either way.
in_turn=(--collector.parallel-reads=1)
[[ ${BENCH_OPTIONS:-} == *parallel-reads* ]] && in_turn=()
start_quillmon "${in_turn[@]}"
strace -f -qq -y -o "$work/strace.log" -p "$pid" \
  -e trace=openat,read,pread64,getdents64,close,newfstatat,fstat,statfs,readlink,readlinkat &
tracer=$!
for _ in $(seq 100); do
  [[ $(awk '/^TracerPid:/ {print $2}' "/proc/$pid/status") != 0 ]] && break
  sleep 0.05
done
curl -sf -o "$work/page.txt" "$url/metrics" || { echo "scrape under strace failed"; exit 1; }
kill -INT "$tracer"
wait "$tracer" || true
stop_pid "$pid"
python3 "$here/lib/access_list.py" "$work/strace.log" >"$work/accesses" 2>"$work/accesses.summary"
python3 "$here/lib/syscall_list.py" "$work/strace.log" >"$work/calls" 2>"$work/calls.summary"

echo "page: $(wc -c <"$work/page.txt") bytes, $(grep -cv '^#' "$work/page.txt") series"
grep -v '^#' "$work/page.txt" | sed -E 's/^node_([a-z]+)_.*/\1/' | sort | uniq -c |
  awk '{printf "  node_%s_*: %d", $2, $1} END {print ""}'
echo "one scrape's $(cat "$work/calls.summary")"
echo "one scrape's $(cat "$work/accesses.summary")"

# The floors, replayed in the same kind of namespace: the scrape's own
# system calls, and the same files each opened by its whole path.
replay_floor() { "$here/lib/in_tree.sh" "$work/tree" "$replay" "$work/accesses" 40; }
replay_exact_floor() { "$here/lib/in_tree.sh" "$work/tree" "$replay_exact" "$work/calls" 40; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# 2. The service, measured from its start, in rounds with the floor.
start_quillmon
sleep 1
labels=() rss_readings=() anon_readings=()
reading() {
  labels+=("$1")
  rss_readings+=("$(rss_kib "$pid")")
  anon_readings+=("$(anon_kib "$pid")")
}
reading idle
scrape_n "$url/metrics" 100
reading "after 100 scrapes"
rounds_file=$work/rounds
for ((round = 0; round < rounds; round++)); do
  floor=$(replay_floor)
  exact=$(replay_exact_floor)
  ticks=$(cpu_ticks "$pid")
  run=$(wrk_run "$url/metrics" 1 2)
  [[ $(field errors "$run") -eq 0 ]] || { echo "wrk saw errors: $run"; exit 1; }
  cpu=$((($(cpu_ticks "$pid") - ticks) * 1000000 / $(getconf CLK_TCK) / $(field requests "$run")))
  echo "$(field p50_us "$run") $(field p50_us "$floor") $cpu $(field cpu_us "$floor")" \
    "$(field requests "$run") $(field p50_us "$exact") $(field cpu_us "$exact")" >>"$rounds_file"
done
one=$(wrk_run "$url/metrics" 1 "$seconds")
eight=$(wrk_run "$url/metrics" 8 "$seconds")
healthz=$(wrk_run "$url/healthz" 8 "$seconds")
done_scrapes=$((100 + $(awk '{n += $5} END {print n}' "$rounds_file") +
  $(field requests "$one") + $(field requests "$eight")))
reading "after $done_scrapes (1 and 8 connections)"
for target in $((scrapes / 4)) $((scrapes / 2)) "$scrapes"; do
  ((done_scrapes < target)) || continue
  scrape_n "$url/metrics" $((target - done_scrapes)) 2
  done_scrapes=$target
  reading "after $target scrapes"
done
peak=$(burst_peak_rss_kib "$pid" "$url/metrics")
hwm=$(hwm_kib "$pid")
stop_pid "$pid"

# 3. The same page as fixed bytes from the same HTTP stack.
"$exporter" --static-body "$work/page.txt" >"$work/exporter.out" &
pids+=($!)
static_url=$(listen_url "$work/exporter.out")/static
static_one=$(wrk_run "$static_url" 1 "$seconds")
static_eight=$(wrk_run "$static_url" 8 "$seconds")

for run in "$one" "$eight" "$healthz" "$static_one" "$static_eight"; do
  [[ $(field errors "$run") -eq 0 ]] || { echo "wrk saw errors: $run"; exit 1; }
done
# median COLUMN: the median of one column of the rounds; median_ratio A B:
# the median of column A over column B, round by round.
median() { awk -v c="$1" '{print $c}' "$rounds_file" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
median_ratio() {
  awk -v a="$1" -v b="$2" '{printf "%.3f\n", $a / $b}' "$rounds_file" | sort -g |
    awk '{v[NR] = $1} END {printf "%.2f (rounds %.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR]}'
}
row() { printf '%-44s %10s %10s %7s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
printf '%-44s %10s %10s %s\n' "" quillmon baseline ratio
printf '%-44s %10s %10s %s\n' "scrape latency p50, us (1 connection)" "$(median 1)" "$(median 6)" \
  "$(median_ratio 1 6)"
printf '%-44s %10s %10s %s\n' "CPU time per scrape, us" "$(median 3)" "$(median 7)" \
  "$(median_ratio 3 7)"
printf '%-44s %10s %10s %s\n' "  whole-path floor: latency p50, us" "$(median 1)" "$(median 2)" \
  "$(median_ratio 1 2)"
printf '%-44s %10s %10s %s\n' "  whole-path floor: CPU time, us" "$(median 3)" "$(median 4)" \
  "$(median_ratio 3 4)"
row "scrapes/s, 1 connection" "$(field rps "$one")" "$(field rps "$static_one")"
row "scrapes/s, 8 connections" "$(field rps "$eight")" "$(field rps "$static_eight")"
printf '%-44s %10s\n' "/healthz requests/s, 8 connections" "$(field rps "$healthz")"
echo "baselines: latency and CPU = replay_syscalls of the scrape's recorded system calls" \
  "(whole-path floor: replay_reads of the same files by their whole paths);" \
  "scrapes/s = the same page as fixed bytes"
# memory NAME READING...: the readings in order, then how far those after the
# first 100 scrapes strayed from it.
memory() {
  local name=$1 i line
  shift
  local readings=("$@")
  line="$name KiB:"
  for i in "${!readings[@]}"; do line+=" ${labels[$i]} ${readings[$i]},"; done
  echo "${line%,}"
  printf '%s\n' "${readings[@]:2}" | awk -v base="${readings[1]}" '
    NR == 1 || $1 < low { low = $1 }
    NR == 1 || $1 > high { high = $1 }
    END { printf "  later readings against the one after 100 scrapes: %+d to %+d\n", low - base, high - base }'
}
memory VmRSS "${rss_readings[@]}"
memory RssAnon "${anon_readings[@]}"
echo "VmRSS peak under 50 concurrent scrapes: $peak KiB (VmHWM $hwm KiB)"
