#!/usr/bin/env bash
# The scrape over TLS next to the same scrape over plain HTTP, from two test
# exporters serving the same 10,000 samples: requests per second under wrk
# on kept-alive connections (what encryption costs per scrape), and the mean
# time of one scrape and of one /healthz on a new connection each (what the
# handshake adds).
# Usage: bench/scripts/tls_throughput.sh <build dir>
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
build=${1:?usage: tls_throughput.sh <build dir>}
exporter="$build/tests/e2e/test_exporter"
duration=${BENCH_SECONDS:-5}
fresh=${BENCH_NEW_CONNECTIONS:-200}
[[ -x $exporter ]] || { echo "missing $exporter (build with tests on)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed"; exit 1; }

dir=$(mktemp -d)
plain_pid="" tls_pid=""
trap '[[ -n $plain_pid ]] && stop_pid $plain_pid; [[ -n $tls_pid ]] && stop_pid $tls_pid; rm -rf "$dir"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null

"$exporter" --samples 10000 >"$dir/plain.out" &
plain_pid=$!
"$exporter" --samples 10000 --tls-cert "$dir/cert.pem" --tls-key "$dir/key.pem" >"$dir/tls.out" &
tls_pid=$!
plain=$(listen_url "$dir/plain.out") || { echo "plain test exporter did not start"; exit 1; }
tls=$(listen_url "$dir/tls.out") || { echo "TLS test exporter did not start"; exit 1; }
curl -sf --cacert "$dir/cert.pem" -o /dev/null "$tls/metrics" || { echo "TLS scrape failed"; exit 1; }

rps() { field rps "$(wrk_run "$1/metrics" 8 "$duration")"; }
# Mean seconds of one request for PATH on a new connection, over $fresh.
new_connection_mean() {
  python3 - "$1" "$fresh" "$dir/cert.pem" "$2" <<'PY'
import http.client, ssl, sys, time, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
count = int(sys.argv[2])
context = ssl.create_default_context(cafile=sys.argv[3])
start = time.perf_counter()
for _ in range(count):
    if url.scheme == "https":
        c = http.client.HTTPSConnection(url.hostname, url.port, context=context)
    else:
        c = http.client.HTTPConnection(url.hostname, url.port)
    c.request("GET", sys.argv[4])
    r = c.getresponse()
    r.read()
    assert r.status == 200, r.status
    c.close()
print("%.6f" % ((time.perf_counter() - start) / count))
PY
}
plain_rps=$(rps "$plain")
tls_rps=$(rps "$tls")
plain_new=$(new_connection_mean "$plain" /metrics)
tls_new=$(new_connection_mean "$tls" /metrics)
plain_health=$(new_connection_mean "$plain" /healthz)
tls_health=$(new_connection_mean "$tls" /healthz)
printf '%-40s %12s req/s\n' "/metrics over HTTP, kept alive" "$plain_rps"
printf '%-40s %12s req/s\n' "/metrics over TLS, kept alive" "$tls_rps"
echo "TLS / HTTP, kept alive: $(ratio "$tls_rps" "$plain_rps")"
printf '%-40s %12s s\n' "/metrics, new HTTP connection each" "$plain_new"
printf '%-40s %12s s\n' "/metrics, new TLS connection each" "$tls_new"
echo "TLS / HTTP, new connection each: $(ratio "$tls_new" "$plain_new")"
printf '%-40s %12s s\n' "/healthz, new HTTP connection each" "$plain_health"
printf '%-40s %12s s\n' "/healthz, new TLS connection each" "$tls_health"
echo "TLS / HTTP, handshake and a small answer: $(ratio "$tls_health" "$plain_health")"
