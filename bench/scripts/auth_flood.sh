#!/usr/bin/env bash
# Basic auth under a flood of wrong passwords, over loopback only: the real
# binary with two cost-10 bcrypt users; a scraper with cached credentials
# every 0.25 s and /healthz every 10 ms, next to 0 (the baseline), 16, 40
# and 64 clients sending wrong passwords from addresses of their own. For
# each: the authenticated scrapes' p99 and 503 count, /healthz p99, the
# cores the service used, how the misses were answered, and how long a
# valid user not yet in the cache waited for its first 200. About 40 s.
# Usage: bench/scripts/auth_flood.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
build=${1:?usage: auth_flood.sh <build dir>}
seconds=${BENCH_SECONDS:-8}
work=$(mktemp -d)
pid=""
trap '[[ -n $pid ]] && stop_pid $pid; rm -rf "$work"' EXIT

hash_of() {  # PASSWORD: a cost-10 bcrypt hash by libcrypt
  python3 -W ignore -c 'import crypt, sys
print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)))' "$1"
}
printf 'basic_auth_users:\n  alice: %s\n  bob: %s\n' \
  "$(hash_of wonderland)" "$(hash_of looking-glass)" >"$work/web.yml"

for attackers in 0 16 40 64; do
  port=$(write_config "$work")
  "$build/quillmon" --config "$work/quillmon.yaml" --web.config.file "$work/web.yml" \
    --collector.perf.disabled >"$work/out" 2>&1 &
  pid=$!
  listen_url "$work/out" >/dev/null || { echo "quillmon did not start"; cat "$work/out"; exit 1; }
  python3 "$here/lib/auth_flood.py" "$port" "$pid" "$attackers" "$seconds"
  stop_pid "$pid"
  pid=""
done
