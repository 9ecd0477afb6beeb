"""Runs the guest once: QEMU with every emulated device, the console watched
for the scenario's requests ("@@qmp ..."), each wait bounded."""

import os
import subprocess
import tarfile
import time
from dataclasses import dataclass, field

from .qmp import Qmp, QmpError
from .smbios import MEMORY_DEVICES, memory_device_record

# Texts with quotes, a backslash, commas (doubled for QEMU's option syntax)
# and non-ASCII letters: the DMI collector must carry them as the kernel does.
SMBIOS = [
    'type=0,vendor=Quill "BIOS" Co,,Ltd,version=1.2\\3,date=01/02/2026',
    "type=1,manufacturer=Qüill Systems,product=VM Stage \"One\",version=v1,,2,"
    "serial=SYS\\0001,uuid=12345678-1234-5678-9abc-def012345678,sku=SKU-1,family=Stage Family",
    "type=2,manufacturer=Board Maker,product=Board\\Name,version=rev A,serial=BRD-77,asset=ASSET-B",
    "type=3,manufacturer=Chassis Inc,version=C1,serial=CH-5,asset=ASSET-C",
]
NVME_SERIALS = {"nvme0": "QMNVME0001", "nvme1": "QMNVME0002"}
# nvme0 has a namespace, so that the guest's reads show in its health log.
NVME_NAMESPACE = {"ident": "nvme0", "bytes": 4 << 20}
# The root port nvme1 sits behind offers less than QEMU's default (16 GT/s,
# 32 lanes); its link trains to what the controller below it offers, one
# lane at 2.5 GT/s, so the port's link runs below its maximum.
NARROW_PORT = {"ident": "nvme1", "x-speed": "8", "x-width": "4"}
RAID_DISKS = "abcdefghij"  # disk-a .. disk-j, serials md-a .. md-j
DISK_BYTES = 24 << 20
KVM_BOOT_BOUND = 10.0  # seconds from start to the guest's first line under KVM
QUIET_BOUND = 300.0  # seconds the guest may go without a "@@" line


@dataclass
class GuestResult:
    accel: str
    boot_seconds: float | None  # guest uptime when init started
    wall_seconds: float
    exit_code: int | None
    results_dir: str
    problems: list = field(default_factory=list)
    phases: dict = field(default_factory=dict)


class Guest:
    def __init__(self, kernel, initrd, acpi_table, work_dir, total_bound):
        self.kernel, self.initrd, self.acpi_table = kernel, initrd, acpi_table
        self.work_dir = work_dir
        self.total_bound = total_bound
        self.console_path = os.path.join(work_dir, "console.log")
        self.qmp_path = os.path.join(work_dir, "qmp.sock")
        self.results_image = os.path.join(work_dir, "results.img")

    def _prepare_disks(self):
        for letter in RAID_DISKS:
            path = os.path.join(self.work_dir, f"disk-{letter}.img")
            with open(path, "wb") as f:
                f.truncate(DISK_BYTES)
        with open(self.results_image, "wb") as f:
            f.truncate(256 << 20)
        with open(self._namespace_image(), "wb") as f:
            f.truncate(NVME_NAMESPACE["bytes"])
        for n, device in enumerate(MEMORY_DEVICES):
            with open(self._memory_record(n), "wb") as f:
                f.write(memory_device_record(device))

    def _namespace_image(self):
        return os.path.join(self.work_dir, f"{NVME_NAMESPACE['ident']}-namespace.img")

    def _memory_record(self, n):
        return os.path.join(self.work_dir, f"smbios-17-{n}.bin")

    def _command(self, accel):
        cmd = [
            "qemu-system-x86_64", "-machine", "q35", "-accel", accel,
            "-cpu", "host" if accel == "kvm" else "max", "-smp", "2", "-m", "1024",
            "-display", "none", "-monitor", "none", "-no-reboot",
            "-chardev", f"file,id=con,path={self.console_path}", "-serial", "chardev:con",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            "-kernel", self.kernel, "-initrd", self.initrd,
            "-append", "console=ttyS0 quiet panic=-1",
            "-acpitable", f"file={self.acpi_table}",
            "-device", "i6300esb", "-watchdog-action", "none",
        ]
        for table in SMBIOS:
            cmd += ["-smbios", table]
        # One file per record: QEMU counts each file as one structure, and
        # records of type 17 given this way replace the one it would make.
        for n in range(len(MEMORY_DEVICES)):
            cmd += ["-smbios", f"file={self._memory_record(n)}"]
        slot = 1
        for ident, serial in NVME_SERIALS.items():
            link = ""
            if ident == NARROW_PORT["ident"]:
                link = f",x-speed={NARROW_PORT['x-speed']},x-width={NARROW_PORT['x-width']}"
            namespace = ""
            if ident == NVME_NAMESPACE["ident"]:
                cmd += ["-drive", f"if=none,id=drive-{ident},file={self._namespace_image()},"
                        "format=raw"]
                namespace = f",drive=drive-{ident}"
            cmd += ["-device", f"pcie-root-port,id=rp{slot},chassis={slot},slot={slot}{link}",
                    "-device", f"nvme,id={ident},serial={serial},bus=rp{slot}{namespace}"]
            slot += 1
        for letter in RAID_DISKS:
            path = os.path.join(self.work_dir, f"disk-{letter}.img")
            cmd += ["-device", f"pcie-root-port,id=rp{slot},chassis={slot},slot={slot}",
                    "-drive", f"if=none,id=drive-{letter},file={path},format=raw",
                    "-device", f"virtio-blk-pci,id=disk-{letter},drive=drive-{letter},"
                    f"serial=md-{letter},bus=rp{slot}"]
            slot += 1
        cmd += ["-drive", f"if=none,id=drive-results,file={self.results_image},format=raw",
                "-device", "virtio-blk-pci,drive=drive-results,serial=results"]
        return cmd

    def run(self, accel):
        """Boots once with `accel`; returns a GuestResult, or None when KVM
        did not bring the guest to its first line within the bound."""
        self._prepare_disks()
        for path in (self.console_path, self.qmp_path):
            if os.path.exists(path):
                os.unlink(path)
        start = time.monotonic()
        with open(os.path.join(self.work_dir, "qemu.log"), "wb") as log:
            proc = subprocess.Popen(self._command(accel), stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT)
        result = GuestResult(accel, None, 0.0, None, os.path.join(self.work_dir, "results"))
        qmp = None
        offset = 0
        pending = ""
        last_progress = start
        try:
            while True:
                now = time.monotonic()
                if proc.poll() is not None:
                    break
                if accel == "kvm" and result.boot_seconds is None and now - start > KVM_BOOT_BOUND:
                    return None
                if now - start > self.total_bound:
                    result.problems.append(f"the guest ran past the {self.total_bound:.0f} s bound")
                    break
                if now - last_progress > QUIET_BOUND:
                    result.problems.append(f"the guest printed no progress for {QUIET_BOUND:.0f} s")
                    break
                text, offset = self._read_console(offset)
                pending += text
                *lines, pending = pending.split("\n")
                for line in lines:
                    line = line.strip("\r")
                    if not line.startswith("@@"):
                        continue
                    last_progress = time.monotonic()
                    qmp = self._handle(line, result, qmp, start)
                time.sleep(0.05)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=30)
            if qmp is not None:
                qmp.close()
        result.exit_code = proc.returncode
        result.wall_seconds = time.monotonic() - start
        if "done" not in result.phases:
            result.problems.append("the guest did not finish its scenario")
        self._extract(result)
        return result

    def _read_console(self, offset):
        try:
            with open(self.console_path, "rb") as f:
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            return "", offset
        return data.decode("utf-8", "replace"), offset + len(data)

    def _handle(self, line, result, qmp, start):
        words = line[2:].split()
        if not words:
            return qmp
        what = words[0]
        if what == "boot":
            result.boot_seconds = float(words[1])
            print(f"vm: guest init started at {result.boot_seconds:.1f} s of guest uptime "
                  f"({time.monotonic() - start:.1f} s after QEMU started)", flush=True)
        elif what == "qmp":
            try:
                if qmp is None:
                    qmp = Qmp(self.qmp_path)
                if words[1] == "device_del":
                    qmp.execute("device_del", id=words[2])
                    print(f"vm: asked QEMU to remove {words[2]}", flush=True)
                elif words[1] == "qom-set":
                    qmp.execute("qom-set", path=f"/machine/peripheral/{words[2]}",
                                property=words[3], value=int(words[4]))
                    print(f"vm: set {words[2]}.{words[3]} to {words[4]}", flush=True)
                else:
                    result.problems.append(f"unknown monitor request: {line}")
            except (OSError, QmpError) as error:
                result.problems.append(f"monitor request {line!r} failed: {error}")
        elif what in ("phase", "devices", "serving", "done"):
            key = words[1] if what == "phase" else what
            result.phases[key] = line[2:]
            print(f"vm: {line[2:]}", flush=True)
        elif what in ("note", "error"):
            result.problems.append(line[2:])
            print(f"vm: {line[2:]}", flush=True)
        return qmp

    def _extract(self, result):
        os.makedirs(result.results_dir, exist_ok=True)
        try:
            with tarfile.open(self.results_image, "r:") as archive:
                archive.extractall(result.results_dir)
        except (tarfile.TarError, OSError) as error:
            result.problems.append(f"the results disk holds no readable archive: {error}")
