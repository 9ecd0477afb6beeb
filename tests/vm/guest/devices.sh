# Brings up the emulated hardware: drivers, the i2c-stub chips with their
# registers, the MD arrays, and quillmon itself.

# The virtio disk whose serial is $1, as a /dev path.
disk_by_serial() {
  local b
  for b in /sys/block/vd*; do
    [ "$(cat "$b/serial" 2>/dev/null)" = "$1" ] && echo "/dev/${b##*/}" && return 0
  done
  return 1
}

load_drivers() {
  local m
  # libcrc32c asks the crypto API for crc32c, which is not loaded on demand
  # here: load it first.
  for m in virtio_pci virtio_blk nvme i6300esb battery ac fan acpi_power_meter \
           crc32c_generic md-mod raid1 raid456 i2c-dev; do
    modprobe "$m" || note "modprobe $m failed"
  done
  # A software watchdog that never reboots the guest, whoever opens it.
  modprobe softdog soft_noboot=1 || note "modprobe softdog failed"
  modprobe i2c-stub chip_addr=0x2e,0x44,0x48 || note "modprobe i2c-stub failed"
}

# Registers of the three i2c-stub chips, set before their drivers bind so
# that the first reading the driver makes already holds them.
setup_i2c_chips() {
  local bus
  for bus in /sys/bus/i2c/devices/i2c-*; do
    grep -q "SMBus stub" "$bus/name" && break
  done
  bus=${bus##*-}
  # shellcheck disable=SC2034 # read by scenario.sh
  I2C_BUS=$bus
  # lm87 at 0x2e: voltages, temperatures, fans, limits and two alarm bits.
  for pair in 0x20:0xa3 0x21:0x6e 0x22:0xc4 0x23:0xbd 0x24:0xb9 0x25:0x55 \
              0x26:0x2d 0x27:0x1e 0x28:0x60 0x29:0xff 0x2b:0xff 0x2c:0x00 \
              0x37:0x50 0x39:0x46 0x3a:0x00 0x41:0x05 0x42:0x01 0x47:0x50 \
              0x49:0x1f 0x3e:0x02 0x3f:0x04 0x16:0x00; do
    i2cset -y "$bus" 0x2e "${pair%:*}" "${pair#*:}" b || note "i2cset lm87 $pair failed"
  done
  # ltc4215 at 0x44: sense, source and ADIN readings, one fault bit.
  for pair in 0x04:0x40 0x05:0xb0 0x06:0x80 0x03:0x01 0x02:0x00; do
    i2cset -y "$bus" 0x44 "${pair%:*}" "${pair#*:}" b || note "i2cset ltc4215 $pair failed"
  done
  # lm75 at 0x48: 16-bit registers, most significant byte first on the wire
  # (the stub stores SMBus words low byte first): 25.5, 80 and 75 degrees.
  i2cset -y "$bus" 0x48 0x00 0x8019 w && i2cset -y "$bus" 0x48 0x03 0x0050 w &&
    i2cset -y "$bus" 0x48 0x02 0x004b w || note "i2cset lm75 failed"
  for chip in "lm87 0x2e" "ltc4215 0x44" "lm75 0x48"; do
    echo "$chip" >"/sys/bus/i2c/devices/i2c-$bus/new_device" || note "new_device $chip failed"
  done
  modprobe lm87; modprobe ltc4215; modprobe lm75
}

# md0: a raid1 of two members and a spare disk kept aside for the rebuild;
# md1: a raid5 of three members, one of which is hot-removed later; md2: a
# raid5 of three members that grows to four. All are created clean, so
# nothing syncs until the scenario says so.
setup_md_arrays() {
  export MDADM_NO_UDEV=1
  mdadm --create /dev/md0 --run --quiet --assume-clean --level=1 --raid-devices=2 \
    --metadata=1.2 --size=8192 "$(disk_by_serial md-a)" "$(disk_by_serial md-b)" ||
    note "mdadm create md0 failed"
  mdadm --create /dev/md1 --run --quiet --assume-clean --level=5 --raid-devices=3 \
    --metadata=1.2 --size=8192 "$(disk_by_serial md-c)" "$(disk_by_serial md-d)" \
    "$(disk_by_serial md-e)" || note "mdadm create md1 failed"
  mdadm --create /dev/md2 --run --quiet --assume-clean --level=5 --raid-devices=3 \
    --metadata=1.2 --size=8192 "$(disk_by_serial md-g)" "$(disk_by_serial md-h)" \
    "$(disk_by_serial md-i)" || note "mdadm create md2 failed"
}

quillmon_answers() { wget -q -O /dev/null "http://127.0.0.1:$PORT/healthz" 2>/dev/null; }

# quillmon runs pinned to the guest's last CPU, so the CPUs its perf
# collector counts on must be that CPU alone. The NVMe health log is read at
# every scrape, so that each page holds what the controller said then, and
# the memory inventory carries the modules' serial numbers.
start_quillmon() {
  local cpus
  cpus=$(cat /sys/devices/system/cpu/online)
  QUILLMON_CPU=${cpus##*[-,]}
  printf 'port: %s\nlog:\n  log_path: /tmp/quillmon.log\n' "$PORT" >/etc/quillmon.yaml
  ASAN_OPTIONS=detect_leaks=1 taskset -c "$QUILLMON_CPU" /bin/quillmon \
    --config /etc/quillmon.yaml --collector.perf.tracepoint=sched:sched_switch \
    --collector.perf.tracepoint=irq:softirq_entry \
    --collector.nvme_health --collector.nvme_health.interval=0s --collector.memory_device.serial \
    >"$RESULTS/quillmon.stdout" 2>"$RESULTS/quillmon.stderr" &
  QUILLMON_PID=$!
  echo "pid=$QUILLMON_PID cpu=$QUILLMON_CPU" >"$RESULTS/quillmon.proc"
  wait_until 60 quillmon_answers || note "quillmon did not answer within 60 s"
  grep Cpus_allowed_list "/proc/$QUILLMON_PID/status" >>"$RESULTS/quillmon.proc"
}

setup_devices() {
  load_drivers
  setup_i2c_chips
  setup_md_arrays
  echo "@@devices $(uptime_s)"
  start_quillmon
  echo "@@serving $(uptime_s)"
}
