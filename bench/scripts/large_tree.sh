#!/usr/bin/env bash
# quillmon over the large hardware tree (bench/make_large_tree.py), each
# figure next to its baseline from the same run:
#   - scrape latency over HTTP (wrk, one connection) against replay_reads
#     doing the same opens, reads, listings and closes as one scrape,
#     recorded with strace from the service itself;
#   - scrapes per second at 1 and 8 connections against the same page served
#     as fixed bytes by the same HTTP stack (test_exporter /static);
#   - resident memory idle, after 100 and after 10,000 scrapes, and at the
#     peak of 50 concurrent scrapes.
# The perf collector is off: it reads no files, and perf_bench covers it.
# Needs root (mount namespace, strace), wrk and strace.
# Usage: bench/scripts/large_tree.sh <build dir>
# BENCH_SECONDS sets each wrk run's length (default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=$(realpath "${1:?usage: large_tree.sh <build dir>}")
seconds=${BENCH_SECONDS:-5}
binary=$build/quillmon
replay=$build/bench/replay_reads
exporter=$build/tests/e2e/test_exporter
for program in "$binary" "$replay" "$exporter"; do
  [[ -x $program ]] || { echo "missing $program (make bench builds it)"; exit 1; }
done
for tool in wrk strace curl unshare python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "needs root for the mount namespace"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT

start_quillmon() {  # sets pid and url
  local port dir
  read -r pid port dir < <("$here/lib/run_in_tree.sh" "$binary" "$work/tree" \
    --collector.perf.disabled)
  [[ -n ${pid:-} ]] || { echo "quillmon did not start over the tree"; exit 1; }
  pids+=("$pid")
  url="http://127.0.0.1:$port"
}

python3 "$here/../make_large_tree.py" "$work/tree" >/dev/null

# 1. One scrape under strace, for the page and the list of its file accesses.
start_quillmon
strace -f -qq -y -o "$work/strace.log" -p "$pid" \
  -e trace=openat,read,getdents64,close,newfstatat,fstat,statfs,readlink,readlinkat &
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

echo "page: $(wc -c <"$work/page.txt") bytes, $(grep -cv '^#' "$work/page.txt") series"
grep -v '^#' "$work/page.txt" | sed -E 's/^node_([a-z]+)_.*/\1/' | sort | uniq -c |
  awk '{printf "  node_%s_*: %d", $2, $1} END {print ""}'
echo "one scrape's $(cat "$work/accesses.summary")"

# 2. The floor: the same accesses, replayed in the same kind of namespace.
floor=$("$here/lib/in_tree.sh" "$work/tree" "$replay" "$work/accesses" 200)

# 3. The service, measured from its start.
start_quillmon
sleep 1
rss_idle=$(rss_kib "$pid")
scrape_n "$url/metrics" 100
rss_100=$(rss_kib "$pid")
one=$(wrk_run "$url/metrics" 1 "$seconds")
eight=$(wrk_run "$url/metrics" 8 "$seconds")
healthz=$(wrk_run "$url/healthz" 8 "$seconds")
done_scrapes=$((100 + $(field requests "$one") + $(field requests "$eight")))
if ((done_scrapes < 10000)); then scrape_n "$url/metrics" $((10000 - done_scrapes)) 2; fi
rss_10000=$(rss_kib "$pid")
peak=0
wrk -t2 -c50 -d3s "$url/metrics" >/dev/null &
load=$!
while kill -0 "$load" 2>/dev/null; do
  rss=$(rss_kib "$pid")
  ((rss > peak)) && peak=$rss
  sleep 0.02
done
wait "$load"
hwm=$(hwm_kib "$pid")
stop_pid "$pid"

# 4. The same page as fixed bytes from the same HTTP stack.
"$exporter" --static-body "$work/page.txt" >"$work/exporter.out" &
pids+=($!)
static_url=$(listen_url "$work/exporter.out")/static
static_one=$(wrk_run "$static_url" 1 "$seconds")
static_eight=$(wrk_run "$static_url" 8 "$seconds")

for run in "$one" "$eight" "$healthz" "$static_one" "$static_eight"; do
  [[ $(field errors "$run") -eq 0 ]] || { echo "wrk saw errors: $run"; exit 1; }
done
p50=$(field p50_us "$one")
floor_p50=$(field p50_us "$floor")
printf '%-44s %10s %10s %7s\n' "" quillmon baseline ratio
printf '%-44s %10s %10s %7s\n' "scrape latency p50, us (1 connection)" "$p50" "$floor_p50" \
  "$(ratio "$p50" "$floor_p50")"
printf '%-44s %10s %10s %7s\n' "scrape latency mean, us" "$(field mean_us "$one")" \
  "$(field mean_us "$floor")" "$(ratio "$(field mean_us "$one")" "$(field mean_us "$floor")")"
for pair in "1:$one:$static_one" "8:$eight:$static_eight"; do
  IFS=: read -r connections ours theirs <<<"$pair"
  printf '%-44s %10s %10s %7s\n' "scrapes/s, $connections connection(s)" "$(field rps "$ours")" \
    "$(field rps "$theirs")" "$(ratio "$(field rps "$ours")" "$(field rps "$theirs")")"
done
printf '%-44s %10s\n' "/healthz requests/s, 8 connections" "$(field rps "$healthz")"
echo "baseline: latency = replay_reads of the recorded accesses; scrapes/s = the page as fixed bytes"
printf 'VmRSS KiB: idle %d, after 100 scrapes %d, after %d scrapes %d (growth %+d), ' \
  "$rss_idle" "$rss_100" "$((done_scrapes > 10000 ? done_scrapes : 10000))" "$rss_10000" \
  "$((rss_10000 - rss_100))"
printf 'peak under 50 concurrent scrapes %d (VmHWM %d)\n' "$peak" "$hwm"
