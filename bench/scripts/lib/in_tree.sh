#!/usr/bin/env bash
# Runs a command in a private mount namespace where /sys is the tree's sys
# and /proc/mdstat the tree's proc/mdstat; nothing outside the namespace sees
# the change. Needs root. The command replaces this script (same pid).
#
# Usage: in_tree.sh TREE COMMAND [ARG...]
set -euo pipefail
tree=$(realpath "${1:?usage: in_tree.sh TREE COMMAND [ARG...]}")
shift
[[ $# -gt 0 ]] || { echo "usage: in_tree.sh TREE COMMAND [ARG...]" >&2; exit 2; }
[[ -d $tree/sys && -f $tree/proc/mdstat ]] ||
  { echo "in_tree.sh: $tree has no sys/ or proc/mdstat" >&2; exit 1; }

# Where the host has no /proc/mdstat (no md driver loaded) there is no file
# to bind over. Then /proc becomes a small tmpfs of links into the real
# procfs (mounted at /proc/.real) plus an empty mdstat, so /proc/self and
# the rest keep working. The tmpfs is built on /sys, which is about to be
# covered anyway, and moved onto /proc from there.
# shellcheck disable=SC2016
inside='
set -e
tree=$1
shift
if [[ ! -e /proc/mdstat ]]; then
  mount -t tmpfs -o size=1m,mode=755 tmpfs /sys
  mkdir /sys/.real
  mount --rbind /proc /sys/.real
  for entry in /proc/*; do
    name=${entry#/proc/}
    [[ $name =~ ^[0-9]+$ ]] || ln -s "/proc/.real/$name" "/sys/$name"
  done
  touch /sys/mdstat
  mount --move /sys /proc
fi
mount --bind "$tree/sys" /sys
mount --bind "$tree/proc/mdstat" /proc/mdstat
exec "$@"
'
exec unshare --mount --propagation private -- bash -c "$inside" in_tree "$tree" "$@"
