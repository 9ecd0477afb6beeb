"""MD arrays: mdstat and the md directories give the kernel's view; the
page must follow it through the rebuild and the hot removal."""

import re

from .compare import compare, key, page_map
from .page import parse_int

SYNC_STATES = {"recover": "recovering", "resync": "resync", "check": "check"}
STATES = ["active", "inactive", "recovering", "resync", "check"]


def mdstat_arrays(text):
    """{md: (blocks, synced or None)} from /proc/mdstat."""
    arrays = {}
    current = None
    for line in (text or "").split("\n"):
        m = re.match(r"^(md\d+) : ", line)
        if m:
            current = m.group(1)
            arrays[current] = [None, None]
            continue
        if current is None:
            continue
        m = re.match(r"^\s+(\d+) blocks", line)
        if m and arrays[current][0] is None:
            arrays[current][0] = int(m.group(1))
        m = re.search(r"(recovery|resync|check|reshape) = .*\((\d+)/(\d+)\)", line)
        if m:
            arrays[current][1] = int(m.group(2))
    return {md: tuple(v) for md, v in arrays.items()}


def expected(snap):
    out = {}
    mdstat = mdstat_arrays(snap.get("/proc/mdstat"))
    devices = sorted({p.split("/")[3] for p in snap.files if re.match(r"/sys/block/md\d+/md/", p)})
    for md in devices:
        d = f"/sys/block/{md}/md"
        level = (snap.get(f"{d}/level") or "").strip()
        # During a reshape the kernel writes the new count and the old one
        # in parentheses ("4 (3)"); the array has the new count.
        m = re.match(r"\s*(\d+)", snap.get(f"{d}/raid_disks") or "")
        if not m:
            continue  # the array's directory went while it was read
        raid_disks = int(m.group(1))
        members = sorted({p.split("/")[5] for p in snap.files if p.startswith(f"{d}/dev-")})
        states = {m: (snap.get(f"{d}/{m}/state") or "").split(",") for m in members}
        # The kernel's own count (the array information mdadm shows): a
        # working member not in sync is a spare, the one being rebuilt too.
        counts = {"active": sum("in_sync" in s for s in states.values()),
                  "failed": sum("faulty" in s for s in states.values()),
                  "spare": sum("faulty" not in s and "in_sync" not in s and "journal" not in s
                               for s in states.values())}
        out[key("node_md_disks_required", device=md)] = float(raid_disks)
        for state, count in counts.items():
            out[key("node_md_disks", device=md, state=state)] = float(count)
        action = (snap.get(f"{d}/sync_action") or "").strip()
        array_state = (snap.get(f"{d}/array_state") or "").strip()
        now = SYNC_STATES.get(action, "inactive" if array_state in ("inactive", "clear")
                              else "active")
        blocks, synced = mdstat.get(md, (None, None))
        # A sync that has just ended (or not yet begun) is still named in
        # sync_action while mdstat shows no progress line, or the reverse:
        # the kernel is between two states for a moment. A reshape has no
        # state of its own; its progress is the blocks synced.
        between = (action in SYNC_STATES or action == "reshape") != (synced is not None)
        for state in STATES:
            out[key("node_md_state", device=md, state=state)] = \
                None if between else 1.0 if state == now else 0.0
        if blocks is not None:
            out[key("node_md_blocks", device=md)] = float(blocks)
            out[key("node_md_blocks_synced", device=md)] = \
                None if between else float(synced if synced is not None else blocks)
        out[key("node_md_raid_disks", device=md)] = float(raid_disks)
        redundant = level in ("raid1", "raid4", "raid5", "raid6", "raid10")
        degraded = parse_int(snap.get(f"{d}/degraded"))
        out[key("node_md_degraded", device=md)] = (
            float(degraded) if redundant and degraded is not None else 0.0)
        # Sectors the last check found out of sync, for arrays that can
        # have any; each member's corrected read errors.
        mismatches = parse_int(snap.get(f"{d}/mismatch_cnt"))
        if redundant and mismatches is not None:
            out[key("node_md_mismatch_sectors", device=md)] = float(mismatches)
        for member in members:
            errors = parse_int(snap.get(f"{d}/{member}/errors"))
            if errors is not None:
                out[key("node_md_member_errors_total", device=md, member=member[len("dev-"):])] = \
                    float(errors)
    return out


def check(report, pages, phase):
    problems = []
    for name, page, before, after in pages:
        problems += [f"{name}: {p}" for p in
                     compare(page_map(page, ("node_md_",)), expected(before), expected(after))]
    report.check(f"md {phase}: {len(pages)} scrapes follow mdstat and the md directories",
                 problems)


def check_rebuild_seen(report, pages):
    """The rebuild was caught in progress by several scrapes, its progress
    rising from scrape to scrape."""
    progress = []
    for name, page, before, after in pages:
        index = page.index("node_md_", "device", "state")
        if index.get(("node_md_state", "md0", "recovering")) == 1.0:
            progress.append(index.get(("node_md_blocks_synced", "md0", "")))
    problems = []
    if len(progress) < 3:
        problems.append(f"only {len(progress)} scrapes saw md0 recovering")
    if progress != sorted(progress):
        problems.append(f"blocks synced went back: {progress}")
    report.check(f"md rebuild seen in progress by {len(progress)} scrapes, rising", problems,
                 detail=f"{progress[0]:g}..{progress[-1]:g}" if progress else "")


def check_reshape_seen(report, pages):
    """The reshape was caught in progress, its progress the blocks synced."""
    progress = []
    for name, page, before, after in pages:
        if name.startswith("reshape-"):
            index = page.index("node_md_", "device", "state")
            progress.append(index.get(("node_md_blocks_synced", "md2", "")))
    problems = [] if len(progress) >= 3 else [f"only {len(progress)} scrapes saw md2 reshaping"]
    if progress != sorted(progress):
        problems.append(f"blocks synced went back: {progress}")
    report.check(f"md reshape seen in progress by {len(progress)} scrapes, rising", problems,
                 detail=f"{progress[0]:g}..{progress[-1]:g}" if progress else "")


def check_spare(report, pages):
    """The failed member added back is md0's hot spare, in kernel and page."""
    spare = [p for p in pages if p[0] == "spare"]
    problems = [] if spare else ["no scrape after the spare was added"]
    for name, page, before, after in spare:
        kernel = expected(before).get(key("node_md_disks", device="md0", state="spare"))
        served = page.index("node_md_", "device", "state").get(("node_md_disks", "md0", "spare"))
        if kernel != 1.0 or served != 1.0:
            problems.append(f"md0 spares: the kernel says {kernel}, the page {served}")
    report.check("md hot spare counted as one", problems)


def check_mdadm_rebuild(report, pages, results):
    """mdadm's view of md0 in the middle of its rebuild, beside the scrape
    taken just before it."""
    fields = dict(re.findall(r"^\s*([A-Za-z ]+?) : (.*)$", results.text("mdadm-rebuild.txt"),
                             flags=re.M))
    page = [p for name, p, _, _ in pages if name == "rebuild-3"]
    if "recovering" not in fields.get("State", "") or not page:
        report.skip("md rebuild agrees with mdadm --detail",
                    f"md0 was not recovering when mdadm looked (State: {fields.get('State')})")
        return
    index = page[0].index("node_md_", "device", "state")
    problems = []
    for field, k in (("Active Devices", ("node_md_disks", "md0", "active")),
                     ("Spare Devices", ("node_md_disks", "md0", "spare")),
                     ("Failed Devices", ("node_md_disks", "md0", "failed"))):
        if index.get(k) != float(fields.get(field, "nan").split()[0]):
            problems.append(f"mdadm says {field} {fields.get(field)}, page {index.get(k)}")
    if index.get(("node_md_state", "md0", "recovering")) != 1.0:
        problems.append("the page does not say md0 is recovering")
    report.check("md rebuild agrees with mdadm --detail (the member being rebuilt is a spare)",
                 problems)


def check_mdadm_detail(report, page, results):
    text = results.text("mdadm-detail.txt")
    problems = []
    index = page.index("node_md_", "device", "state")
    arrays = re.split(r"^== /dev/(md\d+)\n", text, flags=re.M)[1:]
    for md, detail in zip(arrays[::2], arrays[1::2]):
        fields = dict(re.findall(r"^\s*([A-Za-z ]+?) : (.*)$", detail, flags=re.M))
        pairs = [("Raid Devices", ("node_md_disks_required", md, "")),
                 ("Active Devices", ("node_md_disks", md, "active")),
                 ("Failed Devices", ("node_md_disks", md, "failed")),
                 ("Spare Devices", ("node_md_disks", md, "spare"))]
        for field, k in pairs:
            if field not in fields or index.get(k) != float(fields[field].split()[0]):
                problems.append(f"{md}: mdadm says {field} {fields.get(field)}, page {index.get(k)}")
        size = fields.get("Array Size", "").split()
        if not size or index.get(("node_md_blocks", md, "")) != float(size[0]):
            problems.append(f"{md}: mdadm says Array Size {size}, page "
                            f"{index.get(('node_md_blocks', md, ''))}")
    if not arrays:
        problems.append(f"mdadm --detail printed no array: {text[:200]!r}")
    report.check(f"md agrees with mdadm --detail ({len(arrays) // 2} arrays)", problems)
