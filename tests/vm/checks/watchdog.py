"""Watchdogs: the numeric attributes as gauges, the texts as info labels,
and wdctl's view of the same devices."""

import re

from .compare import compare, key, page_map
from .page import parse_int

NUMBERS = {"bootstatus": "bootstatus", "fw_version": "fw_version", "nowayout": "nowayout",
           "timeleft": "timeleft_seconds", "timeout": "timeout_seconds",
           "pretimeout": "pretimeout_seconds", "access_cs0": "access_cs0"}
TEXTS = ["options", "identity", "state", "status", "pretimeout_governor"]


def expected(snap):
    out = {}
    for wd in snap.entries("/sys/class/watchdog"):
        d = f"/sys/class/watchdog/{wd}"
        for file, metric in NUMBERS.items():
            value = parse_int(snap.get(f"{d}/{file}"))
            if value is not None:
                out[key("node_watchdog_" + metric, name=wd)] = float(value)
        labels = {t: (snap.get(f"{d}/{t}") or "").strip() for t in TEXTS}
        out[key("node_watchdog_info", name=wd, **labels)] = 1.0
    return out


def check(report, pages, results):
    for name, page, before, after in pages:
        report.check(f"watchdogs {name}: {', '.join(before.entries('/sys/class/watchdog'))} "
                     "equal their attributes",
                     compare(page_map(page, ("node_watchdog_",)), expected(before),
                             expected(after)))
    name, page, before, _ = pages[0]
    wdctl = results.text("wdctl.txt")
    problems = []
    seen = 0
    for line in wdctl.splitlines():
        m = re.match(r"/dev/(watchdog\d+): (.*)", line)
        if not m:
            continue
        seen += 1
        fields = dict(re.findall(r'(\w+)="([^"]*)"', m.group(2)))
        info = [labels for labels, _ in page.family("node_watchdog_info")
                if labels.get("name") == m.group(1)]
        timeout = [v for labels, v in page.family("node_watchdog_timeout_seconds")
                   if labels.get("name") == m.group(1)]
        if not info or info[0].get("identity") != fields.get("IDENTITY"):
            problems.append(f"{m.group(1)}: wdctl says identity {fields.get('IDENTITY')!r}, "
                            f"the page {info[0].get('identity') if info else None!r}")
        if "TIMEOUT" in fields and (not timeout or timeout[0] != float(fields["TIMEOUT"])):
            problems.append(f"{m.group(1)}: wdctl says timeout {fields['TIMEOUT']}, "
                            f"the page {timeout}")
    if seen == 0:
        problems.append(f"wdctl printed no watchdog: {wdctl[:200]!r}")
    report.check(f"watchdogs agree with wdctl ({seen} devices)", problems)
