#!/usr/bin/env bash
# Resident memory per connection of the real binary, over loopback only:
# 1,000 TLS connections that sent 5 bytes of a ClientHello, 1,000 that sent
# a whole one, 1,000 idle TLS connections after one request and 1,000 idle
# plain-HTTP ones after one request (each set from loopback addresses of
# 15 connections each), each as (VmRSS with them - VmRSS before) / 1,000;
# then whether 1,100 half-open TLS connections from one address keep a
# client at another from being served. About 30 s.
# Usage: bench/scripts/tls_memory.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=${1:?usage: tls_memory.sh <build dir>}
count=1000
work=$(mktemp -d)
pid="" holder=""
cleanup() {
  [[ -n $holder ]] && kill "$holder" 2>/dev/null
  [[ -n $pid ]] && stop_pid "$pid"
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 8192
probe="python3 $here/lib/tls_probe.py"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' "$work/cert.pem" \
  "$work/key.pem" >"$work/web.yml"

start() {  # MAX CONNECTIONS [WEB CONFIG]: sets pid and port
  port=$(write_config "$work")
  "$build/quillmon" --config "$work/quillmon.yaml" --collector.perf.disabled \
    "--web.max-connections=$1" ${2:+--web.config.file "$2"} >"$work/out" 2>&1 &
  pid=$!
  listen_url "$work/out" >/dev/null || { echo "quillmon did not start"; cat "$work/out"; exit 1; }
  sleep 0.5
}

for kind in hello5 hello idle-tls idle-plain; do
  if [[ $kind == idle-plain ]]; then start 4000; else start 4000 "$work/web.yml"; fi
  before=$(rss_kib "$pid")
  $probe hold "$port" "$work/cert.pem" "$kind" "$count" 20 >"$work/held" &
  holder=$!
  for _ in $(seq 300); do grep -q held "$work/held" && break; sleep 0.1; done
  sleep 1
  with=$(rss_kib "$pid")
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=""
  stop_pid "$pid"
  pid=""
  printf '%-10s %s: VmRSS %6d KiB before, %6d KiB with them: %5.1f KiB per connection\n' \
    "$kind" "$(cat "$work/held")" "$before" "$with" "$(awk -v a="$before" -v b="$with" -v n="$count" \
      'BEGIN { print (b - a) / n }')"
done

start 1024 "$work/web.yml"
echo "With the default --web.max-connections=1024, 1,100 half-open TLS connections from 127.0.0.2, then /healthz from 127.0.0.1:" \
  "$($probe lockout "$port" "$work/cert.pem" 1100)"
