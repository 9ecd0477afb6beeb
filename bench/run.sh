#!/usr/bin/env bash
# Runs every benchmark program and every measuring script, in name order.
# Usage: bench/run.sh <build dir>
set -euo pipefail
build=${1:?usage: bench/run.sh <build dir>}
here=$(cd "$(dirname "$0")" && pwd)
for program in "$build"/bench/*_bench; do
  [[ -x $program ]] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_min_time=0.2
done
for script in "$here"/scripts/*.sh; do
  [[ -f $script ]] || continue
  echo "== $(basename "$script")"
  bash "$script" "$build"
done
