"""The guest's memory slots: SMBIOS Memory Device structures (type 17),
each written to a file that QEMU loads with `-smbios file=`. QEMU's own
records give every slot the same texts and one slot per 16 GiB of guest
memory; these give two filled slots with their own locators, sizes and part
and serial numbers, texts with quotes, a backslash and non-ASCII letters
among them, and an empty slot."""

import struct

# Handles follow the ones QEMU gives its own type 17 records; the physical
# memory array is QEMU's type 16 record.
MEMORY_ARRAY_HANDLE = 0x1000
# Memory Device structure of SMBIOS 2.8: up to the configured voltage.
LENGTH = 0x28
DDR4, UNKNOWN_TYPE = 0x1A, 0x02
DIMM = 0x09
SIZE_EXTENDED = 0x7FFF

MEMORY_DEVICES = [
    {"handle": 0x1100, "locator": "DIMM_A1", "bank_locator": "BANK 0",
     "manufacturer": "Quill Memory", "serial_number": "SN-A-0001", "part_number": "QM-8G-3200",
     "size_mib": 8192, "configured_speed": 3200, "type": DDR4},
    # Sizes of 32 GiB and more do not fit the word field: Extended Size.
    {"handle": 0x1101, "locator": 'DIMM "B1"', "bank_locator": "NODE\\1",
     "manufacturer": "Mémoire Qüill", "serial_number": 'SN\\B"2',
     "part_number": 'QM-32G "X"\\2933', "size_mib": 32768, "configured_speed": 2933,
     "type": DDR4},
    {"handle": 0x1102, "locator": "DIMM_C1", "bank_locator": "BANK 2", "manufacturer": "",
     "serial_number": "", "part_number": "", "size_mib": 0, "configured_speed": 0,
     "type": UNKNOWN_TYPE},
]


def memory_device_record(device):
    """The structure's bytes: the formatted area, then its strings, each
    ended by a NUL, the set ended by another."""
    strings = []

    def string(text):
        if not text:
            return 0
        strings.append(text.encode("utf-8"))
        return len(strings)

    size_mib = device["size_mib"]
    size_word, extended = (size_mib, 0) if size_mib < SIZE_EXTENDED else (SIZE_EXTENDED, size_mib)
    speed = device["configured_speed"]
    area = struct.pack(
        "<BBHHHHHHBBBBBHHBBBBBIHHHH",
        17, LENGTH, device["handle"],
        MEMORY_ARRAY_HANDLE, 0xFFFE,  # no memory error information
        72 if size_mib else 0xFFFF, 64 if size_mib else 0xFFFF,  # total and data width
        size_word, DIMM, 0,
        string(device["locator"]), string(device["bank_locator"]), device["type"],
        0x0080 if size_mib else 0x0004,  # type detail: synchronous, or unknown
        speed,
        string(device["manufacturer"]), string(device["serial_number"]), 0,  # asset tag
        string(device["part_number"]),
        1 if size_mib else 0,  # attributes: the rank
        extended, speed,
        1200 if size_mib else 0, 1200 if size_mib else 0, 1200 if size_mib else 0)
    assert len(area) == LENGTH
    tail = b"".join(s + b"\0" for s in strings) + b"\0"
    # A structure without strings ends in two NULs.
    return area + (tail if strings else b"\0\0")
