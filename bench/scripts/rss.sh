#!/usr/bin/env bash
# Resident memory (VmRSS) of the daemon when idle and after 1,000 and 2,000
# scrapes: the second count shows whether memory grows with scrapes. Runs the
# real binary over this machine's /sys on a free port, and the test exporter
# with 10,000 samples for a large page. (large_tree.sh measures the daemon
# over the large hardware tree.)
# Usage: bench/scripts/rss.sh <build dir>
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
build=${1:?usage: rss.sh <build dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # name pid url
  local idle after1000 after2000
  sleep 0.5
  idle=$(rss_kib "$2")
  scrape_n "$3/metrics" 1000
  after1000=$(rss_kib "$2")
  scrape_n "$3/metrics" 1000
  after2000=$(rss_kib "$2")
  stop_pid "$2"
  printf '%-34s idle %6d KiB   after 1,000 scrapes %6d KiB   after 2,000 %6d KiB\n' \
    "$1" "$idle" "$after1000" "$after2000"
}

port=$(write_config "$work")
"$build/quillmon" --config "$work/quillmon.yaml" >/dev/null 2>&1 &
pid=$!
if wait_healthy "$pid" "http://127.0.0.1:$port"; then
  measure "quillmon (this machine's /sys)" "$pid" "http://127.0.0.1:$port"
else
  echo "quillmon did not start"
  stop_pid "$pid"
fi
if [[ -x $build/tests/e2e/test_exporter ]]; then
  "$build/tests/e2e/test_exporter" --samples 10000 >"$work/exporter.out" &
  pid=$!
  url=$(listen_url "$work/exporter.out") || { echo "test exporter did not start"; exit 1; }
  measure "test exporter, 10,000 samples" "$pid" "$url"
fi
