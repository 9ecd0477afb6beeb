#!/usr/bin/env python3
"""The real-kernel stage: boots the guest once, then compares every page it
scraped with the kernel's own files and tools. Prints one line per check and
a closing line "N passed, N failed, N skipped"; exits 1 on any failure."""

import argparse
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.guest import Guest  # noqa: E402
from harness.report import Report  # noqa: E402
from checks import run_all  # noqa: E402


def kvm_usable():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
    except OSError:
        return False
    os.close(fd)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--acpi-table", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--bound", type=float, default=900.0,
                        help="seconds the whole guest run may take")
    args = parser.parse_args()

    started = time.monotonic()
    guest = Guest(args.kernel, args.initrd, args.acpi_table, args.work_dir, args.bound)
    result = None
    if kvm_usable() and os.environ.get("QUILLMON_VM_ACCEL") != "tcg":
        result = guest.run("kvm")
        if result is None:
            print("vm: /dev/kvm opens but did not boot the guest within 10 s; "
                  "using software emulation (TCG)", flush=True)
    if result is None:
        result = guest.run("tcg")

    report = Report()
    try:
        run_all(result, report)
    except Exception:  # a broken result must still end in the closing line
        report.check("the checks ran to the end", traceback.format_exc().splitlines())
    print(f"vm: guest ran {result.wall_seconds:.1f} s under {result.accel}; "
          f"stage took {time.monotonic() - started:.1f} s")
    print(report.closing_line())
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
