#!/bin/sh
# Runs the exporter, without root, over the sample hardware shipped in
# tests/fixtures: the server, laptop and desktop trees merged into one /sys,
# and an mdstat with two arrays. Everything it writes stays in build/demo.
# Usage: scripts/demo.sh <quillmon binary>
set -eu
binary=${1:?usage: scripts/demo.sh <quillmon binary>}
repo=$(cd "$(dirname "$0")/.." && pwd)
demo="$repo/build/demo"

rm -rf "$demo/sys" "$demo/proc"
mkdir -p "$demo/sys" "$demo/proc" "$demo/log"
# The trees use the kernel's relative links, so they stay valid when merged.
for tree in server laptop hwmon-desktop; do
  cp -a "$repo/tests/fixtures/$tree/sys/." "$demo/sys/"
done
cp "$repo/tests/fixtures/mdstat/raid1_bitmap.txt" "$demo/proc/mdstat"
cat >"$demo/quillmon.yaml" <<YAML
log:
  level: info
  log_path: $demo/log/quillmon.log
YAML

echo "quillmon demo over sample hardware: open http://127.0.0.1:9124/metrics (log: $demo/log/quillmon.log; Ctrl-C stops it)"
# The perf counters would be this machine's, not the sample's: left off.
exec "$binary" --config "$demo/quillmon.yaml" --path.sysfs "$demo/sys" \
  --path.procfs "$demo/proc" --collector.perf.disabled
