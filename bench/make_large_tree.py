#!/usr/bin/env python3
"""Writes a large hardware tree laid out like a real machine's sysfs and procfs.

    bench/make_large_tree.py DIR

creates DIR/sys and DIR/proc (DIR may exist; sys and proc inside it must not).
Devices live under sys/devices and the class folders hold relative links to
them, as the kernel makes them, so the tree reads the same in place and when
DIR/sys is bind-mounted over /sys. The content is fixed: two runs give the
same tree.

What it holds:
  32 hwmon chips of 40 sensor files each (coretemp, nct6775, amdgpu, nvme),
  64 thermal zones (a critical trip point each, a passive one on every
  other) and 16 cooling devices with statistics, 4 power supplies, 16 RAPL
  zones (with power constraints: one each, a second on the packages),
  8 EDAC memory controllers of 16 csrows and 16 DIMMs each, 32 MD arrays
  (sys/block/mdN with their members' error counts, and a matching
  proc/mdstat), 16 NVMe controllers, 8 amdgpu DRM cards, the DMI identity
  with an SMBIOS memory device record per DIMM slot (128, 16 of them empty),
  and 4 watchdogs;
  the PCIe tree of a large two-socket server (PCI_DEVICES functions in
  bus/pci/devices: the GPUs and NVMe drives above with their root ports,
  NICs, an HBA and the root complexes' own functions, a few links trained
  below their maximum and a few AER errors), and 128 CPUs (2 packages of 32
  cores with 2 threads each, CPUS_OFFLINE of them offline) with their
  topology, thermal_throttle counters and cpufreq policies.
"""

import argparse
import os
import struct
import sys

HWMON_CHIPS = 32
SENSOR_FILES_PER_CHIP = 40
THERMAL_ZONES = 64
COOLING_DEVICES = 16
RAPL_PACKAGES = 4  # each with package, core, uncore and dram: 16 zones
EDAC_CONTROLLERS = 8
EDAC_CSROWS = 16
EDAC_DIMMS = 16
MEMORY_SLOTS = EDAC_CONTROLLERS * EDAC_DIMMS
EMPTY_SLOT_EVERY = 8  # every eighth slot holds no module
MD_ARRAYS = 32
NVME_CONTROLLERS = 16
DRM_CARDS = 8
WATCHDOGS = 4
# PCIe: four root complexes, each with a host bridge, an IOMMU and
# PCI_COMPLEX_FUNCTIONS functions of its own; root ports for the GPUs, NVMe
# drives and NICs; two dual-port NICs; an HBA behind its own root port.
PCI_ROOT_COMPLEXES = (0x00, 0x40, 0x80, 0xC0)
PCI_COMPLEX_FUNCTIONS = 56
NICS = 2
NIC_PORTS = 2
PCI_DEVICES = (len(PCI_ROOT_COMPLEXES) * (2 + PCI_COMPLEX_FUNCTIONS) + 2 * DRM_CARDS
               + 2 * NVME_CONTROLLERS + NICS * (1 + NIC_PORTS) + 2)
# CPUs: Linux numbers the first thread of every core first.
CPU_PACKAGES = 2
CPU_CORES_PER_PACKAGE = 32
CPU_THREADS_PER_CORE = 2
CPUS = CPU_PACKAGES * CPU_CORES_PER_PACKAGE * CPU_THREADS_PER_CORE
CPUS_OFFLINE = 2  # the last two, second threads of package 1's last cores


class Tree:
    """Writes files, folders and relative links below one root."""

    def __init__(self, root):
        self.root = root
        self.files = 0

    def path(self, relative):
        return os.path.join(self.root, relative)

    def write(self, relative, content):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(content)
        self.files += 1

    def write_bytes(self, relative, content):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(content)
        self.files += 1

    def attrs(self, folder, attributes):
        """One file per attribute; values get the kernel's trailing newline."""
        for name, value in attributes.items():
            self.write(f"{folder}/{name}", f"{value}\n")

    def mkdir(self, relative):
        os.makedirs(self.path(relative), exist_ok=True)

    def link(self, relative, target):
        """A link at `relative` to the tree path `target`, written relative
        to the link's own folder as sysfs does."""
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(os.path.relpath(self.path(target), os.path.dirname(full)), full)

    def device(self, folder, subsystem, parent=None, uevent=""):
        """The entries every kernel device folder has; `subsystem` is a class
        name or a bus path such as "bus/platform"."""
        self.write(f"{folder}/uevent", uevent)
        where = subsystem if subsystem.startswith("bus/") else f"class/{subsystem}"
        self.link(f"{folder}/subsystem", f"sys/{where}")
        self.write(f"{folder}/power/control", "auto\n")
        self.write(f"{folder}/power/runtime_status", "unsupported\n")
        if parent is not None:
            self.link(f"{folder}/device", parent)

    def class_link(self, subsystem, name, folder):
        self.link(f"sys/class/{subsystem}/{name}", folder)


def pci_function(domain_bus, bus, slot):
    """A PCI device behind a root port: its folder and its address."""
    return (f"sys/devices/pci0000:{domain_bus:02x}/0000:{domain_bus:02x}:{slot:02x}.1/"
            f"0000:{bus:02x}:00.0", f"0000:{bus:02x}:00.0")


# --- hwmon ---------------------------------------------------------------

def sensor_files(prefix, numbers, properties, value):
    return {f"{prefix}{n}_{p}": value(n, p) for n in numbers for p in properties}


def coretemp_sensors(chip):
    def value(n, prop):
        if prop == "label":
            return "Package id 0" if n == 1 else f"Core {n - 2}"
        if prop == "crit_alarm":
            return 0
        base = {"input": 42000, "max": 86000, "crit": 100000}[prop]
        return base + (chip * 100 + n * 1000 if prop == "input" else 0)
    return sensor_files("temp", range(1, 9), ["input", "label", "max", "crit", "crit_alarm"],
                        value)


def nct6775_sensors(chip):
    files = sensor_files("in", range(0, 8), ["input", "min", "max"],
                         lambda n, p: {"input": 1000 + n * 112 + chip, "min": 0,
                                       "max": 1744}[p])
    files.update(sensor_files("fan", range(1, 5), ["input", "min"],
                              lambda n, p: 700 + n * 150 + chip if p == "input" else 0))
    files.update(sensor_files("temp", range(1, 3), ["input", "label", "max", "max_hyst"],
                              lambda n, p: {"input": 35000 + n * 500 + chip * 10,
                                            "label": "SYSTIN" if n == 1 else "CPUTIN",
                                            "max": 80000, "max_hyst": 75000}[p]))
    return files


def amdgpu_sensors(chip):
    temps = {1: "edge", 2: "junction", 3: "mem"}
    files = sensor_files("temp", temps, ["input", "label", "crit", "crit_hyst", "emergency"],
                         lambda n, p: {"input": 50000 + n * 3000 + chip * 10,
                                       "label": temps[n], "crit": 100000 + n * 5000,
                                       "crit_hyst": -273150,
                                       "emergency": 105000 + n * 5000}[p])
    files.update(sensor_files("in", range(0, 2), ["input", "label"],
                              lambda n, p: ("vddgfx", "vddnb")[n] if p == "label"
                              else 850 + n * 100))
    files.update({"in0_min": 800, "in0_max": 1200, "in1_min": 700})
    files.update(sensor_files("fan", [1], ["input", "min", "max", "target", "enable"],
                              lambda n, p: {"input": 1100 + chip, "min": 0, "max": 3200,
                                            "target": 1100, "enable": 0}[p]))
    files.update({"pwm1": 76, "pwm1_enable": 2, "pwm1_min": 0, "pwm1_max": 255})
    files.update(sensor_files("power", [1], ["average", "input", "cap", "cap_max", "cap_min"],
                              lambda n, p: {"average": 35000000 + chip * 1000,
                                            "input": 36000000, "cap": 203000000,
                                            "cap_max": 203000000, "cap_min": 0}[p]))
    files.update(sensor_files("freq", range(1, 3), ["input", "label"],
                              lambda n, p: ("sclk", "mclk")[n - 1] if p == "label"
                              else 500000000 * n))
    return files


def nvme_sensors(chip):
    def value(n, prop):
        return {"input": 30850 + n * 1000 + chip * 10,
                "label": "Composite" if n == 1 else f"Sensor {n - 1}",
                "max": 81850, "min": -273150, "alarm": 0}[prop]
    return sensor_files("temp", range(1, 9), ["input", "label", "max", "min", "alarm"], value)


def make_hwmon_chip(tree, index, parent, name, sensors):
    """A chip below its parent device. The kernel puts a "hwmon" folder
    between them unless the parent is itself a class device (an NVMe
    controller is)."""
    assert len(sensors) == SENSOR_FILES_PER_CHIP, (name, len(sensors))
    glue = "" if "/nvme/" in parent else "/hwmon"
    chip = f"{parent}{glue}/hwmon{index}"
    tree.device(chip, "hwmon", parent)
    tree.attrs(chip, {"name": name})
    tree.attrs(chip, sensors)
    tree.class_link("hwmon", f"hwmon{index}", chip)


def make_platform_device(tree, folder, driver):
    tree.device(folder, "bus/platform", uevent=f"DRIVER={driver}\nMODALIAS=platform:{driver}\n")
    tree.attrs(folder, {"modalias": f"platform:{driver}", "driver_override": "(null)"})


# --- thermal -------------------------------------------------------------

THERMAL_TYPES = ["x86_pkg_temp", "acpitz", "INT3400 Thermal", "TCPU", "iwlwifi_1", "pch_cannonlake",
                 "SEN1", "B0D4"]
COOLING_TYPES = ["Processor", "intel_powerclamp", "TCC Offset", "Fan", "LCD"]


def make_thermal(tree):
    for zone in range(THERMAL_ZONES):
        folder = f"sys/devices/virtual/thermal/thermal_zone{zone}"
        tree.device(folder, "thermal")
        attrs = {
            "type": THERMAL_TYPES[zone % len(THERMAL_TYPES)],
            "policy": "step_wise",
            "available_policies": "power_allocator user_space step_wise bang_bang fair_share",
            "temp": 27800 + zone * 250,
            "mode": "enabled" if zone % 5 else "disabled",
            "integral_cutoff": 0,
            "k_d": 0, "k_i": 0, "k_po": 0, "k_pu": 0, "offset": 0, "slope": 0,
            "sustainable_power": 0,
            "trip_point_0_temp": 100000,
            "trip_point_0_type": "critical",
            "trip_point_0_hyst": 0,
        }
        if zone % 4 == 1:
            attrs["passive"] = 95000
        if zone % 2 == 0:
            attrs.update({"trip_point_1_temp": 90000, "trip_point_1_type": "passive",
                          "trip_point_1_hyst": 2000})
        tree.attrs(folder, attrs)
        tree.class_link("thermal", f"thermal_zone{zone}", folder)
    for device in range(COOLING_DEVICES):
        folder = f"sys/devices/virtual/thermal/cooling_device{device}"
        tree.device(folder, "thermal")
        max_state = 10 if device % 4 else 3
        tree.attrs(folder, {"type": COOLING_TYPES[device % len(COOLING_TYPES)],
                            "max_state": max_state, "cur_state": device % (max_state + 1)})
        tree.write(f"{folder}/stats/total_trans", f"{device * 7}\n")
        tree.write(f"{folder}/stats/time_in_state_ms",
                   "".join(f"state{state}\t{(device + 1) * 1000 * (state + 1)}\n"
                           for state in range(max_state + 1)))
        tree.class_link("thermal", f"cooling_device{device}", folder)


# --- power supplies ------------------------------------------------------

def battery(index, capacity):
    return {
        "alarm": 2440000, "capacity": capacity, "capacity_level": "Normal",
        "cycle_count": 120 + index * 31, "energy_full": 50120000 - index * 1000000,
        "energy_full_design": 57020000, "energy_now": 41050000 - index * 2000000,
        "manufacturer": "SMP", "model_name": f"5B10W13{index}75", "power_now": 9342000,
        "present": 1, "serial_number": f"{1410 + index}", "status": "Discharging",
        "technology": "Li-poly", "type": "Battery", "voltage_min_design": 15440000,
        "voltage_now": 16588000 - index * 10000, "charge_control_start_threshold": 75,
        "charge_control_end_threshold": 80, "charge_behaviour": "[auto] inhibit-charge",
        "uevent": f"POWER_SUPPLY_NAME=BAT{index}\nPOWER_SUPPLY_TYPE=Battery\n"
                  f"POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_PRESENT=1\n",
    }


def make_power_supplies(tree):
    acpi = "sys/devices/LNXSYSTM:00/LNXSYBUS:00"
    supplies = [
        ("AC", f"{acpi}/ACPI0003:00", {"online": 0, "type": "Mains",
                                       "uevent": "POWER_SUPPLY_NAME=AC\n"
                                                 "POWER_SUPPLY_TYPE=Mains\n"
                                                 "POWER_SUPPLY_ONLINE=0\n"}),
        ("BAT0", f"{acpi}/PNP0C0A:00", battery(0, 81)),
        ("BAT1", f"{acpi}/PNP0C0A:01", battery(1, 64)),
        ("ucsi-source-psy-USBC000:001", "sys/devices/platform/USBC000:00/ucsi-source-psy",
         {"current_max": 3000000, "current_now": 0, "online": 0, "scope": "System",
          "type": "USB", "usb_type": "[C] PD PD_PPS", "voltage_max": 20000000,
          "voltage_min": 5000000, "voltage_now": 5000000,
          "uevent": "POWER_SUPPLY_NAME=ucsi-source-psy-USBC000:001\n"
                    "POWER_SUPPLY_TYPE=USB\n"}),
    ]
    for wakeup, (name, parent, attrs) in enumerate(supplies):
        tree.write(f"{parent}/uevent", "")
        folder = f"{parent}/power_supply/{name}"
        uevent = attrs.pop("uevent")
        tree.device(folder, "power_supply", parent, uevent)
        tree.attrs(folder, attrs)
        tree.write(f"{folder}/wakeup{40 + wakeup}/name", f"{name}\n")
        tree.class_link("power_supply", name, folder)


# --- RAPL ----------------------------------------------------------------

def make_rapl(tree):
    control = "sys/devices/virtual/powercap/intel-rapl"
    tree.device(control, "powercap")
    tree.attrs(control, {"enabled": 1})
    tree.class_link("powercap", "intel-rapl", control)
    subzones = ["core", "uncore", "dram"]
    for package in range(RAPL_PACKAGES):
        zone = f"{control}/intel-rapl:{package}"
        zones = [(f"intel-rapl:{package}", zone, f"package-{package}")]
        zones += [(f"intel-rapl:{package}:{sub}", f"{zone}/intel-rapl:{package}:{sub}", name)
                  for sub, name in enumerate(subzones)]
        for link_name, folder, name in zones:
            tree.device(folder, "powercap")
            tree.attrs(folder, {
                "name": name, "enabled": 1,
                "energy_uj": 31234567890 + package * 1000000 + len(name) * 1000,
                "max_energy_range_uj": 262143328850,
                "constraint_0_name": "long_term", "constraint_0_power_limit_uw": 65000000,
                "constraint_0_time_window_us": 27983872,
                "constraint_0_max_power_uw": 65000000,
            })
            if name.startswith("package"):
                tree.attrs(folder, {
                    "constraint_1_name": "short_term", "constraint_1_power_limit_uw": 81000000,
                    "constraint_1_time_window_us": 2440, "constraint_1_max_power_uw": 81000000,
                })
            tree.class_link("powercap", link_name, folder)


# --- EDAC ----------------------------------------------------------------

def make_edac(tree):
    root = "sys/devices/system/edac/mc"
    tree.write(f"{root}/uevent", "")
    for mc in range(EDAC_CONTROLLERS):
        folder = f"{root}/mc{mc}"
        tree.attrs(folder, {
            "ce_count": mc * 3, "ce_noinfo_count": 0, "ue_count": 0, "ue_noinfo_count": 0,
            "mc_name": "Skylake Socket#0 IMC#0", "size_mb": 131072,
            "seconds_since_reset": 86400 + mc, "max_location": "memory-controller 0 ...",
        })
        tree.write(f"{folder}/uevent", "")
        for row in range(EDAC_CSROWS):
            tree.attrs(f"{folder}/csrow{row}", {
                "ce_count": (mc + row) % 3, "ue_count": 0, "size_mb": 8192,
                "mem_type": "Registered-DDR4", "edac_mode": "SECDED", "dev_type": "x4",
                "ch0_ce_count": (mc + row) % 3, "ch0_dimm_label": f"CPU_SrcID#0_MC#{mc}_DIMM#{row}",
            })
        # The per-DIMM layer as skx_edac lays it out: channels of two slots.
        for dimm in range(EDAC_DIMMS):
            channel, slot = divmod(dimm, 2)
            tree.attrs(f"{folder}/dimm{dimm}", {
                "dimm_label": f"CPU_SrcID#{mc // 2}_MC#{mc % 2}_Chan#{channel}_DIMM#{slot}",
                "dimm_location": f"channel {channel} slot {slot} ", "size": 8192,
                "dimm_mem_type": "Registered-DDR4", "dimm_dev_type": "x4",
                "dimm_edac_mode": "SECDED", "dimm_ce_count": (mc + dimm) % 3, "dimm_ue_count": 0,
            })
            tree.write(f"{folder}/dimm{dimm}/uevent", "")


# --- MD RAID -------------------------------------------------------------

def disk_name(index):
    """sda .. sdz, sdaa, sdab, ... like the SCSI disk driver."""
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("a") + rest) + letters
    return "sd" + letters


# Level, member count, blocks, and what the array is doing.
MD_SHAPES = [
    ("raid1", 2, 976105472, "idle"),
    ("raid5", 4, 5860147200, "idle"),
    ("raid6", 6, 7813525504, "check"),
    ("raid10", 4, 1953259520, "idle"),
    ("raid0", 3, 2929893888, "idle"),
    ("raid1", 2, 524224, "resync"),
    ("raid5", 4, 5860147200, "recover"),
    ("linear", 2, 3906764800, "idle"),
]


def md_array_text(name, level, members, blocks, activity):
    """The array's lines in mdstat; `members` is a list of names."""
    listed = " ".join(f"{m}[{i}]" for i, m in reversed(list(enumerate(members))))
    count = len(members)
    if level in ("raid0", "linear"):
        status = f"{blocks} blocks super 1.2 512k chunks" if level == "raid0" \
            else f"{blocks} blocks super 1.2 0k rounding"
        return f"{name} : active {level} {listed}\n      {status}\n      \n"
    up = "U" * count
    if activity == "recover":
        up = up[:-1] + "_"
    shape = {"raid5": " level 5, 512k chunk, algorithm 2",
             "raid6": " level 6, 512k chunk, algorithm 2",
             "raid10": " 512K chunks 2 near-copies"}.get(level, "")
    active = count - (1 if activity == "recover" else 0)
    lines = [f"{name} : active {level} {listed}",
             f"      {blocks} blocks super 1.2{shape} [{count}/{active}] [{up}]",
             "      bitmap: 1/8 pages [4KB], 65536KB chunk"]
    total = blocks // max(count - 2, 1)
    done = total // 4
    word = {"check": "check", "resync": "resync", "recover": "recovery"}.get(activity)
    if word:
        lines.append(f"      [====>................]  {word} = 25.0% ({done}/{total}) "
                     f"finish=140.7min speed=180121K/sec")
    return "\n".join(lines) + "\n\n"


def make_md(tree):
    arrays = []
    next_disk = 0
    for index in range(MD_ARRAYS):
        level, count, blocks, activity = MD_SHAPES[index % len(MD_SHAPES)]
        name = f"md{index}"
        members = [f"{disk_name(next_disk + i)}1" for i in range(count)]
        next_disk += count
        arrays.append(md_array_text(name, level, members, blocks, activity))

        block = f"sys/devices/virtual/block/{name}"
        tree.device(block, "block", uevent=f"MAJOR=9\nMINOR={index}\nDEVNAME={name}\n"
                                           "DEVTYPE=disk\n")
        tree.attrs(block, {"dev": f"9:{index}", "size": blocks * 2, "ro": 0, "removable": 0})
        md = f"{block}/md"
        redundant = level not in ("raid0", "linear")
        sync = {"idle": ("idle", "none"), "check": ("check", f"{blocks // 2} / {blocks * 2}"),
                "resync": ("resync", f"{blocks // 4} / {blocks * 2}"),
                "recover": ("recover", f"{blocks // 8} / {blocks * 2}")}[activity]
        attrs = {
            "level": level, "array_state": "clean" if activity == "idle" else "active",
            "metadata_version": "1.2", "raid_disks": count,
            "uuid": f"3f1e9d2c-5b7a-4c11-9e0d-{index:012x}",
            "degraded": 1 if activity == "recover" else 0,
            "sync_action": sync[0] if redundant else "none",
            "sync_completed": sync[1] if redundant else "none",
            "array_size": "default", "component_size": blocks // max(count - 1, 1),
            "reshape_position": "none", "resync_start": "none", "safe_mode_delay": "0.204",
        }
        if redundant:
            attrs["mismatch_cnt"] = 128 if activity == "check" else 0
        if level != "raid1":
            attrs["chunk_size"] = 524288 if level != "linear" else 0
        tree.attrs(md, attrs)
        for slot, member in enumerate(members):
            state = "spare" if activity == "recover" and slot == count - 1 else "in_sync"
            tree.attrs(f"{md}/dev-{member}", {"state": state, "slot": slot, "errors": 0,
                                              "offset": 264192, "size": blocks})
            tree.link(f"{md}/rd{slot}", f"{md}/dev-{member}")
        tree.link(f"sys/block/{name}", block)
        tree.class_link("block", name, block)

    personalities = "[raid1] [raid6] [raid5] [raid4] [raid10] [raid0] [linear] "
    tree.write("proc/mdstat", f"Personalities : {personalities}\n" + "".join(arrays) +
               "unused devices: <none>\n")


# --- NVMe ----------------------------------------------------------------

def nvme_pci(index):
    return pci_function(0x40, 0x41 + index, 1 + index)


def make_nvme(tree):
    for index in range(NVME_CONTROLLERS):
        pci, _ = nvme_pci(index)
        tree.write(f"{pci}/uevent", "DRIVER=nvme\nPCI_CLASS=10802\nPCI_ID=144D:A80A\n")
        tree.attrs(pci, {"vendor": "0x144d", "device": "0xa80a", "class": "0x010802"})
        folder = f"{pci}/nvme/nvme{index}"
        tree.device(folder, "nvme", pci, f"MAJOR=241\nMINOR={index}\nDEVNAME=nvme{index}\n")
        model = "Samsung SSD 980 PRO 2TB" if index % 2 else "KIOXIA KCD6XLUL3T84"
        tree.attrs(folder, {
            # The kernel pads model and serial to their field widths.
            "model": model.ljust(40), "serial": f"S6B0NG0R{index:07d}".ljust(20),
            "firmware_rev": "5B2QGXA7" if index % 2 else "GPK6", "state": "live",
            "cntlid": index + 1, "transport": "pcie", "numa_node": index // 8,
            "dev": f"241:{index}", "queue_count": 9, "sqsize": 1023,
            "subsysnqn": f"nqn.2014.08.org.nvmexpress:144d144dS6B0NG0R{index:07d}",
            "address": pci.rsplit("/", 1)[1],
        })
        tree.class_link("nvme", f"nvme{index}", folder)


# --- DRM -----------------------------------------------------------------

def drm_pci(card):
    return pci_function(0x00, 0x03 + card, 0x03 + card)


def make_drm(tree):
    tree.write("sys/class/drm/version", "drm 1.1.0 20060810\n")
    for card in range(DRM_CARDS):
        pci, address = drm_pci(card)
        tree.write(f"{pci}/uevent", f"DRIVER=amdgpu\nPCI_CLASS=30000\nPCI_ID=1002:73BF\n"
                                    f"PCI_SUBSYS_ID=1002:0E3A\nPCI_SLOT_NAME={address}\n"
                                    "MODALIAS=pci:v00001002d000073BFsv00001002sd00000E3A"
                                    "bc03sc00i00\n")
        tree.attrs(pci, {
            "vendor": "0x1002", "device": "0x73bf", "class": "0x030000",
            "gpu_busy_percent": (card * 13) % 100,
            "mem_info_gtt_total": 8573157376, "mem_info_gtt_used": 27705344 + card * 4096,
            "mem_info_vis_vram_total": 17163091968, "mem_info_vis_vram_used": 1043083264,
            "mem_info_vram_total": 17163091968, "mem_info_vram_used": 1043083264 + card * 8192,
            "mem_info_vram_vendor": "samsung",
            "power_dpm_force_performance_level": "auto",
            "unique_id": f"{0x5d1e2a4c3b7f0000 + card:016x}",
            "pp_dpm_sclk": "0: 500Mhz *\n1: 2660Mhz",
            "current_link_speed": "16.0 GT/s PCIe",
        })
        drm = f"{pci}/drm/card{card}"
        tree.device(drm, "drm", pci, f"MAJOR=226\nMINOR={card}\nDEVNAME=dri/card{card}\n"
                                     "DEVTYPE=drm_minor\n")
        tree.attrs(drm, {"dev": f"226:{card}"})
        tree.class_link("drm", f"card{card}", drm)
        for connector in (f"card{card}-DP-1", f"card{card}-HDMI-A-1"):
            folder = f"{drm}/{connector}"
            tree.device(folder, "drm", drm)
            tree.attrs(folder, {"status": "disconnected", "enabled": "disabled", "dpms": "Off"})
            tree.class_link("drm", connector, folder)
        render = f"{pci}/drm/renderD{128 + card}"
        tree.device(render, "drm", pci)
        tree.attrs(render, {"dev": f"226:{128 + card}"})
        tree.class_link("drm", f"renderD{128 + card}", render)


# --- DMI -----------------------------------------------------------------

def make_dmi(tree):
    folder = "sys/devices/virtual/dmi/id"
    tree.device(folder, "dmi")
    tree.attrs(folder, {
        "bios_date": "03/14/2024", "bios_release": "5.27",
        "bios_vendor": "American Megatrends Inc.",
        "bios_version": "2.1a", "board_asset_tag": "Default string", "board_name": "H12DSi-N6",
        "board_serial": "OM21BS012345", "board_vendor": "Supermicro", "board_version": "1.02",
        "chassis_asset_tag": "Default string", "chassis_serial": "C8250LK12AB3456",
        "chassis_type": 17, "chassis_vendor": "Supermicro", "chassis_version": "0123456789",
        "product_family": "Family", "product_name": "AS -2024US-TRT",
        "product_serial": "A329846X1234567", "product_sku": "To be filled by O.E.M.",
        "product_uuid": "00000000-0000-0000-0000-3cecef123456", "product_version": "0123456789",
        "sys_vendor": "Supermicro",
        "modalias": "dmi:bvnAmericanMegatrendsInc.:bvr2.1a:bd03/14/2024:svnSupermicro:",
    })
    tree.class_link("dmi", "id", folder)
    make_memory_devices(tree)


def memory_device_record(index):
    """An SMBIOS 3.3 memory device structure (type 17) and its strings."""
    empty = index % EMPTY_SLOT_EVERY == EMPTY_SLOT_EVERY - 1
    socket, slot = divmod(index, MEMORY_SLOTS // 2)
    strings = [f"CPU{socket + 1}_DIMM_{chr(ord('A') + slot // 8)}{slot % 8 + 1}",
               f"NODE {socket}"]
    strings += ["NO DIMM"] * 4 if empty else ["Samsung", f"{0x36A1B2C3 + index:08X}",
                                              "M393A1K43DB2-CWE", f"{index:08X}"]
    area = bytearray(0x5C)
    struct.pack_into("<BBHHHHHH", area, 0, 17, len(area), 0x1100 + index, 0x1000, 0xFFFE,
                     72, 64, 0 if empty else 8192)
    struct.pack_into("<BBBBBHH", area, 0x0E, 0x09, 0, 1, 2, 0x02 if empty else 0x1A,
                     0x0080, 0 if empty else 3200)
    struct.pack_into("<BBBB", area, 0x17, 3, 4, 6, 5)
    struct.pack_into("<H", area, 0x20, 0 if empty else 3200)
    return bytes(area) + b"".join(s.encode() + b"\0" for s in strings) + b"\0"


def make_memory_devices(tree):
    for index in range(MEMORY_SLOTS):
        entry = f"sys/firmware/dmi/entries/17-{index}"
        tree.write_bytes(f"{entry}/raw", memory_device_record(index))
        tree.attrs(entry, {"type": 17, "instance": index, "handle": 0x1100 + index,
                           "length": 0x5C, "position": 40 + index})


# --- watchdogs -----------------------------------------------------------

def make_watchdogs(tree):
    common = {"bootstatus": 0, "nowayout": 0, "state": "inactive", "status": "0x8000",
              "timeout": 30, "pretimeout": 0, "pretimeout_governor": "noop",
              "pretimeout_available_governors": "noop panic"}
    devices = [
        ("sys/devices/pci0000:00/0000:00:1f.4/iTCO_wdt.1.auto", "iTCO_wdt",
         {"identity": "iTCO_wdt", "options": "0x8100", "fw_version": 6, "timeleft": 28}),
        ("sys/devices/platform/sp5100-tco", "sp5100-tco",
         {"identity": "SP5100 TCO timer", "options": "0x8180"}),
        ("sys/devices/platform/ipmi_si.0", "ipmi_si",
         {"identity": "IPMI", "options": "0x8380", "timeleft": 17, "access_cs0": 1}),
        (None, None, {"identity": "Software Watchdog", "options": "0x8180", "timeleft": 60}),
    ]
    assert len(devices) == WATCHDOGS
    for index, (parent, driver, attrs) in enumerate(devices):
        if parent is None:
            folder = f"sys/devices/virtual/watchdog/watchdog{index}"
        else:
            make_platform_device(tree, parent, driver)
            folder = f"{parent}/watchdog/watchdog{index}"
        tree.device(folder, "watchdog", parent,
                    f"MAJOR=247\nMINOR={index}\nDEVNAME=watchdog{index}\n")
        tree.attrs(folder, {**common, **attrs, "dev": f"247:{index}"})
        tree.class_link("watchdog", f"watchdog{index}", folder)


# --- PCIe ----------------------------------------------------------------

def correctable_text(rx_err, bad_tlp):
    """aer_dev_correctable as drivers/pci/pcie/aer.c writes it."""
    types = {"RxErr": rx_err, "BadTLP": bad_tlp, "BadDLLP": 0, "Rollover": 0, "Timeout": 0,
             "NonFatalErr": 0, "CorrIntErr": 0, "HeaderOF": 0}
    return "".join(f"{name} {count}\n" for name, count in types.items()) + \
        f"TOTAL_ERR_COR {rx_err + bad_tlp}\n"


def uncorrectable_text(severity, completion_timeouts):
    types = ["Undefined", "DLP", "SDES", "TLP", "FCP", "CmpltTO", "CmpltAbrt", "UnxCmplt",
             "RxOF", "MalfTLP", "ECRC", "UnsupReq", "ACSViol", "UncorrIntErr", "BlockedTLP",
             "AtomicOpBlocked", "TLPBlockedErr", "PoisonTLPBlocked"]
    return "".join(f"{name} {completion_timeouts if name == 'CmpltTO' else 0}\n"
                   for name in types) + f"TOTAL_ERR_{severity} {completion_timeouts}\n"


def pci_device(tree, folder, ids, driver=None, link=None, aer=None, rootport=None):
    """A PCI function's own files and its bus/pci/devices link. `ids` is
    (vendor, device, class); `link` (speed, max speed, width, max width);
    `aer` (correctable, nonfatal, fatal) counts; `rootport` the three
    aer_rootport_total_err_* totals."""
    vendor, device, cls = ids
    address = folder.rsplit("/", 1)[1]
    tree.attrs(folder, {"vendor": vendor, "device": device, "class": cls,
                        "subsystem_vendor": vendor, "subsystem_device": "0x0001",
                        "numa_node": 0 if address < "0000:80" else 1, "enable": 1})
    if link:
        speed, max_speed, width, max_width = link
        tree.attrs(folder, {"current_link_speed": speed, "max_link_speed": max_speed,
                            "current_link_width": width, "max_link_width": max_width})
    if aer:
        correctable, nonfatal, fatal = aer
        tree.write(f"{folder}/aer_dev_correctable", correctable_text(correctable, 0))
        tree.write(f"{folder}/aer_dev_nonfatal", uncorrectable_text("NONFATAL", nonfatal))
        tree.write(f"{folder}/aer_dev_fatal", uncorrectable_text("FATAL", fatal))
    if rootport:
        for name, total in zip(("cor", "nonfatal", "fatal"), rootport):
            tree.attrs(folder, {f"aer_rootport_total_err_{name}": total})
    if driver:
        tree.mkdir(f"sys/bus/pci/drivers/{driver}")
        tree.link(f"{folder}/driver", f"sys/bus/pci/drivers/{driver}")
    tree.link(f"sys/bus/pci/devices/{address}", folder)


def pci_slot(tree, name, address):
    """A slot of bus/pci/slots holding the functions of device `address`."""
    tree.attrs(f"sys/bus/pci/slots/{name}", {"address": address.rsplit(".", 1)[0]})


GEN4_X16 = ("16.0 GT/s PCIe", "16.0 GT/s PCIe", 16, 16)
GEN4_X4 = ("16.0 GT/s PCIe", "16.0 GT/s PCIe", 4, 4)
NO_LINK = ("Unknown", "Unknown", 0, 0)
PORT_IDS = ("0x1022", "0x1483", "0x060400")


def make_pcie(tree):
    """Registers the GPUs and NVMe drives written above on the PCI bus with
    root ports above them, and adds the rest of a large server."""
    for card in range(DRM_CARDS):
        folder, address = drm_pci(card)
        port = folder.rsplit("/", 1)[0]
        pci_device(tree, port, PORT_IDS, "pcieport", GEN4_X16, (0, 0, 0), (0, 0, 0))
        # The tree's amdgpu files are written; only the PCI bus is added.
        pci_device(tree, folder, ("0x1002", "0x73bf", "0x030000"), "amdgpu", GEN4_X16,
                   (0, 0, 0))
        pci_slot(tree, str(20 + card), address)
    for index in range(NVME_CONTROLLERS):
        folder, address = nvme_pci(index)
        port = folder.rsplit("/", 1)[0]
        # Drive 5 trained two of its four lanes; its port logged errors.
        link = ("16.0 GT/s PCIe", "16.0 GT/s PCIe", 2, 4) if index == 5 else GEN4_X4
        pci_device(tree, port, PORT_IDS, "pcieport", link,
                   (3, 1, 0) if index == 5 else (0, 0, 0), (3, 1, 0) if index == 5 else (0, 0, 0))
        pci_device(tree, folder, ("0x144d", "0xa80a", "0x010802"), "nvme", link)
        pci_slot(tree, str(1 + index), address)
    for nic in range(NICS):
        port = f"sys/devices/pci0000:80/0000:80:{1 + nic:02x}.1"
        # The second NIC sits at 8 GT/s in a 16 GT/s slot and corrects errors.
        link = ("8.0 GT/s PCIe", "16.0 GT/s PCIe", 16, 16) if nic == 1 else GEN4_X16
        pci_device(tree, port, PORT_IDS, "pcieport", link, (0, 0, 0), (120 * nic, 0, 0))
        for function in range(NIC_PORTS):
            folder = f"{port}/0000:{0x81 + nic:02x}:00.{function}"
            pci_device(tree, folder, ("0x8086", "0x1592", "0x020000"), "ice", link,
                       (120 * nic if function == 0 else 0, 0, 0))
            tree.write(f"{folder}/net/ens{1 + nic}f{function}/address",
                       f"b4:96:91:00:{nic:02x}:{function:02x}\n")
        pci_slot(tree, str(30 + nic), f"0000:{0x81 + nic:02x}:00.0")
    port = "sys/devices/pci0000:c0/0000:c0:01.1"
    pci_device(tree, port, PORT_IDS, "pcieport", ("8.0 GT/s PCIe", "8.0 GT/s PCIe", 8, 8),
               (0, 0, 0), (0, 0, 0))
    pci_device(tree, f"{port}/0000:c1:00.0", ("0x1000", "0x00e6", "0x010700"), "mpt3sas",
               ("8.0 GT/s PCIe", "8.0 GT/s PCIe", 8, 8), (0, 0, 0))
    # The root complexes' own functions: host bridge, IOMMU, and dummy
    # bridges and peripherals without a link (integrated: "Unknown", 0).
    for bus in PCI_ROOT_COMPLEXES:
        complex_dir = f"sys/devices/pci0000:{bus:02x}"
        pci_device(tree, f"{complex_dir}/0000:{bus:02x}:00.0", ("0x1022", "0x1480", "0x060000"))
        pci_device(tree, f"{complex_dir}/0000:{bus:02x}:00.2", ("0x1022", "0x1481", "0x080600"),
                   link=NO_LINK)
        for n in range(PCI_COMPLEX_FUNCTIONS):
            slot, function = 0x18 + n // 8, n % 8
            pci_device(tree, f"{complex_dir}/0000:{bus:02x}:{slot:02x}.{function}",
                       ("0x1022", f"0x{0x1650 + function:04x}", "0x060000"),
                       "k10temp" if function == 3 else None)


# --- CPUs ----------------------------------------------------------------

def make_cpus(tree):
    """devices/system/cpu of 128 CPUs: each online one with its topology,
    thermal_throttle counters and cpufreq policy; the offline ones with
    their online file alone, as the kernel leaves them."""
    root = "sys/devices/system/cpu"
    cores = CPU_PACKAGES * CPU_CORES_PER_PACKAGE
    tree.attrs(root, {"online": f"0-{CPUS - CPUS_OFFLINE - 1}"})
    for cpu in range(CPUS):
        folder = f"{root}/cpu{cpu}"
        if cpu >= CPUS - CPUS_OFFLINE:
            tree.attrs(folder, {"online": 0})
            continue
        if cpu != 0:  # cpu0 cannot be taken offline: no online file
            tree.attrs(folder, {"online": 1})
        core = cpu % cores
        package, core_id = divmod(core, CPU_CORES_PER_PACKAGE)
        siblings = f"{core},{core + cores}"
        tree.attrs(f"{folder}/topology", {"physical_package_id": package, "core_id": core_id,
                                          "die_id": 0, "thread_siblings_list": siblings,
                                          "core_cpus_list": siblings})
        # Package 1 runs hot: its cores and the package throttled.
        hot = package == 1
        tree.attrs(f"{folder}/thermal_throttle", {
            "core_throttle_count": core_id * 3 if hot else 0,
            "core_throttle_max_time_ms": 250 if hot else 0,
            "core_throttle_total_time_ms": core_id * 750 if hot else 0,
            "package_throttle_count": 420 if hot else 0,
            "package_throttle_max_time_ms": 1500 if hot else 0,
            "package_throttle_total_time_ms": 630000 if hot else 0,
        })
        policy = f"{root}/cpufreq/policy{cpu}"
        tree.attrs(policy, {"scaling_cur_freq": 1500000 + (cpu % 16) * 100000,
                            "cpuinfo_min_freq": 1500000, "cpuinfo_max_freq": 3700000,
                            "scaling_min_freq": 1500000, "scaling_max_freq": 3700000,
                            "scaling_governor": "schedutil", "scaling_driver": "acpi-cpufreq",
                            "affected_cpus": cpu, "related_cpus": cpu})
        tree.link(f"{folder}/cpufreq", policy)


def make_hwmon(tree):
    kinds = [
        ("coretemp", coretemp_sensors),
        ("nct6775", nct6775_sensors),
        ("amdgpu", amdgpu_sensors),
        ("nvme", nvme_sensors),
    ]
    per_kind = HWMON_CHIPS // len(kinds)
    index = 0
    for kind, sensors in kinds:
        for n in range(per_kind):
            if kind == "coretemp":
                parent = f"sys/devices/platform/coretemp.{n}"
                make_platform_device(tree, parent, "coretemp")
            elif kind == "nct6775":
                parent = f"sys/devices/platform/nct6775.{0x290 + n * 0x10}"
                make_platform_device(tree, parent, "nct6775")
            elif kind == "amdgpu":
                parent = drm_pci(n)[0]  # the GPU's own PCI device
            else:
                parent = f"{nvme_pci(n)[0]}/nvme/nvme{n}"  # below the controller
            make_hwmon_chip(tree, index, parent, kind, sensors(index))
            index += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", help="where to write sys/ and proc/")
    args = parser.parse_args()
    for sub in ("sys", "proc"):
        if os.path.lexists(os.path.join(args.dir, sub)):
            sys.exit(f"{os.path.join(args.dir, sub)} already exists")
    os.makedirs(args.dir, exist_ok=True)
    tree = Tree(args.dir)
    for subsystem in ("hwmon", "thermal", "power_supply", "powercap", "nvme", "drm", "dmi",
                      "watchdog", "block"):
        tree.mkdir(f"sys/class/{subsystem}")
    tree.mkdir("sys/bus/platform")
    tree.mkdir("sys/bus/pci/devices")
    tree.mkdir("sys/block")
    # DRM and NVMe first: amdgpu and nvme chips sit below their devices.
    make_drm(tree)
    make_nvme(tree)
    make_hwmon(tree)
    make_thermal(tree)
    make_power_supplies(tree)
    make_rapl(tree)
    make_edac(tree)
    make_md(tree)
    make_dmi(tree)
    make_watchdogs(tree)
    make_pcie(tree)
    make_cpus(tree)
    print(f"{args.dir}: {tree.files} files")


if __name__ == "__main__":
    main()
