"""Perf: the CPUs counted are the service's affinity set, by their own
numbers; software events and tracepoints count and only rise; hardware
counters where the emulated CPU has a PMU."""

import re

SOFTWARE = ["node_perf_page_faults_total", "node_perf_context_switches_total",
            "node_perf_cpu_migrations_total", "node_perf_minor_faults_total",
            "node_perf_major_faults_total"]
TRACEPOINTS = ["node_perf_sched_sched_switch", "node_perf_irq_softirq_entry"]
HARDWARE = ["node_perf_cpucycles_total", "node_perf_instructions_total"]


def cpu_list(text):
    cpus = set()
    for part in text.strip().split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def check(report, first, last, results):
    proc = results.text("quillmon.proc")
    m = re.search(r"Cpus_allowed_list:\s*(\S+)", proc)
    if not m:
        report.skip("perf CPUs", f"the service's affinity was not recorded: {proc!r}")
        return
    allowed = {str(c) for c in cpu_list(m.group(1))}
    problems = []
    for metric in SOFTWARE + TRACEPOINTS:
        cpus = {labels.get("cpu") for labels, _ in first.family(metric)}
        if cpus != allowed:
            problems.append(f"{metric} counts CPUs {sorted(cpus)}, the service may run on "
                            f"{sorted(allowed)}")
    report.check(f"perf counts on the CPUs of the service's affinity ({m.group(1)})", problems)

    problems = []
    for metric in SOFTWARE + TRACEPOINTS:
        a = {labels.get("cpu"): v for labels, v in first.family(metric)}
        b = {labels.get("cpu"): v for labels, v in last.family(metric)}
        for cpu in a.keys() & b.keys():
            if b[cpu] < a[cpu]:
                problems.append(f"{metric}{{cpu={cpu}}} fell from {a[cpu]:g} to {b[cpu]:g}")
    for metric in ("node_perf_context_switches_total", "node_perf_sched_sched_switch"):
        a = sum(v for _, v in first.family(metric))
        b = sum(v for _, v in last.family(metric))
        if not b > a:
            problems.append(f"{metric} did not rise over the run ({a:g} then {b:g})")
    report.check("perf software events and tracepoints count and only rise", problems)

    pmus = results.text("pmus.txt").split()
    if "cpu" not in pmus:
        report.skip("perf hardware counters",
                    f"the emulated CPU offers no PMU (event sources: {', '.join(pmus)})")
        return
    report.check("perf hardware counters on a CPU with a PMU",
                 [f"{metric} missing" for metric in HARDWARE if not first.family(metric)])
