#!/usr/bin/env python3
"""Turns an strace log of one scrape into the list of its file system calls
that bench/baseline/replay_syscalls.cpp repeats exactly: every open by the
same name relative to the same directory (or by its whole path where the
service opened it so), every read, pread64, getdents64, stat, readlink and
statfs with the byte count it asked for, and every close, in the order the
service made them.

    syscall_list.py STRACE_LOG > LIST

The log comes from `strace -f -y -o LOG -e trace=openat,read,pread64,
getdents64,close,newfstatat,fstat,statfs,readlink,readlinkat`. Calls on
descriptors and paths below /sys or /proc are kept; the rest (the HTTP
exchange, the log) are left out. A descriptor the scrape used without
opening it (one the service holds open between scrapes) is listed first
with its path, and the replay opens it once before it starts.

One call per line, fields separated by tabs; a "slot" is the descriptor
number the service had, "-" the working directory (AT_FDCWD):

    h  SLOT  FLAGS  PATH              held open before the scrape
    o  SLOT  BASE  FLAGS  OK  PATH    openat; OK 1 when it succeeded
    r  SLOT  SIZE                     read
    p  SLOT  SIZE  OFFSET             pread64
    g  SLOT  SIZE                     getdents64
    c  SLOT                           close
    s  BASE  FLAGS  PATH              newfstatat
    f  SLOT                           fstat
    l  BASE  SIZE  PATH               readlinkat (readlink: BASE "-")
    S  PATH                           statfs

A summary of the calls goes to standard error.
"""

import collections
import os
import re
import sys

from strace_calls import joined_calls
FD = r"(AT_FDCWD|\d+)(?:<([^>]*)>)?"
STRING = r'"((?:[^"\\]|\\.)*)"'
OPENAT = re.compile(rf"^openat\({FD}, {STRING}, ([^,)]+)(?:, [^)]*)?\)\s+= (-?\d+)")
ON_FD = re.compile(rf"^(read|getdents64)\({FD}, .*, (\d+)\)\s+= (-?\d+)")
PREAD = re.compile(rf"^pread64\({FD}, .*, (\d+), (\d+)\)\s+= (-?\d+)")
CLOSE = re.compile(rf"^close\({FD}\)")
FSTAT = re.compile(rf"^fstat\({FD}, ")
NEWFSTATAT = re.compile(rf"^newfstatat\({FD}, {STRING}, .*, ([A-Z_|0-9]+)\)\s+= (-?\d+)")
READLINKAT = re.compile(rf"^readlinkat\({FD}, {STRING}, .*, (\d+)\)\s+= (-?\d+)")
READLINK = re.compile(rf"^readlink\({STRING}, .*, (\d+)\)\s+= (-?\d+)")
STATFS = re.compile(rf"^statfs\({STRING}, ")
WATCHED = ("/sys", "/proc")

OPEN_FLAGS = {name: getattr(os, name) for name in (
    "O_RDONLY", "O_WRONLY", "O_RDWR", "O_CLOEXEC", "O_DIRECTORY", "O_NOFOLLOW",
    "O_NONBLOCK", "O_PATH", "O_NOATIME", "O_LARGEFILE")}
AT_FLAGS = {"AT_SYMLINK_NOFOLLOW": 0x100, "AT_EMPTY_PATH": 0x1000, "AT_NO_AUTOMOUNT": 0x800,
            "AT_STATX_SYNC_AS_STAT": 0}


def flag_value(text, names):
    value = 0
    for name in text.split("|"):
        name = name.strip()
        if name.isdigit() or name.startswith("0x"):
            value |= int(name, 0)
        elif name in names:
            value |= names[name]
        else:
            sys.exit(f"syscall_list.py: unknown flag {name!r}")
    return value


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def watched(path):
    return path is not None and path.startswith(WATCHED)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[3].strip())
    held = {}  # slot -> (flags, path): used before any open in the log
    opened = set()  # slots opened in the log and not closed since
    calls = []
    counts = collections.Counter()

    def slot_of(fd, path, directory=False):
        """The slot of a watched descriptor, or None; registers a held one."""
        if fd == "AT_FDCWD":
            return "-"
        if int(fd) in opened:
            return fd
        if not watched(path):
            return None
        flags = os.O_RDONLY | os.O_CLOEXEC | (os.O_DIRECTORY if directory else 0)
        held.setdefault(int(fd), (flags, path))
        opened.add(int(fd))
        return fd

    def path_slot(base, base_path, path):
        """The slot a call on `path` relative to `base` goes through, or
        None when the call is not the scrape's own."""
        if base == "AT_FDCWD":
            return "-" if watched(path) else None
        return slot_of(base, base_path)

    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        for call in joined_calls(log):
            if m := OPENAT.match(call):
                base, base_path, path, flags, result = m.groups()
                path = unescape(path)
                whole = base_path + "/" + path if base != "AT_FDCWD" else path
                if not watched(whole if not path.startswith("/") else path):
                    continue
                base_slot = slot_of(base, base_path, directory=True) if not path.startswith("/") else "-"
                if base_slot is None:
                    continue
                ok = int(result) >= 0
                if ok:
                    opened.add(int(result))
                calls.append(f"o\t{result if ok else -1}\t{base_slot}\t"
                             f"{flag_value(flags, OPEN_FLAGS)}\t{int(ok)}\t{path}")
                counts["openat"] += 1
            elif m := ON_FD.match(call):
                name, fd, path, size, _ = m.groups()
                slot = slot_of(fd, path, directory=name == "getdents64")
                if slot is None:
                    continue
                calls.append(f"{'g' if name == 'getdents64' else 'r'}\t{slot}\t{size}")
                counts[name] += 1
            elif m := PREAD.match(call):
                fd, path, size, offset, _ = m.groups()
                slot = slot_of(fd, path)
                if slot is not None:
                    calls.append(f"p\t{slot}\t{size}\t{offset}")
                    counts["pread64"] += 1
            elif m := CLOSE.match(call):
                fd, _ = m.groups()
                if int(fd) in opened:
                    opened.discard(int(fd))
                    calls.append(f"c\t{fd}")
                    counts["close"] += 1
            elif m := FSTAT.match(call):
                slot = slot_of(*m.groups())
                if slot is not None:
                    calls.append(f"f\t{slot}")
                    counts["fstat"] += 1
            elif m := NEWFSTATAT.match(call):
                base, base_path, path, flags, _ = m.groups()
                path = unescape(path)
                slot = path_slot(base, base_path, path)
                if slot is None:
                    continue
                calls.append(f"s\t{slot}\t{flag_value(flags, AT_FLAGS)}\t{path}")
                counts["newfstatat"] += 1
            elif (m := READLINKAT.match(call)) or (m := READLINK.match(call)):
                groups = m.groups()
                base, base_path, path, size = groups[:4] if len(groups) == 5 else (
                    "AT_FDCWD", None, groups[0], groups[1])
                path = unescape(path)
                slot = path_slot(base, base_path, path)
                if slot is None:
                    continue
                calls.append(f"l\t{slot}\t{size}\t{path}")
                counts["readlink"] += 1
            elif m := STATFS.match(call):
                path = unescape(m.group(1))
                if watched(path):
                    calls.append(f"S\t{path}")
                    counts["statfs"] += 1
    for slot, (flags, path) in sorted(held.items()):
        print(f"h\t{slot}\t{flags}\t{path}")
    for call in calls:
        print(call)
    relative = sum(1 for c in calls if c.startswith("o\t") and c.split("\t")[2] != "-")
    summary = ", ".join(f"{count} {name}" for name, count in sorted(counts.items()))
    print(f"system calls: {sum(counts.values())} ({summary}); {relative} of "
          f"{counts['openat']} opens relative to a directory held open; "
          f"{len(held)} descriptors held open before the scrape", file=sys.stderr)


if __name__ == "__main__":
    main()
