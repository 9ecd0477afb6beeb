"""The stage's checks, one module per device class."""

import glob
import os
import re

from . import (dmi, hwmon, md, memory, nvme, pcie, perf, power_supply, service, thermal,
               watchdog)
from .page import Page, Snapshot


class Results:
    def __init__(self, directory):
        self.dir = directory

    def text(self, name):
        try:
            with open(os.path.join(self.dir, name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def observed(self, pattern, problems):
        """(name, page, snapshot before, snapshot after) of every scrape whose
        name matches, in the order the guest took them; a scrape without its
        two snapshots goes to `problems`."""
        names = [os.path.basename(p)[:-len(".prom")]
                 for p in glob.glob(os.path.join(self.dir, "*.prom"))]
        observed = []
        for n in names:
            if not re.fullmatch(pattern, n):
                continue
            snaps = [os.path.join(self.dir, f"{n}.{when}.snap") for when in ("before", "after")]
            if not all(os.path.exists(s) for s in snaps):
                problems.append(f"scrape {n} lacks a snapshot of the kernel's files")
                continue
            observed.append((n, Page(self.dir, n), Snapshot(self.dir, f"{n}.before"),
                             Snapshot(self.dir, f"{n}.after")))
        return sorted(observed, key=lambda o: o[2].uptime or 0.0)


def run_all(result, report):
    problems = list(result.problems)
    if result.exit_code != 0:
        problems.append(f"QEMU exited with status {result.exit_code}")
    report.check("guest ran its scenario", problems)
    results = Results(result.results_dir)
    problems = []
    full = results.observed(r"quiet|before-removal|removed", problems)
    rebuild = results.observed(r"degraded|rebuild-\d+|rebuilt|spare", problems)
    reshape = results.observed(r"reshape-\d+|reshaped", problems)
    removal = results.observed(r"removal-\d+", problems)
    if not full:
        problems.append("no full scrape came back")
    report.check("the guest handed back its pages with their snapshots", problems)
    if not full:
        return
    every_page = [p for group in (full, rebuild, reshape, removal) for _, p, _, _ in group]

    service.check_answers(report, every_page)
    service.check_promtool(report, [p for _, p, _, _ in full], result.results_dir)
    hwmon.check(report, full)
    power_supply.check(report, full)
    thermal.check(report, full)
    watchdog.check(report, full, results)
    nvme.check(report, full)
    nvme.check_removal(report, removal)
    nvme.check_tools(report, full[0][1], results)
    nvme.check_health(report, full[0][1], results)
    nvme.check_health_removal(report, removal)
    pcie.check(report, full)
    pcie.check_narrow_port(report, full[0][1], full[0][2])
    memory.check(report, full[0][1], results)
    dmi.check(report, full[0][1], full[0][2], full[0][3])
    md.check(report, full, "quiet and after the removals")
    md.check_mdadm_detail(report, full[0][1], results)
    md.check(report, rebuild, "rebuild")
    md.check_rebuild_seen(report, rebuild)
    md.check_spare(report, rebuild)
    md.check_mdadm_rebuild(report, rebuild, results)
    md.check(report, reshape, "reshape")
    md.check_reshape_seen(report, reshape)
    md.check(report, removal, "hot removal")
    hwmon.check_chips_follow(report, removal)
    perf.check(report, full[0][1], full[-1][1], results)
    service.check_absent(report, full[0][1], results)
    service.check_self(report, full[0][1], full[-1][1])
    service.check_hammer(report, results)
    service.check_stop(report, results)
