#!/usr/bin/env python3
"""Turns an strace log of one scrape into the list of file accesses that
bench/baseline/replay_reads.cpp repeats.

    access_list.py STRACE_LOG > LIST

The log comes from `strace -f -y -o LOG -e trace=<file calls>,read,getdents64,close`.
Every open of a path below /sys or /proc becomes one line, in the order of
the opens. A file the service opened relative to a directory it holds open
is listed by the whole path, the directory's path as the service opened it
and the name: the replay opens every file by its path, as a plain reader
does, and a directory the service opened only to open files in it (never
listed) is left out of the list.

    <kind> <sizes> <path>

kind: "d" a directory opened and listed, "f" a file opened and read, "p" an
O_PATH open (no reads), "x" an open that failed. sizes: the byte counts the
reads (or getdents64 calls) asked for, comma-separated, "-" for none.

A summary of the other file system calls the scrape made (stat, readlink,
statfs, ...), which the list does not repeat, goes to standard error.
"""

import collections
import re
import sys

from strace_calls import joined_calls
OPEN = re.compile(
    r'^openat\((AT_FDCWD|\d+)(?:<([^>]*)>)?, "((?:[^"\\]|\\.)*)", ([^,)]+)[^=]*= (-?\d+)')
ON_FD = re.compile(r"^(read|getdents64)\((\d+)<[^>]*>, .*, (\d+)\)\s+= (-?\d+)")
CLOSE = re.compile(r"^close\((\d+)")
NAME = re.compile(r"^([a-z0-9_]+)\(")
WATCHED = ("/sys", "/proc")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    entries = []  # [kind, sizes, path] in opening order
    open_fds = {}  # fd -> entry
    others = collections.Counter()
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        for call in joined_calls(log):
            opened = OPEN.match(call)
            if opened:
                base, base_path, path, flags, result = opened.groups()
                result = int(result)
                if base != "AT_FDCWD":
                    base_entry = open_fds.get(int(base))
                    if base_entry:
                        base_entry[3] = True
                    path = f"{base_entry[2] if base_entry else base_path}/{path}"
                if not path.startswith(WATCHED):
                    continue
                if result < 0:
                    entries.append(["x", [], path, False])
                    continue
                kind = "p" if "O_PATH" in flags else "d" if "O_DIRECTORY" in flags else "f"
                entry = [kind, [], path, False]  # the last: a base of relative opens
                entries.append(entry)
                open_fds[result] = entry
                continue
            on_fd = ON_FD.match(call)
            if on_fd:
                fd = int(on_fd.group(2))
                if fd in open_fds:
                    open_fds[fd][1].append(on_fd.group(3))
                continue
            closed = CLOSE.match(call)
            if closed:
                open_fds.pop(int(closed.group(1)), None)
                continue
            name = NAME.match(call)
            if name and any(f'"{root}' in call for root in WATCHED):
                others[name.group(1)] += 1
    def only_a_base(entry):
        kind, sizes, _, base = entry
        return kind == "d" and not sizes and base

    bases_only = [entry for entry in entries if only_a_base(entry)]
    entries = [entry for entry in entries if not only_a_base(entry)]
    for kind, sizes, path, _ in entries:
        print(f"{kind} {','.join(sizes) or '-'} {path}")
    kinds = collections.Counter(kind for kind, _, _, _ in entries)
    summary = ", ".join(f"{count} {name}" for name, count in sorted(others.items()))
    print(f"accesses: {kinds['f']} files read, {kinds['d']} directories listed, "
          f"{kinds['p']} path opens, {kinds['x']} failed opens; "
          f"not repeated: {len(bases_only)} directories opened only to open files in them, "
          f"{summary or 'no other calls'}", file=sys.stderr)


if __name__ == "__main__":
    main()
