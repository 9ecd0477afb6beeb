"""The memory inventory: node_memory_device_info and
node_memory_device_size_bytes against the kernel's raw SMBIOS records
(/sys/firmware/dmi/entries/17-*/raw, copied by the guest) and against the
records QEMU was given."""

import glob
import os
import struct

from harness.smbios import MEMORY_DEVICES

from .compare import compare, key, page_map

# The Memory Device Type and Form Factor names of the SMBIOS reference, by
# code, for the codes the stage's records use.
TYPES = {0x02: "Unknown", 0x1A: "DDR4"}
FORM_FACTORS = {0x09: "DIMM"}


def parse_record(raw):
    """The labels and size of one type 17 structure (SMBIOS 2.8 layout:
    the stage's records, and QEMU's, reach the configured voltage)."""
    length = raw[1]
    strings = raw[length:].split(b"\0")

    def text(offset):
        number = raw[offset] if offset < length else 0
        if number == 0 or number > len(strings):
            return ""
        return strings[number - 1].decode("utf-8", "replace").strip()

    handle, = struct.unpack_from("<H", raw, 0x02)
    size, = struct.unpack_from("<H", raw, 0x0C)
    if size == 0x7FFF:
        size_bytes = (struct.unpack_from("<I", raw, 0x1C)[0] & 0x7FFFFFFF) << 20
    elif size == 0xFFFF:
        size_bytes = None
    else:
        size_bytes = (size & 0x7FFF) << (10 if size & 0x8000 else 20)
    speed = struct.unpack_from("<H", raw, 0x20)[0] if length >= 0x22 else 0
    labels = {"handle": f"0x{handle:04X}", "locator": text(0x10), "bank_locator": text(0x11),
              "type": TYPES.get(raw[0x12], f"0x{raw[0x12]:02X}"),
              "form_factor": FORM_FACTORS.get(raw[0x0E], f"0x{raw[0x0E]:02X}"),
              "manufacturer": text(0x17), "serial_number": text(0x18),
              "part_number": text(0x1A), "configured_speed": str(speed) if speed else ""}
    return labels, size_bytes


def expected(records):
    out = {}
    for raw in records:
        labels, size_bytes = parse_record(raw)
        out[key("node_memory_device_info", **labels)] = 1.0
        if size_bytes is not None:
            slot = {k: labels[k] for k in ("handle", "locator", "bank_locator")}
            out[key("node_memory_device_size_bytes", **slot)] = float(size_bytes)
    return out


def check(report, page, results):
    records = []
    for path in sorted(glob.glob(os.path.join(results.dir, "smbios-17-*.raw"))):
        with open(path, "rb") as f:
            records.append(f.read())
    if not records:
        report.check("memory inventory: the guest's kernel lists memory device records",
                     ["no /sys/firmware/dmi/entries/17-*/raw came back"])
        return
    served = page_map(page, ("node_memory_device_",))
    want = expected(records)
    report.check(f"memory inventory: {len(records)} slots equal the kernel's raw SMBIOS records",
                 compare(served, want, want))

    problems = []
    for device in MEMORY_DEVICES:
        handle = f"0x{device['handle']:04X}"
        info = [labels for labels, _ in page.family("node_memory_device_info")
                if labels.get("handle") == handle]
        if not info:
            problems.append(f"{handle}: no node_memory_device_info")
            continue
        for label in ("locator", "bank_locator", "manufacturer", "serial_number", "part_number"):
            if info[0].get(label) != device[label]:
                problems.append(f"{handle} {label}: QEMU was given {device[label]!r}, the page "
                                f"says {info[0].get(label)!r}")
        sizes = [v for labels, v in page.family("node_memory_device_size_bytes")
                 if labels.get("handle") == handle]
        if sizes != [float(device["size_mib"] << 20)]:
            problems.append(f"{handle}: size {device['size_mib']} MiB given, the page says "
                            f"{sizes} bytes")
    report.check(f"memory inventory: the {len(MEMORY_DEVICES)} slots QEMU was given reach the "
                 "page, texts intact", problems)
