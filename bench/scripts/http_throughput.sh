#!/usr/bin/env bash
# Requests per second under wrk for "/healthz" and for a scrape of 10,000
# samples, next to the same scrape's bytes served as fixed content ("/static"):
# the ratio is what gathering and encoding cost on top of serving.
# Usage: bench/scripts/http_throughput.sh <build dir>
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
build=${1:?usage: http_throughput.sh <build dir>}
exporter="$build/tests/e2e/test_exporter"
duration=${BENCH_SECONDS:-5}
[[ -x $exporter ]] || { echo "missing $exporter (build with tests on)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }

out=$(mktemp)
"$exporter" --samples 10000 >"$out" &
pid=$!
trap 'stop_pid $pid; rm -f "$out"' EXIT
url=$(listen_url "$out") || { echo "test exporter did not start"; exit 1; }

rps() { field rps "$(wrk_run "$url$1" 8 "$duration")"; }
healthz=$(rps /healthz)
scrape=$(rps /metrics)
static=$(rps /static)
bytes=$(curl -s "$url/metrics" | wc -c)
printf '%-32s %12s req/s\n' "/healthz" "$healthz"
printf '%-32s %12s req/s  (%s bytes)\n' "/metrics, 10,000 samples" "$scrape" "$bytes"
printf '%-32s %12s req/s\n' "same bytes as fixed content" "$static"
echo "scrape / fixed content: $(ratio "$scrape" "$static")"
