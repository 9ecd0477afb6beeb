#!/usr/bin/env bash
# The Debian package and its systemd unit, checked the way an operator would:
#
#   package_test.sh build-deb      cpack of the build tree into $WORK_DIR/deb
#   package_test.sh lintian        no errors, every warning overridden
#   package_test.sh install-purge  dpkg into a throwaway root: files, conffile,
#                                  enable links after install, remove, purge
#   package_test.sh maintainer-scripts
#                                  what the scripts ask of a running systemd
#   package_test.sh unit-analysis  systemd-analyze verify and security
#   package_test.sh hardened-run   the binary under the unit's restrictions,
#                                  scraped over a generated hardware tree
#
# Environment (set by CTest): SOURCE_DIR, BUILD_DIR, WORK_DIR, QUILLMON_BINARY,
# SANDBOX_EXEC (empty without libseccomp), QUILLMON_SANITIZED (1 for a
# sanitizer build). Exit status 77 means skipped.
set -euo pipefail

readonly SKIP=77
readonly UNIT="$SOURCE_DIR/packaging/quillmon.service"
readonly SOCKET_UNIT="$SOURCE_DIR/packaging/quillmon.socket"
# The example drop-in that turns on the NVMe health collector.
readonly NVME_DROP_IN="$SOURCE_DIR/packaging/nvme-health.conf"
# The example drop-in that lets scrapers on other hosts through.
readonly REMOTE_DROP_IN="$SOURCE_DIR/packaging/remote-scrape.conf"
readonly DEB_DIR="$WORK_DIR/deb"
# The most exposure `systemd-analyze security` may rate the unit at.
readonly MAX_EXPOSURE=2.0
# ... and with the NVMe health drop-in, which adds CAP_SYS_ADMIN and the host's
# /dev behind a device policy.
readonly MAX_NVME_EXPOSURE=2.0

# Removed at exit: temporary directories, the service started by the
# hardened run, and the cgroups it ran in.
temporary=()
service_pid=""
cgroups=()
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  ((${#cgroups[@]} == 0)) || rmdir "${cgroups[@]}" 2>/dev/null || true
  rm -rf "${temporary[@]}"
}
trap cleanup EXIT

skip() {
  echo "SKIPPED: $*"
  exit "$SKIP"
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
}
need_root() {
  [[ $(id -u) -eq 0 ]] || skip "needs root"
}

the_deb() {
  local debs=("$DEB_DIR"/quillmon_*.deb)
  [[ -f ${debs[0]} ]] || fail "no package in $DEB_DIR: the build-deb step did not run"
  echo "${debs[0]}"
}

build_deb() {
  need dpkg-deb dpkg-shlibdeps cpack
  rm -rf "$DEB_DIR"
  mkdir -p "$DEB_DIR"
  (cd "$BUILD_DIR" && cpack --config CPackConfig.cmake -B "$DEB_DIR") ||
    fail "cpack could not build the package"
  local deb
  deb=$(the_deb)
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  # OpenSSL is loaded when TLS or basic auth is configured, not linked.
  dpkg-deb --field "$deb" Depends | grep -qw libssl3 || fail "the package does not depend on libssl3"
}

run_lintian() {
  need lintian
  local deb output
  deb=$(the_deb)
  # Every hint, overridden ones too, so the log shows what the overrides hide.
  output=$(lintian --no-cfg --display-level '>=warning' --show-overrides "$deb" 2>&1) || true
  echo "$output"
  if grep -E '^E: ' <<<"$output"; then fail "lintian reports errors"; fi
  if grep -E '^W: ' <<<"$output"; then fail "lintian reports warnings without an override"; fi
  # An override that no longer matches anything is a stale excuse.
  if grep -E 'unused-override' <<<"$output"; then fail "an override matches nothing"; fi
  # Each override carries its reason on the comment line above it.
  local previous=""
  while IFS= read -r line; do
    if [[ -n $line && $line != \#* && $previous != \#* ]]; then
      fail "override without a justifying comment: $line"
    fi
    previous=$line
  done <"$SOURCE_DIR/packaging/lintian-overrides"
}

# A dpkg database in an empty directory, enough for dpkg --root.
make_root() {
  local root=$1
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
  : >"$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
}

# dpkg in the throwaway root, maintainer scripts run outside a chroot with
# DPKG_ROOT set (the root holds no shell); the host's libc is not in its
# database, so dependencies are not checked.
root_dpkg() {
  local root=$1
  shift
  dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends "$@"
}

expect_exists() { [[ -e $1 || -L $1 ]] || fail "$2: $1 is missing"; }
expect_absent() { [[ ! -e $1 && ! -L $1 ]] || fail "$2: $1 is still there"; }

install_purge() {
  need dpkg deb-systemd-helper systemctl
  need_root
  local deb root wants
  deb=$(the_deb)
  root=$(mktemp -d "$WORK_DIR/root.XXXXXX")
  temporary+=("$root")
  make_root "$root"
  wants="$root/etc/systemd/system/multi-user.target.wants/quillmon.service"

  root_dpkg "$root" --install "$deb" || fail "dpkg --install failed"
  local expected_files=(
    /usr/bin/quillmon
    /usr/lib/systemd/system/quillmon.service
    /usr/lib/systemd/system/quillmon.socket
    /etc/marlo-exporter/quillmon.yaml
    /etc/default/quillmon
    /usr/share/bash-completion/completions/quillmon
    /usr/share/man/man1/quillmon.1.gz
    /usr/share/doc/quillmon/copyright
    /usr/share/doc/quillmon/changelog.Debian.gz
    /usr/share/doc/quillmon/examples/nvme-health.conf
    /usr/share/doc/quillmon/examples/remote-scrape.conf
    /usr/share/lintian/overrides/quillmon
  )
  local listed
  listed=$(root_dpkg "$root" --listfiles quillmon)
  for f in "${expected_files[@]}"; do
    grep -qx "$f" <<<"$listed" || fail "dpkg does not list $f"
    expect_exists "$root$f" "after install"
  done
  # Nothing but directories and these files.
  local extra
  extra=$(while read -r f; do [[ -d $root$f ]] || echo "$f"; done <<<"$listed" |
    grep -vxF -f <(printf '%s\n' "${expected_files[@]}") || true)
  [[ -z $extra ]] || fail "unexpected files in the package: $extra"
  file -b "$root/usr/bin/quillmon" | grep -q ', stripped' || fail "the binary is not stripped"
  gzip -t "$root/usr/share/man/man1/quillmon.1.gz" || fail "the man page is not gzip"
  cmp -s <(zcat "$root/usr/share/man/man1/quillmon.1.gz") "$SOURCE_DIR/packaging/quillmon.1" ||
    fail "the packaged man page differs from packaging/quillmon.1"
  local conffile
  for conffile in /etc/marlo-exporter/quillmon.yaml /etc/default/quillmon; do
    grep -qx "$conffile" "$root/var/lib/dpkg/info/quillmon.conffiles" ||
      fail "$conffile is not a conffile"
  done
  # The unit reads its extra options from /etc/default/quillmon, which sets
  # none as shipped, and logs to the journal.
  grep -qx 'ARGS=""' "$root/etc/default/quillmon" || fail "/etc/default/quillmon sets options"
  grep -qx 'EnvironmentFile=-/etc/default/quillmon' "$root/usr/lib/systemd/system/quillmon.service" ||
    fail "the unit does not read /etc/default/quillmon"
  grep -Eqx 'ExecStart=/usr/bin/quillmon .*--log.stderr \$ARGS' \
    "$root/usr/lib/systemd/system/quillmon.service" ||
    fail "the unit's ExecStart= does not log to the journal and end in \$ARGS"
  # The packaged configuration logs at info.
  grep -Eq '^  level: info$' "$root/etc/marlo-exporter/quillmon.yaml" ||
    fail "the packaged configuration does not log at info"
  # The completion is the one the packaged binary writes, and it completes
  # the binary's options.
  cmp -s <("$root/usr/bin/quillmon" --completion-script-bash) \
    "$root/usr/share/bash-completion/completions/quillmon" ||
    fail "the bash completion is not the binary's own --completion-script-bash"
  if command -v bash >/dev/null; then
    local words
    words=$(PATH="$root/usr/bin:$PATH" bash -c 'source "$1"; COMP_WORDS=(quillmon --log.f);
      COMP_CWORD=1; _quillmon_bash_autocomplete; printf "%s\n" "${COMPREPLY[@]}"' - \
      "$root/usr/share/bash-completion/completions/quillmon")
    [[ $words == --log.format ]] || fail "bash completes --log.f to '$words', not --log.format"
  fi

  # postinst enabled the unit: the link points at the packaged unit.
  [[ $(readlink "$wants") == /usr/lib/systemd/system/quillmon.service ]] ||
    fail "after install: multi-user.target.wants/quillmon.service is not the unit's link"

  # An edited conffile survives reinstalling (an upgrade of the same version).
  echo "# edited by the administrator" >>"$root/etc/marlo-exporter/quillmon.yaml"
  root_dpkg "$root" --force-confold --install "$deb" || fail "dpkg reinstall failed"
  grep -q 'edited by the administrator' "$root/etc/marlo-exporter/quillmon.yaml" ||
    fail "reinstalling replaced the edited configuration"
  expect_exists "$wants" "after upgrade"

  # A unit the administrator disabled stays disabled on upgrade.
  systemctl --root="$root" --quiet disable quillmon.service
  expect_absent "$wants" "after disabling"
  root_dpkg "$root" --install "$deb" || fail "dpkg reinstall failed"
  expect_absent "$wants" "after upgrading a disabled unit"
  systemctl --root="$root" --quiet enable quillmon.service

  # What the running service leaves: its log directory (DynamicUser layout).
  mkdir -p "$root/var/log/private/marlo-exporter"
  echo "a log line" >"$root/var/log/private/marlo-exporter/quillmon.log"
  ln -s private/marlo-exporter "$root/var/log/marlo-exporter"

  # Removal keeps the configuration, the enable link and the logs.
  root_dpkg "$root" --remove quillmon || fail "dpkg --remove failed"
  expect_absent "$root/usr/bin/quillmon" "after remove"
  expect_absent "$root/usr/lib/systemd/system/quillmon.service" "after remove"
  expect_exists "$root/etc/marlo-exporter/quillmon.yaml" "after remove"
  expect_exists "$wants" "after remove"
  expect_exists "$root/var/log/private/marlo-exporter/quillmon.log" "after remove"

  # Purge takes the rest away.
  root_dpkg "$root" --purge quillmon || fail "dpkg --purge failed"
  expect_absent "$wants" "after purge"
  expect_absent "$root/etc/marlo-exporter" "after purge"
  expect_absent "$root/var/log/marlo-exporter" "after purge"
  expect_absent "$root/var/log/private/marlo-exporter" "after purge"
  local left
  left=$(find "$root/etc/systemd" "$root/var/lib/systemd" -type l -o -type f 2>/dev/null || true)
  [[ -z $left ]] || fail "after purge, systemd state is left: $left"
  echo "install, reinstall, remove and purge behave"
}

# What each maintainer script asks of systemd on a host where it runs, for
# each way dpkg calls it: "script args|calls, one per line".
readonly SCRIPT_CASES=(
  "postinst configure|deb-systemd-helper unmask quillmon.service
deb-systemd-helper --quiet was-enabled quillmon.service
deb-systemd-helper enable quillmon.service
systemctl --system daemon-reload
deb-systemd-invoke start quillmon.service"
  "postinst configure 0.9.0-1|deb-systemd-helper unmask quillmon.service
deb-systemd-helper --quiet was-enabled quillmon.service
deb-systemd-helper enable quillmon.service
systemctl --system daemon-reload
deb-systemd-invoke restart quillmon.service"
  "prerm remove|deb-systemd-invoke stop quillmon.socket quillmon.service"
  "prerm upgrade 1.1.0-1|"
  "postrm remove|systemctl --system daemon-reload"
  "postrm upgrade 1.1.0-1|"
  "postrm purge|deb-systemd-helper purge quillmon.service
deb-systemd-helper unmask quillmon.service
deb-systemd-helper purge quillmon.socket
deb-systemd-helper unmask quillmon.socket"
)

# The packaged maintainer scripts run as dpkg runs them on a host whose init
# is systemd: a mount namespace with /run/systemd/system present, the
# systemd tools replaced by stubs that write down how they were called, and
# an empty /var/log for the purge to clean.
maintainer_scripts() {
  need_root
  need dpkg-deb unshare
  local deb dir
  deb=$(the_deb)
  dir=$(mktemp -d "$WORK_DIR/scripts.XXXXXX")
  temporary+=("$dir")
  dpkg-deb --control "$deb" "$dir/control"
  mkdir -p "$dir/bin" "$dir/log"
  local tool
  for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$tool" >"$dir/bin/$tool"
    chmod +x "$dir/bin/$tool"
  done
  local case_ script args expected calls i=0
  for case_ in "${SCRIPT_CASES[@]}"; do
    read -r script args <<<"${case_%%|*}"
    expected=${case_#*|}
    i=$((i + 1))
    : >"$dir/log/$i"
    unshare --mount sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system &&
      mount -t tmpfs tmpfs /var/log && PATH="$1:$PATH" CALLS="$2" exec "$3" $4' - \
      "$dir/bin" "$dir/log/$i" "$dir/control/$script" "$args" ||
      fail "$script $args exited with an error"
    calls=$(cat "$dir/log/$i")
    [[ $calls == "$expected" ]] ||
      fail "$script $args called:"$'\n'"${calls:-nothing}"$'\n'"instead of:"$'\n'"${expected:-nothing}"
    echo "$script $args: ${calls//$'\n'/; }"
  done
}

# analyze_with_drop_in ROOT DROP_IN WHAT: puts DROP_IN beside the unit in
# ROOT (its units in usr/lib/systemd/system); the unit must then load
# without a word. Sets the caller's `output` to systemd-analyze security's
# answer and `exposure` to its figure; WHAT names the drop-in in failures.
analyze_with_drop_in() {
  local root=$1 drop_in=$2 what=$3
  local drop_ins="$root/etc/systemd/system/quillmon.service.d"
  mkdir -p "$drop_ins"
  cp "$drop_in" "$drop_ins/"
  output=$(systemd-analyze verify --man=no --root="$root" \
    "$root/usr/lib/systemd/system/quillmon.service" 2>&1) ||
    fail "systemd-analyze verify with $what: $output"
  [[ -z $output ]] || fail "systemd-analyze verify with $what complains: $output"
  output=$(systemd-analyze security --offline=yes --no-pager --root="$root" quillmon.service 2>&1) ||
    fail "systemd-analyze security with $what: $output"
  exposure=$(sed -n 's/.*Overall exposure level for quillmon.service: \([0-9.]*\).*/\1/p' \
    <<<"$output")
}

unit_analysis() {
  need systemd-analyze
  local root
  root=$(mktemp -d "$WORK_DIR/verify.XXXXXX")
  temporary+=("$root")
  # verify resolves ExecStart= and the units it depends on in the root
  # given: the binary where the unit expects it, beside the host's units.
  # (The man page is lintian's to check.)
  local units="$root/usr/lib/systemd/system"
  mkdir -p "$root/usr/bin" "$units"
  cp "$QUILLMON_BINARY" "$root/usr/bin/quillmon"
  cp -a /usr/lib/systemd/system/. "$units/"
  cp "$UNIT" "$units/quillmon.service"
  cp "$SOCKET_UNIT" "$units/quillmon.socket"
  local output unit
  for unit in quillmon.service quillmon.socket; do
    output=$(systemd-analyze verify --man=no --root="$root" "$units/$unit" 2>&1) ||
      fail "systemd-analyze verify $unit: $output"
    [[ -z $output ]] || fail "systemd-analyze verify $unit complains: $output"
  done

  output=$(systemd-analyze security --offline=yes --no-pager \
    --threshold="$(awk -v m=$MAX_EXPOSURE 'BEGIN { print m * 10 }')" "$UNIT" 2>&1) || {
    echo "$output"
    fail "the unit's exposure is above $MAX_EXPOSURE"
  }
  echo "$output"
  local exposure
  exposure=$(sed -n 's/.*Overall exposure level for quillmon.service: \([0-9.]*\).*/\1/p' <<<"$output")
  [[ -n $exposure ]] || fail "no exposure figure in systemd-analyze's answer"
  echo "EXPOSURE: $exposure (at most $MAX_EXPOSURE)"
  awk -v e="$exposure" -v m=$MAX_EXPOSURE 'BEGIN { exit !(e <= m) }' ||
    fail "exposure $exposure is above $MAX_EXPOSURE"

  # The unit with the remote scraping drop-in: it loads cleanly, lets the
  # example's addresses through beside localhost, keeps every other address
  # denied and the rating.
  local drop_ins="$root/etc/systemd/system/quillmon.service.d"
  local with_remote
  analyze_with_drop_in "$root" "$REMOTE_DROP_IN" "the remote scraping drop-in"
  with_remote=$exposure
  echo "EXPOSURE WITH THE REMOTE SCRAPING DROP-IN: $with_remote (at most $MAX_EXPOSURE)"
  grep -q 'IPAddressDeny=.*allow list with non-localhost entries' <<<"$output" ||
    fail "the remote scraping drop-in does not keep an allow list of its addresses: $output"
  awk -v e="$with_remote" -v m=$MAX_EXPOSURE 'BEGIN { exit !(e <= m) }' ||
    fail "exposure with the remote scraping drop-in $with_remote is above $MAX_EXPOSURE"
  rm "$drop_ins/$(basename "$REMOTE_DROP_IN")"

  # The unit with the NVMe health drop-in: it still loads cleanly, grants
  # what it says and no more, and stays within its own rating.
  local with_drop_in
  analyze_with_drop_in "$root" "$NVME_DROP_IN" "the NVMe drop-in"
  with_drop_in=$exposure
  [[ -n $with_drop_in ]] || fail "no exposure figure with the NVMe drop-in: $output"
  echo "EXPOSURE WITH THE NVME DROP-IN: $with_drop_in (at most $MAX_NVME_EXPOSURE)"
  grep -q 'CapabilityBoundingSet=~CAP_SYS_ADMIN .*has administrator privileges' <<<"$output" ||
    fail "the NVMe drop-in does not grant CAP_SYS_ADMIN"
  grep -q 'DeviceAllow=.*char-nvme:r' <<<"$output" ||
    fail "the NVMe drop-in does not allow the NVMe devices for reading"
  awk -v e="$with_drop_in" -v m=$MAX_NVME_EXPOSURE 'BEGIN { exit !(e <= m) }' ||
    fail "exposure with the NVMe drop-in $with_drop_in is above $MAX_NVME_EXPOSURE"
}

# The values of a unit setting, all of its lines joined.
unit_values() {
  sed -n "s/^$1=//p" "$UNIT" | tr '\n' ' '
}

# The system calls of a SystemCallFilter= list, groups expanded.
expand_items() {
  local item
  for item in "$@"; do
    if [[ $item == @* ]]; then
      local members
      mapfile -t members < <(systemd-analyze syscall-filter "$item" | sed -n 's/^    \([^#]\)/\1/p')
      expand_items "${members[@]}"
    else
      echo "$item"
    fi
  done
}

# The unit's SystemCallFilter= as one list of allowed calls: systemd adds
# @default to an allow-list, then takes the ~ lists away, and takes away
# what ProtectClock= (@clock), ProtectKernelModules= (@module),
# PrivateDevices= (@raw-io), ProtectKernelLogs= (syslog) and
# ProtectHostname= (sethostname, setdomainname) forbid.
allowed_syscalls() {
  local allow=() deny=(@clock @module @raw-io syslog sethostname setdomainname)
  while read -r line; do
    [[ -z $line ]] && continue
    if [[ $line == \~* ]]; then
      read -r -a items <<<"${line#\~}"
      deny+=("${items[@]}")
    else
      read -r -a items <<<"$line"
      allow+=("${items[@]}")
    fi
  done < <(sed -n 's/^SystemCallFilter=//p' "$UNIT")
  comm -23 <(expand_items @default "${allow[@]}" | sort -u) \
    <(expand_items "${deny[@]}" | sort -u)
}

errno_number() {
  python3 -c "import errno, sys; print(getattr(errno, sys.argv[1]))" "$1"
}

# The directory of a new cgroup v1 group of `controller` below this
# process's own (the caller removes it); empty where the controller is not
# mounted or the group cannot be made.
new_v1_group() {
  local controller=$1 relative
  relative=$(sed -n "s/^[0-9]*:$controller:\(.*\)/\1/p" /proc/self/cgroup)
  [[ -n $relative && -d /sys/fs/cgroup/$controller ]] || return 0
  local group="/sys/fs/cgroup/$controller${relative%/}/quillmon-test.$$"
  mkdir "$group" 2>/dev/null || return 0
  echo "$group"
}

hardened_run() {
  need_root
  need unshare setpriv systemd-analyze curl python3
  [[ -n ${SANDBOX_EXEC:-} && -x ${SANDBOX_EXEC:-} ]] || skip "sandbox_exec needs libseccomp"
  # The unit's private /tmp hides a build tree that lives below /tmp.
  [[ $SANDBOX_EXEC != /tmp/* ]] || skip "the build tree is below /tmp, which PrivateTmp hides"
  local dir
  dir=$(mktemp -d "$WORK_DIR/run.XXXXXX")
  temporary+=("$dir")
  chmod 755 "$dir"

  # The hardware: the large generated tree, which feeds every collector, with
  # the DMI serial numbers root-only as the kernel makes them.
  python3 "$SOURCE_DIR/bench/make_large_tree.py" "$dir/tree" >/dev/null
  local serials=(product_serial product_uuid board_serial chassis_serial)
  for f in "${serials[@]}"; do chmod 0400 "$dir/tree/sys/devices/virtual/dmi/id/$f"; done

  # What DynamicUser= gives: an unused user and its own log directory.
  local uid=61934
  mkdir -p "$dir/log"
  chown "$uid:$uid" "$dir/log"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$dir/quillmon.yaml" <<EOF
log:
  level: info
  log_path: $dir/log/quillmon.log
address: 127.0.0.1
port: $port
EOF
  allowed_syscalls >"$dir/syscalls"

  local caps families errno_value
  caps=$(unit_values CapabilityBoundingSet | tr 'A-Z' 'a-z' | sed 's/cap_/+/g; s/ *$//; s/ /,/g')
  families=$(unit_values RestrictAddressFamilies | sed 's/ *$//; s/ /,/g')
  errno_value=$(errno_number "$(unit_values SystemCallErrorNumber | tr -d ' ')")
  local limit_nofile
  limit_nofile=$(unit_values LimitNOFILE | tr -d ' ')

  # The mount namespace: the tree over /sys and read-only (ProtectKernelTunables),
  # a /proc of its own with other processes hidden (ProtectProc=invisible) and
  # the tree's mdstat, tracefs read-only, / read-only but the log directory
  # (ProtectSystem=strict), a private /tmp and /dev (PrivateTmp, PrivateDevices),
  # no /home or /root (ProtectHome). Then the unit's user, capabilities,
  # no_new_privs, umask, file limit and system call filter.
  # TasksMax= and MemoryMax= as the limits of cgroup v1 groups the service
  # joins, where this host lets the test make them.
  local tasks_max memory_max pids_group memory_group="" join=""
  tasks_max=$(unit_values TasksMax | tr -d ' ')
  memory_max=$(numfmt --from=iec "$(unit_values MemoryMax | tr -d ' ')")
  pids_group=$(new_v1_group pids)
  [[ -z $pids_group ]] || cgroups+=("$pids_group")
  if [[ ${QUILLMON_SANITIZED:-0} == 1 ]]; then
    echo "MemoryMax= not applied: a sanitizer build needs several times the memory"
  else
    memory_group=$(new_v1_group memory)
    [[ -z $memory_group ]] || cgroups+=("$memory_group")
  fi
  if [[ -n $pids_group ]]; then
    echo "$tasks_max" >"$pids_group/pids.max"
    join="echo \$\$ >$pids_group/cgroup.procs"
  else
    echo "TasksMax= not applied: no cgroup v1 pids group can be made here"
  fi
  if [[ -n $memory_group ]]; then
    echo "$memory_max" >"$memory_group/memory.limit_in_bytes"
    join+="; echo \$\$ >$memory_group/cgroup.procs"
  fi

  cat >"$dir/sandbox.sh" <<EOF
set -eu
$join
mount --make-rprivate /
mount --rbind "$dir/tree/sys" /sys
mount -o remount,bind,ro /sys
mkdir -p "$dir/tracing" "$dir/proc/.real"
mount -t tracefs -o ro nodev "$dir/tracing"
mount -t proc -o hidepid=invisible proc "$dir/proc/.real"
for entry in "$dir"/proc/.real/*; do
  name=\${entry##*/}
  case \$name in
    [0-9]* | kmsg | mdstat) ;;
    *) ln -s ".real/\$name" "$dir/proc/\$name" ;;
  esac
done
ln -s ".real/\$\$" "$dir/proc/\$\$"
cp "$dir/tree/proc/mdstat" "$dir/proc/mdstat"
mount --rbind "$dir/proc" /proc
mount --bind "$dir/log" "$dir/log"
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p "$dir/hostdev"
mount --bind /dev "$dir/hostdev"
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero full random urandom; do
  touch /dev/\$node
  mount --bind "$dir/hostdev/\$node" /dev/\$node
done
umount "$dir/hostdev"
for home in /home /root; do
  [ -d \$home ] && mount -t tmpfs -o ro,mode=755 tmpfs \$home
done
mount -o remount,bind,ro /
umask 0077
# LimitNOFILE=, or as near as this host lets root go.
ulimit -n $limit_nofile 2>/dev/null || ulimit -n "\$(ulimit -Hn)"
exec setpriv --reuid=$uid --regid=$uid --clear-groups \
  --inh-caps=-all,$caps --ambient-caps=-all,$caps --bounding-set=-all,$caps \
  --no-new-privs -- \
  "$SANDBOX_EXEC" --syscalls="$dir/syscalls" --errno=$errno_value \
  --address-families=$families --restrict-namespaces --memory-deny-write-execute \
  --lock-personality -- \
  "$QUILLMON_BINARY" --config="$dir/quillmon.yaml" \
  --collector.perf.tracepoint=sched:sched_switch
EOF
  # The sanitizer runtimes of a test build would need ptrace for the leak
  # check at exit, which the filter forbids as it should.
  ASAN_OPTIONS=detect_leaks=0 unshare --mount bash "$dir/sandbox.sh" \
    >"$dir/stdout" 2>"$dir/stderr" &
  local pid=$!
  service_pid=$pid
  local i
  for ((i = 0; i < 200; i++)); do
    grep -q 'Listening and serving' "$dir/stdout" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'Listening and serving' "$dir/stdout" || {
    cat "$dir/stdout" "$dir/stderr"
    kill "$pid" 2>/dev/null || true
    fail "the service did not start under the unit's restrictions"
  }

  local page
  page=$(curl -sS --max-time 30 "http://127.0.0.1:$port/metrics") || {
    kill "$pid" 2>/dev/null || true
    fail "the scrape failed"
  }
  # One series per collector; the DMI serial and the tracepoint show the
  # capabilities at work, the perf counters CAP_PERFMON.
  local first_cpu
  first_cpu=$(awk '/^Cpus_allowed_list:/ { split($2, cpus, /[-,]/); print cpus[1] }' /proc/self/status)
  local expected=(
    'node_hwmon_chip_names{'
    'node_thermal_zone_temp{'
    'node_cooling_device_cur_state{'
    'node_power_supply_info{'
    'node_rapl_joules_total{'
    'node_edac_correctable_errors_total{'
    'node_md_disks_required{'
    'node_nvme_info{'
    'node_drm_card_info{'
    'node_watchdog_info{'
    'node_dmi_info{'
    # The service counts on the CPUs it may run on, which need not begin at 0.
    "node_perf_page_faults_total{cpu=\"$first_cpu\"}"
    "node_perf_sched_sched_switch{cpu=\"$first_cpu\"}"
  )
  local missing=0
  for series in "${expected[@]}"; do
    grep -qF "$series" <<<"$page" || {
      echo "missing from the page: $series"
      missing=1
    }
  done
  grep -q 'node_dmi_info{.*product_serial="[^"]' <<<"$page" || {
    echo "missing from the page: the root-only DMI product serial"
    missing=1
  }

  # The service's own process metrics, from its /proc/self behind the
  # unit's /proc restrictions.
  for series in process_open_fds process_resident_memory_bytes process_start_time_seconds; do
    grep -q "^$series [0-9]" <<<"$page" || {
      echo "missing from the page: $series"
      missing=1
    }
  done

  # The limits hold with the most scrapes the service runs at once.
  local concurrent=40 codes
  codes=$(for ((i = 0; i < concurrent; i++)); do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 60 "http://127.0.0.1:$port/metrics" &
  done
    wait)
  [[ $(grep -c '^200$' <<<"$codes") == "$concurrent" ]] ||
    fail "not every one of $concurrent concurrent scrapes answered 200: $(sort <<<"$codes" | uniq -c | tr '\n' ' ')"
  if [[ -n $pids_group ]]; then
    echo "PEAK under $concurrent concurrent scrapes:" \
      "$(cat "$pids_group/pids.peak" 2>/dev/null || echo '?') tasks (TasksMax=$tasks_max)"
    [[ $(sed -n 's/^max //p' "$pids_group/pids.events") == 0 ]] ||
      fail "TasksMax=$tasks_max refused a thread"
  fi
  if [[ -n $memory_group ]]; then
    echo "PEAK under $concurrent concurrent scrapes:" \
      "$(($(cat "$memory_group/memory.max_usage_in_bytes") / 1048576)) MiB" \
      "(MemoryMax=$((memory_max / 1048576)) MiB)"
    [[ $(cat "$memory_group/memory.failcnt") == 0 ]] || fail "MemoryMax=$memory_max was reached"
  fi

  local pids
  pids=$(pgrep -x quillmon -u "$uid" || true)
  [[ -n $pids ]] || fail "no quillmon process runs as uid $uid"
  local qpid=${pids%%$'\n'*}
  echo "process $qpid: $(grep -E '^(Uid|CapEff|CapAmb|NoNewPrivs|Seccomp):' /proc/"$qpid"/status | tr '\t\n' '  ')"
  grep -q '^Seccomp:[[:space:]]*2' /proc/"$qpid"/status || fail "no seccomp filter on the service"
  grep -q '^NoNewPrivs:[[:space:]]*1' /proc/"$qpid"/status || fail "no_new_privs is not set"
  kill -TERM "$qpid"
  local rc=0
  wait "$pid" || rc=$?
  service_pid=""
  cat "$dir/stdout" "$dir/stderr"
  [[ $missing == 0 ]] || fail "collectors gave nothing under the unit's restrictions"
  [[ $rc == 0 ]] || fail "the service exited with status $rc"
  [[ $(stat -c '%a %u' "$dir/log/quillmon.log") == "600 $uid" ]] ||
    fail "the log file is not private to the service user (UMask=0077)"
  echo "every collector answered under the unit's restrictions"
}

case "${1:-}" in
  build-deb) build_deb ;;
  lintian) run_lintian ;;
  install-purge) install_purge ;;
  maintainer-scripts) maintainer_scripts ;;
  unit-analysis) unit_analysis ;;
  hardened-run) hardened_run ;;
  *) fail "unknown step ${1:-}" ;;
esac
