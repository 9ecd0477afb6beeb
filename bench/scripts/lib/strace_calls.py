"""The calls of an `strace -f` log, one whole call per item."""

import re

CALL = re.compile(r"^(\d+)\s+(.*)$")


def joined_calls(lines):
    """Whole calls per line, with strace's "unfinished"/"resumed" halves
    of one thread put back together."""
    pending = {}
    for line in lines:
        match = CALL.match(line.rstrip("\n"))
        if not match:
            continue
        pid, text = match.groups()
        if text.endswith("<unfinished ...>"):
            pending[pid] = text[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", text)
        if resumed:
            text = pending.pop(pid, "") + resumed.group(1)
        yield text
