"""Thermal zones (millidegrees Celsius) and cooling devices."""

from .compare import compare, key, page_map
from .page import parse_int


def expected(snap):
    out = {}
    for entry in snap.entries("/sys/class/thermal"):
        d = f"/sys/class/thermal/{entry}"
        kind = (snap.get(f"{d}/type") or "").strip()
        if entry.startswith("thermal_zone"):
            temp = parse_int(snap.get(f"{d}/temp"))
            if temp is not None:
                out[key("node_thermal_zone_temp", zone=entry[len("thermal_zone"):],
                        type=kind)] = temp / 1000
        elif entry.startswith("cooling_device"):
            name = entry[len("cooling_device"):]
            for state in ("cur_state", "max_state"):
                value = parse_int(snap.get(f"{d}/{state}"))
                if value is not None:
                    out[key(f"node_cooling_device_{state}", name=name, type=kind)] = float(value)
    return out


def check(report, pages):
    for name, page, before, after in pages:
        entries = before.entries("/sys/class/thermal")
        report.check(f"thermal {name}: {len(entries)} zones and cooling devices equal their files",
                     compare(page_map(page, ("node_thermal_zone_", "node_cooling_device_")),
                             expected(before), expected(after)))
