#!/usr/bin/env bash
# What steady scraping costs besides the reads, over the large hardware tree
# (bench/make_large_tree.py, perf off), and how memory comes back after a
# burst:
#   - threads started, futex calls and context switches per scrape over
#     BENCH_SCRAPES sequential scrapes (default 300), counted by `perf stat`
#     on the syscalls tracepoints, next to the same counts per /healthz
#     request (the HTTP stack alone) as the baseline;
#   - resident memory (VmRSS) idle before the first scrape, idle after 100
#     scrapes, at the peak of 50 concurrent scrapes (wrk, 3 s), then every
#     second for up to 90 s, and how long it took to come back within 1 MiB
#     of the idle reading after 100 scrapes.
# Targets: no thread started and at most one futex wake-up per device batch
# in steady scraping; idle below 5 MiB; back within 1 MiB in a minute.
# Needs root (mount namespace, perf on tracepoints), perf and wrk.
# Usage: bench/scripts/steady_scrapes.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=$(realpath "${1:?usage: steady_scrapes.sh <build dir>}")
scrapes=${BENCH_SCRAPES:-300}
for tool in perf wrk curl unshare python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 0; }
done
[[ $(id -u) -eq 0 ]] || { echo "needs root for the mount namespace"; exit 0; }

work=$(mktemp -d)
pid=
dir=
cleanup() {
  [[ -n $pid ]] && stop_pid "$pid"
  rm -rf "$work" "$dir"
}
trap cleanup EXIT
python3 "$here/../make_large_tree.py" "$work/tree" >/dev/null
read -r pid port dir < <("$here/lib/run_in_tree.sh" "$build/quillmon" "$work/tree" \
  --collector.perf.disabled ${BENCH_OPTIONS:-})
url="http://127.0.0.1:$port"
sleep 1
cold=$(rss_kib "$pid")
scrape_n "$url/metrics" 100
sleep 1
warm=$(rss_kib "$pid")

# counts URL N: threads started, futex calls and context switches per
# request over N sequential requests, as "clones futexes switches".
events=syscalls:sys_enter_clone3,syscalls:sys_enter_clone,syscalls:sys_enter_futex,context-switches
counts() {
  perf stat -x, -e "$events" -p "$pid" -o "$work/perf.out" &
  local stat=$!
  sleep 0.5
  scrape_n "$1" "$2"
  kill -INT "$stat"
  wait "$stat" || true
  awk -F, -v n="$2" '
    $3 ~ /clone/ { clones += $1 }
    $3 ~ /futex/ { futexes = $1 }
    $3 ~ /context-switches/ { switches = $1 }
    END { printf "%.2f %.1f %.1f\n", clones / n, futexes / n, switches / n }' "$work/perf.out"
}
if ! perf stat -e syscalls:sys_enter_futex -- true >/dev/null 2>&1; then
  echo "perf cannot count the syscalls tracepoints here (tracefs?): counts skipped"
else
  read -r s_clones s_futex s_switches < <(counts "$url/metrics" "$scrapes")
  read -r h_clones h_futex h_switches < <(counts "$url/healthz" "$scrapes")
  printf '%-40s %10s %10s\n' "per request, $scrapes in turn" "/metrics" "/healthz"
  printf '%-40s %10s %10s\n' "threads started" "$s_clones" "$h_clones"
  printf '%-40s %10s %10s\n' "futex calls" "$s_futex" "$h_futex"
  printf '%-40s %10s %10s\n' "context switches" "$s_switches" "$h_switches"
fi

peak=$(burst_peak_rss_kib "$pid" "$url/metrics")
back=
readings=()
for second in $(seq 90); do
  sleep 1
  rss=$(rss_kib "$pid")
  ((second % 10 == 0)) && readings+=("${second}s $rss")
  if [[ -z $back ]] && ((rss <= warm + 1024)); then back=$second; fi
  [[ -n $back ]] && ((second >= 10)) && break
done
echo "VmRSS KiB: idle $cold, idle after 100 scrapes $warm, peak of 50 concurrent scrapes $peak"
echo "  after the burst: $(IFS=,; echo "${readings[*]:-}") threads $(ls "/proc/$pid/task" | wc -l)"
if [[ -n $back ]]; then
  echo "  back within 1 MiB of the idle reading after 100 scrapes in $back s"
else
  echo "  not back within 1 MiB of the idle reading after 100 scrapes in 90 s: $(rss_kib "$pid") KiB"
fi
