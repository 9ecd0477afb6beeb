#!/usr/bin/env bash
# Requests per second under wrk for "/healthz" and for a scrape of 10,000
# samples, next to the same scrape's bytes served as fixed content ("/static"):
# the ratio is what gathering and encoding cost on top of serving.
# Usage: bench/scripts/http_throughput.sh <build dir>
set -euo pipefail
build=${1:?usage: http_throughput.sh <build dir>}
exporter="$build/tests/e2e/test_exporter"
duration=${BENCH_SECONDS:-5}
[[ -x $exporter ]] || { echo "missing $exporter (build with tests on)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }

out=$(mktemp)
"$exporter" --samples 10000 >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q 'Listening and serving' "$out" && break
  sleep 0.1
done
url=$(sed -n 's/.*\[\(http:[^]]*\)\].*/\1/p' "$out")
[[ -n $url ]] || { echo "test exporter did not start"; exit 1; }

rps() {  # path -> requests per second
  wrk -t2 -c8 -d"${duration}s" "$url$1" | awk '/Requests\/sec/ {print $2}'
}
healthz=$(rps /healthz)
scrape=$(rps /metrics)
static=$(rps /static)
bytes=$(curl -s "$url/metrics" | wc -c)
printf '%-32s %12s req/s\n' "/healthz" "$healthz"
printf '%-32s %12s req/s  (%s bytes)\n' "/metrics, 10,000 samples" "$scrape" "$bytes"
printf '%-32s %12s req/s\n' "same bytes as fixed content" "$static"
awk -v s="$scrape" -v b="$static" 'BEGIN { printf "scrape / fixed content: %.3f\n", s / b }'
