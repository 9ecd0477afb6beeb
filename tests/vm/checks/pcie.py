"""PCIe: every function's link, AER and identity series against its files in
bus/pci/devices, and the narrow root port QEMU was given: its link below
its maximum, the controller behind it named."""

import os
import re

from harness.guest import NARROW_PORT, NVME_SERIALS

from .compare import compare, key, page_map
from .page import parse_int

BUS = "/sys/bus/pci/devices"
IDS = {"vendor": "vendor", "device_id": "device", "subsystem_vendor": "subsystem_vendor",
       "subsystem_device": "subsystem_device", "class": "class"}
NAMING_CLASSES = ("nvme", "net", "drm", "infiniband")
SEVERITIES = {"correctable": ("aer_dev_correctable", "aer_rootport_total_err_cor"),
              "nonfatal": ("aer_dev_nonfatal", "aer_rootport_total_err_nonfatal"),
              "fatal": ("aer_dev_fatal", "aer_rootport_total_err_fatal")}
# include/linux/pci.h: the width the kernel writes for a device whose link
# capabilities read 0.
WIDTH_UNKNOWN = 255


def speed(text):
    """Transfers per second of "8.0 GT/s PCIe" (or "2.5 GT/s"); None for
    "Unknown"."""
    m = re.fullmatch(r"([0-9.]+) GT/s( PCIe)?", (text or "").strip())
    return float(m.group(1)) * 1e9 if m else None


def slots(snap):
    out = {}
    for name in snap.entries("/sys/bus/pci/slots"):
        address = snap.get(f"/sys/bus/pci/slots/{name}/address")
        if address is not None:
            out.setdefault(address.strip(), name)
    return out


def name_of(snap, device):
    for cls in NAMING_CLASSES:
        prefix = f"{BUS}/{device}/{cls}/"
        names = sorted(d[len(prefix):] for d in snap.dirs if d.startswith(prefix))
        if names:
            return names[0]
    return ""


def expected(snap):
    out = {}
    by_address = slots(snap)
    for device in snap.entries(BUS):
        files = {f: snap.get(f"{BUS}/{device}/{f}") for f in
                 ("class", "vendor", "device", "subsystem_vendor", "subsystem_device",
                  "current_link_speed", "max_link_speed", "current_link_width", "max_link_width",
                  *[f for pair in SEVERITIES.values() for f in pair])}
        ids = {label: (files[f] or "").strip() for label, f in IDS.items()}
        driver = snap.dirs.get(f"{BUS}/{device}/driver", "")
        out[key("node_pcie_device_info", device=device, driver=os.path.basename(driver),
                slot=by_address.get(device.rsplit(".", 1)[0], ""), name=name_of(snap, device),
                **ids)] = 1.0
        for metric, f in (("node_pcie_link_speed_transfers_per_second", "current_link_speed"),
                          ("node_pcie_link_max_speed_transfers_per_second", "max_link_speed")):
            if speed(files[f]) is not None:
                out[key(metric, device=device)] = speed(files[f])
        for metric, f in (("node_pcie_link_width_lanes", "current_link_width"),
                          ("node_pcie_link_max_width_lanes", "max_link_width")):
            lanes = parse_int(files[f])
            if lanes is not None and lanes != WIDTH_UNKNOWN:
                out[key(metric, device=device)] = float(lanes)
        for severity, (dev_file, rootport_file) in SEVERITIES.items():
            total = re.search(r"TOTAL_ERR_\w+ (\d+)", files[dev_file] or "")
            if total:
                out[key("node_pcie_aer_errors_total", device=device, severity=severity)] = \
                    float(total.group(1))
            count = parse_int(files[rootport_file])
            if count is not None:
                out[key("node_pcie_aer_rootport_errors_total", device=device,
                        severity=severity)] = float(count)
    return out


def check(report, pages):
    for name, page, before, after in pages:
        report.check(f"pcie {name}: {len(before.entries(BUS))} functions equal their files",
                     compare(page_map(page, ("node_pcie_",)), expected(before), expected(after)))


def narrow_port_problems(page, snap):
    """The controller behind the narrow port, found by its serial; the port
    is the function above it in the device tree."""
    controller = [c for c in snap.entries("/sys/class/nvme")
                  if (snap.get(f"/sys/class/nvme/{c}/serial") or "").strip()
                  == NVME_SERIALS[NARROW_PORT["ident"]]]
    if not controller:
        return [f"no controller with serial {NVME_SERIALS[NARROW_PORT['ident']]}"]
    path = snap.dirs.get(f"/sys/class/nvme/{controller[0]}", "").split("/")
    # .../pci0000:00/<port>/<endpoint>/nvme/<controller>
    if len(path) < 4:
        return [f"{controller[0]} has no device path"]
    port, endpoint = path[-4], path[-3]

    def value(metric, device):
        values = [v for labels, v in page.family(metric) if labels.get("device") == device]
        return values[0] if len(values) == 1 else None

    problems = []
    want = {"node_pcie_link_max_speed_transfers_per_second": float(NARROW_PORT["x-speed"]) * 1e9,
            "node_pcie_link_max_width_lanes": float(NARROW_PORT["x-width"])}
    for metric, given in want.items():
        if value(metric, port) != given:
            problems.append(f"{port} {metric} is {value(metric, port)}, QEMU was given {given:g}")
    for current, maximum in (("node_pcie_link_speed_transfers_per_second",
                              "node_pcie_link_max_speed_transfers_per_second"),
                             ("node_pcie_link_width_lanes", "node_pcie_link_max_width_lanes")):
        now, top = value(current, port), value(maximum, port)
        if now is None or top is None or not now < top:
            problems.append(f"{port}: {current} {now} is not below {maximum} {top}")
    info = [labels for labels, _ in page.family("node_pcie_device_info")
            if labels.get("device") == endpoint]
    if not info or info[0].get("name") != controller[0] or info[0].get("driver") != "nvme":
        problems.append(f"{endpoint} behind {port}: info {info}, want name={controller[0]} "
                        "driver=nvme")
    return problems


def check_narrow_port(report, page, snap):
    report.check(f"pcie root port given {NARROW_PORT['x-speed']} GT/s x{NARROW_PORT['x-width']} "
                 "runs below its maximum, the controller behind it named",
                 narrow_port_problems(page, snap))
