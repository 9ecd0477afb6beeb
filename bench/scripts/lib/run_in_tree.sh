#!/usr/bin/env bash
# Starts quillmon over a hardware tree (one made by bench/make_large_tree.py)
# in a private mount namespace (see in_tree.sh), so the binary reads the tree
# through its fixed /sys and /proc roots. Needs root.
#
# Usage: run_in_tree.sh BINARY TREE [QUILLMON OPTION...]
#
# Runs the binary in the background with a configuration file that sets a
# free loopback port, info level and a log file, all in a new temporary
# folder. Waits until "/healthz" answers, then prints one line:
#   PID PORT DIR
# DIR holds quillmon.yaml, quillmon.log, stdout and stderr. Stop the daemon
# with `kill -TERM PID` and remove DIR afterwards. Fails (status 1, the
# daemon's standard error on ours) when it does not come up within 20 s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
binary=$(realpath "${1:?usage: run_in_tree.sh BINARY TREE [OPTION...]}")
tree=${2:?usage: run_in_tree.sh BINARY TREE [OPTION...]}
shift 2

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillmon-tree.XXXXXX")
port=$(write_config "$dir")
"$here/in_tree.sh" "$tree" "$binary" --config "$dir/quillmon.yaml" "$@" \
  >"$dir/stdout" 2>"$dir/stderr" </dev/null &
pid=$!
if ! wait_healthy "$pid" "http://127.0.0.1:$port"; then
  echo "run_in_tree.sh: quillmon did not come up; its standard error:" >&2
  cat "$dir/stderr" >&2
  kill -KILL "$pid" 2>/dev/null || true
  exit 1
fi
echo "$pid $port $dir"
