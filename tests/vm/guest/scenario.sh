# The scenario, in one guest session: a quiet scrape of every class, the
# tools' own view, a RAID rebuild scraped while it runs, hot removal of an
# NVMe controller and of a RAID member scraped while it happens, and the
# service's stop on SIGTERM.

md_sync_action() { cat /sys/block/md0/md/sync_action 2>/dev/null; }
# Recovering, and past the moment mdstat calls it "resync=DELAYED".
md0_recovering() { [ "$(md_sync_action)" = recover ] && grep -q "recovery = " /proc/mdstat; }
md0_idle() { [ "$(md_sync_action)" = idle ]; }
md2_reshaping() { [ "$(cat /sys/block/md2/md/sync_action)" = reshape ] && grep -q "reshape = " /proc/mdstat; }
md2_idle() { [ "$(cat /sys/block/md2/md/sync_action)" = idle ]; }
nvme1_gone() { [ ! -e /sys/class/nvme/nvme1 ]; }
member_gone() { ! disk_by_serial md-d >/dev/null; }
lm75_gone() { [ ! -e "/sys/bus/i2c/devices/$I2C_BUS-0048" ]; }
md1_degraded() { [ "$(cat /sys/block/md1/md/degraded 2>/dev/null)" = 1 ]; }

nvme0_warns() { [ "$(cat /sys/class/nvme/nvme0/hwmon*/temp1_alarm 2>/dev/null)" = 1 ]; }

quiet_phase() {
  # The controller's SMART log says "temperature above threshold", which
  # the driver's hwmon chip shows as its alarm flag.
  ask_host qom-set nvme0 smart_critical_warning 2
  wait_until 20 nvme0_warns || note "nvme0 temp1_alarm did not turn 1 within 20 s"
  # Reads from nvme0's namespace count in its health log. The health logs
  # nvme-cli reads just before and just after the scrape bracket what the
  # page may say.
  dd if=/dev/nvme0n1 of=/dev/null bs=65536 count=32 2>/dev/null ||
    note "reading /dev/nvme0n1 failed"
  for c in /dev/nvme0 /dev/nvme1; do
    nvme smart-log "$c" -o json >"$RESULTS/smart-log-before-${c##*/}.json" 2>&1
  done
  observed_scrape quiet all
  {
    for md in /dev/md0 /dev/md1; do echo "== $md"; mdadm --detail "$md"; done
  } >"$RESULTS/mdadm-detail.txt" 2>&1
  for c in /dev/nvme0 /dev/nvme1; do
    nvme id-ctrl "$c" -o json >"$RESULTS/id-ctrl-${c##*/}.json" 2>&1
    nvme smart-log "$c" -o json >"$RESULTS/smart-log-${c##*/}.json" 2>&1
  done
  for w in /dev/watchdog[0-9]*; do
    wdctl -O -F "$w" >>"$RESULTS/wdctl.txt" 2>&1
  done
  ls /sys/bus/event_source/devices >"$RESULTS/pmus.txt"
  for e in /sys/firmware/dmi/entries/17-*; do
    [ -e "$e/raw" ] && cp "$e/raw" "$RESULTS/smbios-${e##*/}.raw"
  done
  for d in /sys/class/powercap /sys/devices/system/edac/mc /sys/class/drm; do
    if [ -d "$d" ]; then echo "$d: $(ls "$d" | tr '\n' ' ')"; else echo "$d: absent"; fi
  done >"$RESULTS/absent-classes.txt"
  echo "@@phase quiet $(uptime_s)"
}

# The rebuild is throttled so that it lasts for several scrapes; each scrape
# is taken between two snapshots of the array's files.
rebuild_phase() {
  local i=0
  echo 200 >/proc/sys/dev/raid/speed_limit_min
  echo 800 >/proc/sys/dev/raid/speed_limit_max
  mdadm /dev/md0 --fail "$(disk_by_serial md-b)" --remove "$(disk_by_serial md-b)" \
    >/dev/null 2>&1 || note "mdadm fail/remove md-b failed"
  observed_scrape degraded md
  mdadm /dev/md0 --add "$(disk_by_serial md-f)" >/dev/null 2>&1 || note "mdadm add md-f failed"
  wait_until 20 md0_recovering || note "md0 did not start recovering within 20 s"
  while md0_recovering && [ "$i" -lt 30 ]; do
    observed_scrape "rebuild-$i" md
    [ "$i" = 3 ] && mdadm --detail /dev/md0 >"$RESULTS/mdadm-rebuild.txt" 2>&1
    i=$((i + 1))
  done
  echo 200000 >/proc/sys/dev/raid/speed_limit_max
  wait_until 60 md0_idle || note "md0 did not finish recovering within 60 s"
  observed_scrape rebuilt md
  # The member failed out of md0 comes back as its hot spare.
  mdadm --zero-superblock "$(disk_by_serial md-b)" &&
    mdadm /dev/md0 --add "$(disk_by_serial md-b)" >/dev/null 2>&1 ||
    note "mdadm add md-b as a spare failed"
  observed_scrape spare md
  echo "@@phase rebuild $(uptime_s) scrapes=$i"
}

# Scrapes without pause, each answer's status line kept, until the file
# /tmp/stop-hammer appears (bounded to 300 scrapes).
hammer() {
  local n=0
  while [ ! -e /tmp/stop-hammer ] && [ "$n" -lt 300 ]; do
    timeout 30 wget -S -q -O /dev/null "http://127.0.0.1:$PORT/metrics" 2>/tmp/hammer.hdr
    grep -m1 'HTTP/' /tmp/hammer.hdr >>"$RESULTS/hammer.txt" ||
      echo "no answer (wget status $?)" >>"$RESULTS/hammer.txt"
    n=$((n + 1))
  done
}

# md2 grows from three members to four: a reshape, throttled like the
# rebuild and scraped while it runs.
reshape_phase() {
  local i=0
  echo 800 >/proc/sys/dev/raid/speed_limit_max
  mdadm /dev/md2 --add "$(disk_by_serial md-j)" >/dev/null 2>&1 &&
    mdadm --grow /dev/md2 --raid-devices=4 >"$RESULTS/mdadm-grow.txt" 2>&1 ||
    note "mdadm grow md2 failed"
  wait_until 20 md2_reshaping || note "md2 did not start reshaping within 20 s"
  while md2_reshaping && [ "$i" -lt 10 ]; do
    observed_scrape "reshape-$i" md
    i=$((i + 1))
  done
  echo 200000 >/proc/sys/dev/raid/speed_limit_max
  wait_until 60 md2_idle || note "md2 did not finish reshaping within 60 s"
  observed_scrape reshaped md
  echo "@@phase reshape $(uptime_s) scrapes=$i"
}

# Both removals are asked for at once, after the first scrape of the loop,
# and the lm75 leaves its i2c bus at the same moment, while another process
# scrapes without pause. The loop goes on until the
# kernel has let go of both devices (and for at least eight scrapes, so the
# other process scrapes through the removal), and writes to md1 so that MD
# notices its member is gone.
removal_phase() {
  local i=0 md1=/dev/md1 hammer_pid
  observed_scrape before-removal all
  hammer &
  hammer_pid=$!
  while [ "$i" -lt 40 ]; do
    if [ "$i" = 1 ]; then
      ask_host device_del nvme1
      ask_host device_del disk-d
      echo 0x48 >"/sys/bus/i2c/devices/i2c-$I2C_BUS/delete_device" || note "delete_device lm75 failed"
    fi
    member_gone && dd if=/dev/zero of="$md1" bs=4096 count=8 conv=fsync 2>/dev/null
    observed_scrape "removal-$i" removal
    i=$((i + 1))
    [ "$i" -ge 8 ] && nvme1_gone && member_gone && md1_degraded && lm75_gone && break
  done
  touch /tmp/stop-hammer
  wait "$hammer_pid"
  nvme1_gone || note "nvme1 still present after $i scrapes"
  member_gone || note "RAID member md-d still present after $i scrapes"
  md1_degraded || note "md1 not degraded after $i scrapes"
  lm75_gone || note "lm75 still on its bus after $i scrapes"
  observed_scrape removed all
  echo "@@phase removal $(uptime_s) scrapes=$i"
}

stop_phase() {
  local status
  kill -TERM "$QUILLMON_PID"
  # A service that overruns its one-second deadline tenfold is killed, so
  # the wait is bounded; the status then says 137.
  ( sleep 10; kill -KILL "$QUILLMON_PID" 2>/dev/null ) &
  wait "$QUILLMON_PID"
  status=$?
  echo "exit_status=$status" >"$RESULTS/stop.txt"
  cp /tmp/quillmon.log "$RESULTS/quillmon.log" 2>/dev/null
  echo "@@phase stop $(uptime_s)"
}

run_scenario() {
  quiet_phase
  rebuild_phase
  reshape_phase
  removal_phase
  stop_phase
}

hand_over_results() {
  local disk
  disk=$(disk_by_serial results) || { echo "@@error no results disk"; return; }
  tar cf "$disk" -C "$RESULTS" . && sync
}
