"""Thermal zones (millidegrees Celsius) with their trip points, and cooling
devices with their statistics."""

import re

from .compare import compare, key, page_map
from .page import parse_int

# THERMAL_TEMP_INVALID: a trip point set to it is disabled.
TRIP_INVALID = -274000
# The types whose time in each state the service leaves out by default
# (--collector.thermal_zone.state-time-type-exclude): the per-CPU devices.
STATE_TIMES_LEFT_OUT = "Processor"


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
            for path in snap.files:
                trip = re.fullmatch(re.escape(d) + r"/trip_point_(\d+)_temp", path)
                if not trip:
                    continue
                trip_temp = parse_int(snap.get(path))
                trip_type = snap.get(f"{d}/trip_point_{trip.group(1)}_type")
                if trip_temp is not None and trip_type is not None and trip_temp > TRIP_INVALID:
                    out[key("node_thermal_zone_trip_point_celsius",
                            zone=entry[len("thermal_zone"):], type=kind, trip=trip.group(1),
                            trip_type=trip_type.strip())] = trip_temp / 1000
        elif entry.startswith("cooling_device"):
            name = entry[len("cooling_device"):]
            for state in ("cur_state", "max_state"):
                value = parse_int(snap.get(f"{d}/{state}"))
                if value is not None:
                    out[key(f"node_cooling_device_{state}", name=name, type=kind)] = float(value)
            transitions = parse_int(snap.get(f"{d}/stats/total_trans"))
            if transitions is not None:
                out[key("node_cooling_device_transitions_total", name=name, type=kind)] = \
                    float(transitions)
            times = snap.get(f"{d}/stats/time_in_state_ms") or ""
            if re.fullmatch(STATE_TIMES_LEFT_OUT, kind):
                times = ""
            for line in times.splitlines():
                time = re.fullmatch(r"state(\d+)\s+(\d+)", line.strip())
                if time:
                    out[key("node_cooling_device_state_seconds_total", name=name, type=kind,
                            state=time.group(1))] = int(time.group(2)) / 1000
    return out


def check(report, pages):
    for name, page, before, after in pages:
        entries = before.entries("/sys/class/thermal")
        report.check(f"thermal {name}: {len(entries)} zones and cooling devices equal their files",
                     compare(page_map(page, ("node_thermal_zone_", "node_cooling_device_")),
                             expected(before), expected(after)))
