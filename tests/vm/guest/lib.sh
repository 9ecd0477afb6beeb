# Helpers of the guest scenario: snapshots of the kernel's files, scrapes,
# bounded waits and the request channel to the host.

RESULTS=/results
PORT=9124
mkdir -p "$RESULTS"

uptime_s() { cut -d' ' -f1 /proc/uptime; }

# Writes "path<TAB>content" for each file named, the file's lines joined by
# the byte 0x1e, or "path<TAB>!" when it cannot be read. The shell's own
# read keeps this free of forks: a snapshot of hundreds of files stays cheap
# under software emulation. The shell cannot tell a failed read from an
# empty file, so a file that gave no line is read once more by cat, whose
# status can.
RS=$(printf '\036')
snap_files() {
  local f line text lines
  for f in "$@"; do
    [ -f "$f" ] || continue
    text=
    lines=0
    if { while IFS= read -r line || [ -n "$line" ]; do
           text="$text$line$RS"
           lines=$((lines + 1))
         done; } <"$f" 2>/dev/null &&
       { [ "$lines" -gt 0 ] || cat "$f" >/dev/null 2>&1; }; then
      printf '%s\t%s\n' "$f" "${text%"$RS"}"
    else
      printf '%s\t!\n' "$f"
    fi
  done
}

# The files every class check compares with: each class entry's attributes,
# an hwmon chip's device directory (where older drivers keep their files),
# and the MD and perf files. A PCI device's binary files (configuration
# space, ROM, BARs) are never read: a read of a BAR reaches the device.
class_files() {
  local d f
  for d in /sys/class/hwmon/* /sys/class/power_supply/* /sys/class/thermal/* \
           /sys/class/watchdog/* /sys/class/nvme/*; do
    [ -e "$d" ] || continue
    echo "@dir $d $(readlink -f "$d")"
    snap_files "$d"/*
  done
  for d in /sys/class/hwmon/*; do
    [ -d "$d/device" ] || continue
    echo "@dir $d/device $(readlink -f "$d/device")"
    for f in "$d"/device/*; do
      case ${f##*/} in
        config | rom | vpd | resource*) ;;
        *) snap_files "$f" ;;
      esac
    done
  done
  for d in /sys/class/thermal/cooling_device*; do
    [ -e "$d" ] && snap_files "$d"/stats/total_trans "$d"/stats/time_in_state_ms
  done
  snap_files /sys/class/dmi/id/*
  pci_files
  md_files
  snap_files /sys/devices/system/cpu/online /sys/devices/system/cpu/possible
}

# Each PCI function's identity, link and AER files, its driver and the
# devices of the classes that name it; the slots' addresses. Nothing else
# of a function is read: its binary files reach the device.
pci_files() {
  local d n
  for d in /sys/bus/pci/devices/*; do
    [ -e "$d/driver" ] && echo "@dir $d/driver $(readlink -f "$d/driver")"
    for n in "$d"/nvme/* "$d"/net/* "$d"/drm/* "$d"/infiniband/*; do
      [ -e "$n" ] && echo "@dir $n $(readlink -f "$n")"
    done
    snap_files "$d"/class "$d"/vendor "$d"/device "$d"/subsystem_vendor "$d"/subsystem_device \
      "$d"/current_link_speed "$d"/max_link_speed "$d"/current_link_width "$d"/max_link_width \
      "$d"/aer_dev_correctable "$d"/aer_dev_nonfatal "$d"/aer_dev_fatal \
      "$d"/aer_rootport_total_err_cor "$d"/aer_rootport_total_err_nonfatal \
      "$d"/aer_rootport_total_err_fatal
  done
  snap_files /sys/bus/pci/slots/*/address
}

md_files() {
  local d
  snap_files /proc/mdstat
  for d in /sys/block/md*/md; do
    [ -d "$d" ] || continue
    snap_files "$d"/* "$d"/dev-*/state "$d"/dev-*/errors
  done
}

# What a hot removal changes, cheap enough to snapshot around every scrape:
# the NVMe controllers, which hwmon chips stand for which device, the arrays.
removal_files() {
  local d
  for d in /sys/class/nvme/*; do
    [ -e "$d" ] && snap_files "$d"/firmware_rev "$d"/model "$d"/serial "$d"/state
  done
  for d in /sys/class/hwmon/*; do
    [ -e "$d/device" ] && echo "@dir $d/device $(readlink -f "$d/device")"
  done
  md_files
}

# snapshot NAME KIND: KIND is "all" (class_files), "md" (md_files) or
# "removal" (removal_files).
snapshot() {
  {
    echo "@uptime $(uptime_s)"
    case $2 in
      md) md_files ;;
      removal) removal_files ;;
      *) class_files ;;
    esac
  } >"$RESULTS/$1.snap"
}

# scrape NAME: fetches /metrics into NAME.prom and its response headers into
# NAME.hdr; the scrape's start and end go into NAME.time.
scrape() {
  local start
  start=$(uptime_s)
  timeout 60 wget -S -q -O "$RESULTS/$1.prom" "http://127.0.0.1:$PORT/metrics" \
    2>"$RESULTS/$1.hdr"
  echo "wget_status=$? start=$start end=$(uptime_s)" >"$RESULTS/$1.time"
}

# A scrape between two snapshots: the page must lie between them.
observed_scrape() {
  snapshot "$1.before" "$2"
  scrape "$1"
  snapshot "$1.after" "$2"
}

# wait_until SECONDS COMMAND...: polls COMMAND every 0.2 s; false when the
# bound passes first.
wait_until() {
  local bound=$(( $1 * 5 )) i=0
  shift
  while ! "$@"; do
    i=$((i + 1))
    [ "$i" -ge "$bound" ] && return 1
    sleep 0.2
  done
}

# Asks the host to send a command to QEMU's monitor.
ask_host() { echo "@@qmp $*"; }

note() { echo "$*" >>"$RESULTS/notes.txt"; echo "@@note $*"; }
