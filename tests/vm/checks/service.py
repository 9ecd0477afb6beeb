"""The service itself: every scrape answered 200 with a page the text
format allows (promtool judges it), nothing served for classes the guest lacks, a clean sanitizer
log, and exit status 0 on SIGTERM."""

import os
import re
import shutil
import subprocess

KNOWN_PREFIXES = ("node_hwmon_", "node_power_supply_", "node_thermal_zone_",
                  "node_cooling_device_", "node_watchdog_", "node_nvme_", "node_dmi_", "node_md_",
                  "node_perf_", "node_rapl_", "node_edac_", "node_drm_", "node_pcie_",
                  "node_memory_device_")
# The service's own families, about its process rather than the hardware.
SELF_METRICS = {"process_cpu_seconds_total", "process_resident_memory_bytes",
                "process_virtual_memory_bytes", "process_open_fds", "process_max_fds",
                "process_start_time_seconds", "process_threads", "quillmon_build_info"}
ABSENT = {"node_rapl_": "/sys/class/powercap", "node_edac_": "/sys/devices/system/edac/mc",
          "node_drm_": "/sys/class/drm"}


def check_answers(report, pages):
    problems = []
    for page in pages:
        if page.status != 200:
            problems.append(f"{page.name}: status {page.status}")
        problems += page.problems
    report.check(f"all {len(pages)} scrapes answered 200 with a readable page", problems)


# The tracepoint families are named after their events, without "_total":
# those names are fixed, and promtool's naming lint is the only complaint
# a page may draw.
TRACEPOINT_LINT = re.compile(r"^node_perf_(sched_sched_switch|irq_softirq_entry) counter metrics "
                             r'should have "_total" suffix$')


def check_promtool(report, pages, results_dir):
    if shutil.which("promtool") is None:
        report.skip("promtool accepts the pages", "promtool is not installed")
        return
    problems = []
    for page in pages:
        with open(os.path.join(results_dir, f"{page.name}.prom"), "rb") as f:
            run = subprocess.run(["promtool", "check", "metrics"], stdin=f, capture_output=True,
                                 timeout=60, check=False)
        complaints = [line for line in (run.stdout + run.stderr).decode().splitlines()
                      if line.strip() and not TRACEPOINT_LINT.match(line.strip())]
        if run.returncode not in (0, 3) or complaints:
            problems.append(f"{page.name}: promtool exit {run.returncode}: {complaints}")
    report.check(f"promtool accepts the {len(pages)} full pages", problems)


def check_absent(report, page, results):
    listing = dict(re.findall(r"^(/\S+): (.*)$", results.text("absent-classes.txt"), flags=re.M))
    for prefix, directory in ABSENT.items():
        entries = set(listing.get(directory, "?").split()) - {"absent", "power", "subsystem",
                                                                "uevent"}
        if entries:
            report.skip(f"nothing served for {directory}",
                        f"the guest has devices there: {' '.join(sorted(entries))}")
            continue
        served = [s[0] for s in page.with_prefix(prefix)]
        report.check(f"nothing served for {directory}, which the guest lacks",
                     [f"served {m}" for m in served])
    strays = sorted({s[0] for s in page.samples} - SELF_METRICS -
                    {s[0] for s in page.samples if s[0].startswith(KNOWN_PREFIXES)})
    report.check("no series outside the hardware classes", [f"served {m}" for m in strays])


def check_self(report, first, last):
    """The process families of the guest's service: each once, and values
    a running process can have, moving the way time moves between two
    scrapes."""
    problems = [f"missing {m}" for m in sorted(SELF_METRICS - {s[0] for s in last.samples})]

    def one(page, metric):
        values = [value for _, value in page.family(metric)]
        if len(values) != 1:
            problems.append(f"{page.name}: {len(values)} series of {metric}")
            return None
        return values[0]

    if not problems:
        fds, max_fds = one(last, "process_open_fds"), one(last, "process_max_fds")
        if fds is not None and max_fds is not None and not 3 <= fds <= max_fds:
            problems.append(f"open fds {fds} outside 3..{max_fds}")
        rss, vsz = one(last, "process_resident_memory_bytes"), one(last,
                                                                   "process_virtual_memory_bytes")
        if rss is not None and vsz is not None and not 0 < rss <= vsz:
            problems.append(f"resident {rss} not within 0..virtual {vsz}")
        if (one(last, "process_threads") or 0) < 1:
            problems.append("no threads")
        for metric in ("process_start_time_seconds",):
            if one(first, metric) != one(last, metric):
                problems.append(f"{metric} changed between scrapes")
        before, after = one(first, "process_cpu_seconds_total"), one(last,
                                                                     "process_cpu_seconds_total")
        if before is not None and after is not None and not 0 <= before <= after:
            problems.append(f"cpu seconds {before} then {after}")
    report.check("the service's own process metrics", problems)


def check_hammer(report, results):
    answers = results.text("hammer.txt").splitlines()
    problems = [f"answer {n}: {line.strip()}" for n, line in enumerate(answers)
                if not re.search(r"HTTP/1\.[01] 200 ", line)]
    if len(answers) < 5:
        problems.append(f"only {len(answers)} scrapes ran beside the hot removal")
    report.check(f"all {len(answers)} back-to-back scrapes beside the hot removal answered 200",
                 problems)


def check_stop(report, results):
    stop = results.text("stop.txt")
    problems = [] if "exit_status=0" in stop else [f"after SIGTERM: {stop.strip() or 'no status'}"]
    log = results.text("quillmon.log")
    for line in ("service received signal: terminated", "Server gracefully stopped"):
        if line not in log:
            problems.append(f"the log lacks {line!r}")
    report.check("SIGTERM stops the service with status 0", problems)
    stderr = results.text("quillmon.stderr")
    findings = re.findall(r"^.*(?:ERROR: \w+Sanitizer|runtime error:).*$", stderr, flags=re.M)
    report.check("the sanitizers found nothing in the guest", findings)
