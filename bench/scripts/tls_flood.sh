#!/usr/bin/env bash
# The real binary serving TLS under a flood of full handshakes, over
# loopback only, for an RSA-2048, an RSA-4096 and a P-256 key: /healthz
# p99 on a kept-alive TLS connection and on a new TLS connection each,
# without and during the flood (8 `openssl s_time -new` clients), next to
# /healthz p99 over plain HTTP from the same binary without TLS; the
# handshakes per second the flood got and the cores the service used.
# About a minute.
# Usage: bench/scripts/tls_flood.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=${1:?usage: tls_flood.sh <build dir>}
seconds=${BENCH_SECONDS:-8}
flooders=8
work=$(mktemp -d)
pid=""
trap '[[ -n $pid ]] && stop_pid $pid; rm -rf "$work"' EXIT
command -v openssl >/dev/null || { echo "openssl is not installed"; exit 1; }
probe="python3 $here/lib/tls_probe.py"

start() {  # [WEB CONFIG]: sets pid and url
  local port
  port=$(write_config "$work")
  "$build/quillmon" --config "$work/quillmon.yaml" --collector.perf.disabled \
    ${1:+--web.config.file "$1"} >"$work/out" 2>&1 &
  pid=$!
  url=$(listen_url "$work/out") || { echo "quillmon did not start"; cat "$work/out"; exit 1; }
}
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

start
plain=$($probe health "$url" "" "$seconds")
stop_pid "$pid"
pid=""
printf '/healthz p99 over plain HTTP (kept alive / new connection each): %s ms / %s ms\n' \
  $(cut -d' ' -f1,2 <<<"$plain")

for key in rsa:2048 rsa:4096 ec; do
  case $key in
    ec) name=P-256 options=(-newkey ec -pkeyopt ec_paramgen_curve:P-256) ;;
    *) name=RSA-${key#rsa:} options=(-newkey "$key") ;;
  esac
  openssl req -x509 "${options[@]}" -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' "$work/cert.pem" \
    "$work/key.pem" >"$work/web.yml"
  start "$work/web.yml"
  quiet=$($probe health "$url" "$work/cert.pem" "$seconds")
  flood=()
  for ((i = 0; i < flooders; i++)); do
    openssl s_time -connect "${url#https://}" -new -time "$seconds" >"$work/flood.$i" 2>&1 &
    flood+=($!)
  done
  sleep 1
  before=$(cpu "$pid")
  busy=$($probe health "$url" "$work/cert.pem" $((seconds - 2)))
  used=$(awk -v a="$before" -v b="$(cpu "$pid")" -v s=$((seconds - 2)) \
    'BEGIN { printf "%.2f", (b - a) / 100 / s }')
  wait "${flood[@]}" || true
  rate=$(cat "$work"/flood.* | awk '/connections in [0-9]+ real seconds/ {n += $1; t = $4} END {
    if (t > 0) printf "%.0f", n / t; else print "n/a" }')
  stop_pid "$pid"
  pid=""
  read -r quiet_kept quiet_new _ <<<"$quiet"
  read -r busy_kept busy_new busy_failed <<<"$busy"
  printf '%-9s /healthz p99 kept alive %6s ms quiet, %6s ms flooded (x%s); new connection %6s ms quiet, %6s ms flooded (x%s, %s failed); %s handshakes/s, %s cores\n' \
    "$name" "$quiet_kept" "$busy_kept" "$(ratio "$busy_kept" "$quiet_kept")" "$quiet_new" \
    "$busy_new" "$(ratio "$busy_new" "$quiet_new")" "$busy_failed" "$rate" "$used"
done
