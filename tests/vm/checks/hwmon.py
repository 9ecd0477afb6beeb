"""Hwmon: every sensor file of every chip against its sample, compared with
the kernel's files directly (no sensors library: it is a parser of the same
files, not an independent judge)."""

import re

from .compare import compare, key, page_map

ACCEPTED = {"vrm", "beep_enable", "update_interval", "in", "cpu", "fan", "pwm", "temp", "curr",
            "power", "energy", "humidity", "intrusion", "freq"}
# Chip-wide attributes carry no index; every other type is numbered in the
# kernel's interface (in0, temp1, cpu0_vid, ...). A bare "temp" in a device
# directory (a thermal zone's own reading) is no hwmon attribute.
UNNUMBERED = {"vrm", "beep_enable", "update_interval"}
_FILE = re.compile(r"^(?P<type>[^0-9]+)(?P<id>[0-9]*)(_(?P<prop>.+))?$")


def clean(text):
    return re.sub(r"[^a-z0-9:_]", "_", text.lower()).strip("_")


def chip_label(snap, chip_dir):
    device = snap.dirs.get(chip_dir + "/device")
    if device:
        parts = device.rstrip("/").split("/")
        name, kind = clean(parts[-1]), clean(parts[-2]) if len(parts) > 1 else ""
        if name:
            return f"{kind}_{name}" if kind else name
    name = snap.get(chip_dir + "/name")
    if name and clean(name):
        return clean(name)
    return clean(chip_dir.rsplit("/", 1)[-1])


def sensor_files(snap, chip_dir):
    """{(type, index): {element: text}} of the chip directory, then the device
    directory (whose files replace those of the chip directory)."""
    sensors = {}
    for directory in (chip_dir, chip_dir + "/device"):
        prefix = directory + "/"
        for path, text in snap.files.items():
            if not path.startswith(prefix) or "/" in path[len(prefix):] or text is None:
                continue
            m = _FILE.match(path[len(prefix):])
            if not m or m.group("type") not in ACCEPTED:
                continue
            kind, index = m.group("type"), m.group("id")
            if (kind in UNNUMBERED) != (index == ""):
                continue
            if m.group(3) is not None and not m.group("prop"):
                continue
            sensors.setdefault((kind, int(index or 0)), {})[m.group("prop") or ""] = text
    return sensors


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def unscaled(kind, element):
    return (element in ("alarm", "fault", "beep", "enable")
            or element.endswith(("_alarm", "_fault", "_beep"))
            or (kind == "power" and element == "is_battery")
            or (kind == "temp" and element.startswith("auto_point") and element.endswith("_pwm")))


def element_sample(kind, element, text, has_bare):
    """(metric suffix after node_hwmon_<type>, value) for one element, or None."""
    base = kind
    if element == "input":
        base += "_input" if has_bare else ""
    elif element:
        base += "_" + clean(element)
    value = number(text.rstrip("%")) if kind == "power" and element == "accuracy" else number(text)
    if value is None:
        return None
    milli, micro = value * 0.001, value / 1e6
    flag = unscaled(kind, element)
    if element in ("fault", "alarm"):
        return base, value
    if element == "beep":
        return base + "_enabled", value
    if kind in ("in", "cpu"):
        return base + "_volts", value if flag else milli
    if kind == "temp" and element != "type":
        return base + "_celsius", value if flag else milli
    if kind == "curr":
        return base + "_amps", value if flag else milli
    if kind == "energy":
        return base + "_joule_total", value if flag else micro
    if kind == "power" and element == "accuracy":
        return base, value / 100
    if kind == "power" and element in ("average_interval", "average_interval_min",
                                       "average_interval_max"):
        return base + "_seconds", milli
    if kind == "power":
        return base + "_watt", value if flag else micro
    if kind == "humidity":
        return base, value if flag else value / 100000
    if kind == "fan" and element in ("input", "min", "max", "target"):
        return base + "_rpm", value
    return base, value


def expected(snap):
    out = {}
    for chip_dir in sorted(d for d in snap.dirs if re.fullmatch(r"/sys/class/hwmon/[^/]+", d)):
        chip = chip_label(snap, chip_dir)
        chip_type = snap.get(chip_dir + "/name") or snap.get(chip_dir + "/device/name")
        if chip_type and clean(chip_type):
            out[key("node_hwmon_chip_names", chip=chip, chip_name=clean(chip_type))] = 1.0
        for (kind, index), elements in sensor_files(snap, chip_dir).items():
            sensor = f"{kind}{index}"
            labels = dict(chip=chip, sensor=sensor)
            if "label" in elements:
                out[key("node_hwmon_sensor_label", label=elements["label"], **labels)] = 1.0
            bare = elements.get("")
            if kind == "beep_enable":
                out[key("node_hwmon_beep_enabled", **labels)] = 1.0 if bare == "1" else 0.0
                continue
            if kind in ("vrm", "update_interval"):
                value = number(bare) if bare is not None else None
                if value is not None:
                    metric = ("node_hwmon_voltage_regulator_version" if kind == "vrm"
                              else "node_hwmon_update_interval_seconds")
                    out[key(metric, **labels)] = value if kind == "vrm" else value * 0.001
                continue
            for element, text in elements.items():
                if element == "label" or (kind == "freq" and element == "input"):
                    continue
                sample = element_sample(kind, element, text, bare is not None)
                if sample:
                    out[key("node_hwmon_" + sample[0], **labels)] = sample[1]
    return out


def check(report, pages):
    for name, page, before, after in pages:
        problems = compare(page_map(page, ("node_hwmon_",)), expected(before), expected(after))
        chips = {dict(k[1])["chip"] for k in expected(before)}
        report.check(f"hwmon {name}: every sensor file of {len(chips)} chips equals its sample",
                     problems)


def kernel_chips(snap):
    return {chip_label(snap, d[:-len("/device")]) for d in snap.dirs
            if d.startswith("/sys/class/hwmon/") and d.endswith("/device")}


def check_chips_follow(report, pages):
    """During hot removal: a chip is served exactly while the kernel has it."""
    problems = []
    for name, page, before, after in pages:
        served = {labels["chip"] for metric, labels, _ in page.with_prefix("node_hwmon_")}
        kernel_before, kernel_after = kernel_chips(before), kernel_chips(after)
        for chip in sorted((kernel_before & kernel_after) - served):
            problems.append(f"{name}: chip {chip} is in the kernel but not on the page")
        for chip in sorted(served - kernel_before - kernel_after):
            problems.append(f"{name}: chip {chip} is on the page but gone from the kernel")
    report.check(f"hwmon chips follow the kernel through {len(pages)} scrapes of the hot removal",
                 problems)
