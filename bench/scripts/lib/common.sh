# Shared pieces of the measuring scripts in bench/scripts. Source it.
# shellcheck shell=bash

bench_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# write_config DIR: quillmon.yaml in DIR with a free loopback port, info
# level and the log file in DIR; prints the port.
write_config() {
  local port
  port=$(free_port)
  cat >"$1/quillmon.yaml" <<YAML
address: 127.0.0.1
port: $port
log:
  level: info
  log_path: $1/quillmon.log
YAML
  echo "$port"
}

# wait_healthy PID URL: waits (20 s at most) until URL/healthz answers 200;
# fails at once when PID ends.
wait_healthy() {
  local _
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || return 1
    curl -sf -o /dev/null "$2/healthz" && return 0
    sleep 0.1
  done
  return 1
}

# listen_url FILE: the URL of the listening line a server wrote to FILE,
# waiting for it up to 20 s.
listen_url() {
  local _ url
  for _ in $(seq 200); do
    url=$(sed -n 's/^Listening and serving .* on \[\(https\{0,1\}:[^]]*\)\]$/\1/p' "$1")
    [[ -n $url ]] && { echo "$url"; return 0; }
    sleep 0.1
  done
  return 1
}

# stop_pid PID: SIGTERM, then SIGKILL when it is still there after 5 s.
stop_pid() {
  local _
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

# burst_peak_rss_kib PID URL: the highest VmRSS of PID, read every 20 ms,
# while wrk keeps 50 scrapes of URL in flight for 3 s.
burst_peak_rss_kib() {
  local pid=$1 url=$2 peak=0 rss load
  wrk -t2 -c50 -d3s "$url" >/dev/null &
  load=$!
  while kill -0 "$load" 2>/dev/null; do
    rss=$(rss_kib "$pid")
    ((rss > peak)) && peak=$rss
    sleep 0.02
  done
  wait "$load"
  echo "$peak"
}
anon_kib() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }

# scrape_n URL COUNT [PARALLEL]: COUNT requests split over PARALLEL curl
# processes (default 1), each keeping its connection alive. Fails when one
# is not answered 200.
scrape_n() {
  local dir share i n count bad curls=()
  dir=$(mktemp -d)
  share=$((($2 + ${3:-1} - 1) / ${3:-1}))
  for ((i = 0; i < ${3:-1}; i++)); do
    count=$((i == ${3:-1} - 1 ? $2 - share * i : share))
    for ((n = 0; n < count; n++)); do printf 'url = "%s"\noutput = /dev/null\n' "$1"; done \
      >"$dir/config.$i"
    curl -s -w '%{http_code}\n' -K "$dir/config.$i" >"$dir/codes.$i" &
    curls+=($!)
  done
  wait "${curls[@]}"
  bad=$(cat "$dir"/codes.* | grep -cv '^200$' || true)
  rm -rf "$dir"
  [[ $bad -eq 0 ]] || { echo "scrape_n: $bad of $2 requests to $1 failed" >&2; return 1; }
}

# wrk_run URL CONNECTIONS SECONDS: one wrk run; prints
# "requests=N rps=R mean_us=M p50_us=P p99_us=Q errors=E".
wrk_run() {
  local threads=$(($2 < 2 ? $2 : 2))
  wrk -t"$threads" -c"$2" -d"$3s" -s "$bench_lib/wrk_summary.lua" "$1" | grep '^requests='
}

# field NAME LINE: the value of NAME=... in a line of key=value pairs.
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

# ratio A B: A / B to three significant digits.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3g", a / b; else print "n/a" }'; }
