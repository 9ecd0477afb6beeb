"""NVMe controllers: the info sample against the class files and against
nvme-cli's identify-controller and SMART / health log answers."""

import json

from .compare import compare, key, page_map

FILES = {"firmware_rev": "firmware_revision", "model": "model", "serial": "serial",
         "state": "state"}


def expected(snap):
    out = {}
    for ctrl in snap.entries("/sys/class/nvme"):
        texts = {label: snap.get(f"/sys/class/nvme/{ctrl}/{file}")
                 for file, label in FILES.items()}
        if None not in texts.values():
            out[key("node_nvme_info", device=ctrl,
                    **{k: v.strip() for k, v in texts.items()})] = 1.0
    return out


def problems_of(page, before, after):
    return compare(page_map(page, ("node_nvme_",)), expected(before), expected(after))


def check(report, pages):
    for name, page, before, after in pages:
        report.check(f"nvme {name}: {', '.join(before.entries('/sys/class/nvme')) or 'none'} "
                     "equal their class files", problems_of(page, before, after))


def check_removal(report, pages):
    problems = [f"{name}: {p}" for name, page, before, after in pages
                for p in problems_of(page, before, after)]
    report.check(f"nvme controllers follow the kernel through {len(pages)} scrapes of the hot "
                 "removal", problems)


def check_tools(report, page, results):
    problems = []
    for ctrl in ("nvme0", "nvme1"):
        try:
            ident = json.loads(results.text(f"id-ctrl-{ctrl}.json"))
            smart = json.loads(results.text(f"smart-log-{ctrl}.json"))
        except ValueError as error:
            problems.append(f"{ctrl}: nvme-cli gave no JSON: {error}")
            continue
        info = [labels for labels, _ in page.family("node_nvme_info")
                if labels.get("device") == ctrl]
        if not info:
            problems.append(f"{ctrl}: no node_nvme_info")
            continue
        for field, label in (("sn", "serial"), ("mn", "model"), ("fr", "firmware_revision")):
            if str(ident.get(field, "")).strip() != info[0].get(label):
                problems.append(f"{ctrl}: id-ctrl {field} {ident.get(field)!r}, "
                                f"page {label} {info[0].get(label)!r}")
        # The driver's hwmon chip reports the log's composite temperature,
        # which the log gives in kelvins.
        temps = [v for labels, v in page.family("node_hwmon_temp_celsius")
                 if labels == {"chip": f"nvme_{ctrl}", "sensor": "temp1"}]
        kelvin = smart.get("temperature")
        if not temps or kelvin is None or abs(temps[0] - (kelvin * 1000 - 273150) / 1000) > 1e-9:
            problems.append(f"{ctrl}: smart-log temperature {kelvin} K, page {temps} °C")
    report.check("nvme agrees with nvme-cli id-ctrl and smart-log (serial, model, firmware, "
                 "composite temperature)", problems)

    # The stage set nvme0's critical warning to "temperature" (bit 1).
    problems = []
    try:
        warning = json.loads(results.text("smart-log-nvme0.json")).get("critical_warning")
    except ValueError:
        warning = None
    alarm = [v for labels, v in page.family("node_hwmon_temp_alarm")
             if labels == {"chip": "nvme_nvme0", "sensor": "temp1"}]
    if warning != 2:
        problems.append(f"smart-log critical_warning is {warning}, the stage set 2")
    if alarm != [1.0]:
        problems.append(f"node_hwmon_temp_alarm of nvme0 is {alarm}, the kernel's flag is 1")
    report.check("nvme critical temperature warning reaches the hwmon alarm flag as 1", problems)
