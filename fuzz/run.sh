#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each with its own corpus folder
# seeded from fuzz/corpus/<name>/ when that exists, and from the test fixtures
# that hold the same kind of input (listed below, so they are not copied).
# Usage: fuzz/run.sh <build dir> <seconds per target>
set -euo pipefail
build=${1:?usage: fuzz/run.sh <build dir> <seconds>}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
# Fixture folders, relative to the repository, that seed a target.
declare -A fixture_seeds=(
  [mdstat_fuzz]=tests/fixtures/mdstat
)
status=0
for target in "$build"/fuzz/*_fuzz; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  [[ -d $here/corpus/$name ]] && cp -r "$here/corpus/$name/." "$work/"
  seeds=${fixture_seeds[$name]:-}
  [[ -n $seeds ]] && cp -r "$here/../$seeds/." "$work/"
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -max_len=4096 -timeout=5 -print_final_stats=1 "$work" \
      >"$work.log" 2>&1; then
    tail -n 40 "$work.log"
    status=1
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$work.log" || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
