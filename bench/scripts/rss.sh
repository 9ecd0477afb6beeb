#!/usr/bin/env bash
# Resident memory (VmRSS) of the daemon when idle and after 1,000 and 2,000
# scrapes: the second count shows whether memory grows with scrapes. Runs the
# real binary on its default address, and the test exporter with 10,000
# samples for a large page.
# Usage: bench/scripts/rss.sh <build dir>
set -euo pipefail
build=${1:?usage: rss.sh <build dir>}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

scrape_times() {  # url count: scrapes over one kept-alive connection
  local args=()
  for _ in $(seq "$2"); do args+=(-o /dev/null "$1"); done
  curl -s "${args[@]}"
}

measure() {  # name, command...
  local name=$1 out pid url
  shift
  out=$(mktemp)
  "$@" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'Listening and serving' "$out" && curl -s -o /dev/null "$(sed -n 's/.*\[\(http:[^]]*\)\].*/\1/p' "$out")/healthz" && break
    sleep 0.1
  done
  url=$(sed -n 's/.*\[\(http:[^]]*\)\].*/\1/p' "$out")
  if [[ -z $url ]]; then
    echo "$name did not start"
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  sleep 0.5
  local idle after1000 after2000
  idle=$(rss_kib "$pid")
  scrape_times "$url/metrics" 1000
  after1000=$(rss_kib "$pid")
  scrape_times "$url/metrics" 1000
  after2000=$(rss_kib "$pid")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  rm -f "$out"
  printf '%-34s idle %6d KiB   after 1,000 scrapes %6d KiB   after 2,000 %6d KiB\n' \
    "$name" "$idle" "$after1000" "$after2000"
}

measure "quillmon (127.0.0.1:9124)" "$build/quillmon"
if [[ -x $build/tests/e2e/test_exporter ]]; then
  measure "test exporter, 10,000 samples" "$build/tests/e2e/test_exporter" --samples 10000
fi
