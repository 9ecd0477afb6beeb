"""NVMe controllers: the info sample against the class files and against
nvme-cli's identify-controller and SMART / health log answers; the health
log families against the logs nvme-cli read just before and just after the
scrape."""

import json
import re

from harness.guest import NVME_SERIALS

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
    return compare(page_map(page, ("node_nvme_info",)), expected(before), expected(after))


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


# The health log's fields as nvme-cli's JSON names them, each with the
# family it feeds and the factor to the family's unit: data units of 1000
# blocks of 512 bytes, minutes, hours, percentages.
HEALTH_FIELDS = {
    "critical_warning": ("node_nvme_critical_warning", 1),
    "avail_spare": ("node_nvme_available_spare_ratio", 0.01),
    "spare_thresh": ("node_nvme_available_spare_threshold_ratio", 0.01),
    "percent_used": ("node_nvme_percentage_used_ratio", 0.01),
    "data_units_read": ("node_nvme_data_read_bytes_total", 512000),
    "data_units_written": ("node_nvme_data_written_bytes_total", 512000),
    "host_read_commands": ("node_nvme_host_read_commands_total", 1),
    "host_write_commands": ("node_nvme_host_write_commands_total", 1),
    "controller_busy_time": ("node_nvme_controller_busy_seconds_total", 60),
    "power_cycles": ("node_nvme_power_cycles_total", 1),
    "power_on_hours": ("node_nvme_power_on_seconds_total", 3600),
    "unsafe_shutdowns": ("node_nvme_unsafe_shutdowns_total", 1),
    "media_errors": ("node_nvme_media_errors_total", 1),
    "num_err_log_entries": ("node_nvme_error_log_entries_total", 1),
    "warning_temp_time": ("node_nvme_warning_temperature_seconds_total", 60),
    "critical_comp_time": ("node_nvme_critical_temperature_seconds_total", 60),
}
HEALTH_PREFIXES = ("node_nvme_health_up", "node_nvme_temperature_celsius",
                   *[family for family, _ in HEALTH_FIELDS.values()])
WARNING_BITS = 6


def expected_health(logs):
    """The series of nvme-cli's logs ({controller: JSON}); a controller
    whose log did not come back is not expected."""
    out = {}
    for ctrl, log in logs.items():
        out[key("node_nvme_health_up", device=ctrl)] = 1.0
        for field, (family, factor) in HEALTH_FIELDS.items():
            out[key(family, device=ctrl)] = float(log[field]) * factor
        for bit in range(WARNING_BITS):
            out[key("node_nvme_critical_warning_bit", device=ctrl, bit=str(bit))] = \
                float((int(log["critical_warning"]) >> bit) & 1)
        # Temperatures in kelvins; the sensors the controller lacks are
        # left out of nvme-cli's answer, and a composite of 0 from the page.
        if int(log["temperature"]) != 0:
            out[key("node_nvme_temperature_celsius", device=ctrl, sensor="")] = \
                float(log["temperature"]) - 273.15
        for field, kelvin in log.items():
            sensor = re.fullmatch(r"temperature_sensor_(\d+)", field)
            if sensor:
                out[key("node_nvme_temperature_celsius", device=ctrl, sensor=sensor.group(1))] = \
                    float(kelvin) - 273.15
    return out


def smart_logs(results, when):
    logs, problems = {}, []
    for ctrl in NVME_SERIALS:
        name = f"smart-log-{when}{ctrl}.json"
        try:
            logs[ctrl] = json.loads(results.text(name))
        except ValueError as error:
            problems.append(f"{name}: nvme-cli gave no JSON: {error}")
    return logs, problems


def check_health(report, page, results):
    before, problems = smart_logs(results, "before-")
    after, more = smart_logs(results, "")
    problems += more
    if not problems:
        problems = compare(page_map(page, HEALTH_PREFIXES), expected_health(before),
                           expected_health(after))
        # The guest read from nvme0's namespace: its counters are no zeros
        # that any scaling would pass.
        for field in ("data_units_read", "host_read_commands"):
            if float(before["nvme0"][field]) == 0:
                problems.append(f"nvme0 smart-log {field} is 0 after the guest's reads")
    report.check(f"nvme health log of {', '.join(NVME_SERIALS)} equals nvme-cli smart-log "
                 "read around the scrape", problems)

    # nvme0's warning was set to "temperature" (bit 1) through QEMU's
    # monitor; nvme1's stays clear.
    problems = []
    for ctrl, warning in (("nvme0", 2), ("nvme1", 0)):
        served = [v for labels, v in page.family("node_nvme_critical_warning")
                  if labels.get("device") == ctrl]
        bits = {labels["bit"]: v for labels, v in page.family("node_nvme_critical_warning_bit")
                if labels.get("device") == ctrl}
        want_bits = {str(b): float((warning >> b) & 1) for b in range(WARNING_BITS)}
        if served != [float(warning)] or bits != want_bits:
            problems.append(f"{ctrl}: critical warning {served}, bits {bits}; the stage set "
                            f"{warning}")
    report.check("nvme critical warning set through QEMU shows on its controller alone, bit 1 "
                 "as 1", problems)


def check_health_removal(report, pages):
    """Through the hot removal: a controller the kernel lists before and
    after a scrape has its health_up series, one it lists in neither none."""
    problems = []
    for name, page, before, after in pages:
        served = {labels["device"] for labels, _ in page.family("node_nvme_health_up")}
        listed_before = set(before.entries("/sys/class/nvme"))
        listed_after = set(after.entries("/sys/class/nvme"))
        for ctrl in sorted(listed_before & listed_after - served):
            problems.append(f"{name}: no node_nvme_health_up for {ctrl}, which the kernel lists")
        for ctrl in sorted(served - listed_before - listed_after):
            problems.append(f"{name}: node_nvme_health_up for {ctrl}, which the kernel lacks")
    report.check(f"nvme health follows the controllers through {len(pages)} scrapes of the hot "
                 "removal", problems)
