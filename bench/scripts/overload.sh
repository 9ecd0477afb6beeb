#!/usr/bin/env bash
# quillmon under overload, over loopback only: /healthz latency idle and
# during a burst of 1,000 scrapes of the large hardware tree (with the
# default scrape cap of 40 and with no cap), and resident memory with 0 and
# 40 scrapes stuck in a sensor read that never returns, after 1,000 scrapes
# refused meanwhile, and under 3,000 hostile connections (1,000 sending part
# of a large body, 2,000 a header that never ends). Needs root (mount
# namespaces); about a minute.
# Usage: bench/scripts/overload.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=${1:?usage: overload.sh <build dir>}
binary=$build/quillmon
client="python3 $here/lib/overload.py"
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
[[ $(id -u) -eq 0 ]] || { echo "overload.sh: needs root for mount namespaces; skipped"; exit 0; }
ulimit -n 20000

start() {  # TREE OPTION...: sets pid, port and dir
  read -r pid port dir < <("$here/lib/run_in_tree.sh" "$binary" "$@")
  [[ -n ${pid:-} ]] || { echo "quillmon did not start"; exit 1; }
  pids+=("$pid")
}
stop() {
  stop_pid "$pid"
  rm -rf "$dir"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

python3 "$here/../make_large_tree.py" "$work/tree" >/dev/null
echo "/healthz latency over the large tree (p50 / p99 / max, ms), 1,000 scrapes at once:"
for cap in 40 0; do
  start "$work/tree" --collector.perf.disabled "--web.max-requests=$cap"
  idle=$($client health "$port" 500)
  mapfile -t burst < <($client burst "$port" 1000)
  peak=$(hwm_kib "$pid")
  printf '  --web.max-requests=%-3s idle %-20s during the burst %-22s answers %-18s burst %5s s, VmHWM %s\n' \
    "$cap" "$idle" "${burst[0]}" "${burst[1]}" "${burst[2]}" "$(mib "$peak")"
  stop
done

# A hwmon input that is a named pipe held open for writing: reads of it wait
# for ever, as on a stuck I2C sensor.
mkdir -p "$work/stuck/sys/class/hwmon/hwmon0" "$work/stuck/proc"
echo stuck >"$work/stuck/sys/class/hwmon/hwmon0/name"
mkfifo "$work/stuck/sys/class/hwmon/hwmon0/temp1_input"
touch "$work/stuck/proc/mdstat"
exec 9<>"$work/stuck/sys/class/hwmon/hwmon0/temp1_input"
start "$work/stuck" --collector.perf.disabled
sleep 0.5
none=$(rss_kib "$pid")
$client hold "$port" 40 600 >"$work/hold.out" &
pids+=($!)
disown
for _ in $(seq 100); do grep -q sent "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
sleep 1
stuck=$(rss_kib "$pid")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
mapfile -t refused < <($client burst "$port" 1000)
after=$(rss_kib "$pid")
echo "Resident memory with scrapes stuck in a sensor read:"
echo "  none stuck $(mib "$none"); 40 stuck $(mib "$stuck") ($threads threads);" \
  "after 1,000 more scrapes ($(echo "${refused[1]}")) $(mib "$after")"
stop
exec 9>&-

start "$work/stuck" --collector.perf.disabled --web.max-connections=4000
before=$(rss_kib "$pid")
$client hostile "$port" 1000 2000 600 >"$work/hostile.out" &
pids+=($!)
disown
for _ in $(seq 300); do grep -q sent "$work/hostile.out" 2>/dev/null && break; sleep 0.1; done
sleep 1
held=$(rss_kib "$pid")
health=$($client health "$port" 200)
echo "Resident memory under 3,000 hostile connections (every one let in):"
echo "  before $(mib "$before"); with them open $(mib "$held"); /healthz meanwhile $health ms"
stop
start "$work/stuck" --collector.perf.disabled
before=$(rss_kib "$pid")
$client hostile "$port" 1000 2000 600 >"$work/hostile2.out" &
pids+=($!)
disown
for _ in $(seq 300); do grep -q sent "$work/hostile2.out" 2>/dev/null && break; sleep 0.1; done
sleep 1
held=$(rss_kib "$pid")
echo "  with the default --web.max-connections=1024: before $(mib "$before"), with them $(mib "$held")"
stop
