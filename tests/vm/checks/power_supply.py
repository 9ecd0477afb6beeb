"""Power supplies: every numeric attribute in base units, the text
attributes as labels of the info sample."""

from .compare import compare, key, page_map
from .page import parse_int

TEXTS = ["capacity_level", "charge_type", "health", "manufacturer", "model_name", "scope",
         "serial_number", "status", "technology", "type", "usb_type"]
AS_READ = {"authentic": "authentic", "calibrate": "calibrate", "capacity": "capacity",
           "capacity_alert_max": "capacity_alert_max", "capacity_alert_min": "capacity_alert_min",
           "cycle_count": "cyclecount", "online": "online", "present": "present",
           "time_to_empty_now": "time_to_empty_seconds",
           "time_to_full_now": "time_to_full_seconds"}
# The kernel gives currents, voltages, charges, energies and powers in
# micro-units.
MICRO = {f: f for f in [
    "current_boot", "current_max", "energy_empty", "energy_empty_design", "energy_full",
    "energy_full_design", "voltage_boot", "voltage_max", "voltage_max_design", "voltage_min",
    "voltage_min_design", "voltage_ocv", "charge_control_limit", "charge_control_limit_max",
    "charge_counter", "charge_empty", "charge_empty_design", "charge_full",
    "charge_full_design", "charge_term_current", "constant_charge_current",
    "constant_charge_current_max", "constant_charge_voltage", "constant_charge_voltage_max",
    "precharge_current", "input_current_limit"]}
MICRO.update({"current_now": "current_ampere", "energy_now": "energy_watthour",
              "voltage_now": "voltage_volt", "charge_now": "charge_ampere",
              "power_now": "power_watt"})
# ... and temperatures in tenths of a degree Celsius.
TENTHS = {f: f + "_celsius" for f in ["temp_alert_max", "temp_alert_min", "temp_ambient",
                                      "temp_ambient_max", "temp_ambient_min", "temp_max",
                                      "temp_min"]}
TENTHS["temp"] = "temp_celsius"


def expected(snap):
    out = {}
    for supply in snap.entries("/sys/class/power_supply"):
        d = f"/sys/class/power_supply/{supply}"
        for table, scale in ((AS_READ, 1), (MICRO, 1e6), (TENTHS, 10)):
            for file, prop in table.items():
                value = parse_int(snap.get(f"{d}/{file}"))
                if value is not None:
                    out[key("node_power_supply_" + prop, power_supply=supply)] = value / scale
        labels = {"power_supply": supply}
        for t in TEXTS:
            text = snap.get(f"{d}/{t}")
            if text:
                labels[t] = text.strip()
        out[key("node_power_supply_info", **labels)] = 1.0
    return out


def check(report, pages):
    for name, page, before, after in pages:
        supplies = before.entries("/sys/class/power_supply")
        report.check(f"power supplies {name}: {', '.join(supplies)} equal their attributes",
                     compare(page_map(page, ("node_power_supply_",)),
                             expected(before), expected(after)))
