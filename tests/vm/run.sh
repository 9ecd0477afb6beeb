#!/usr/bin/env bash
# The real-kernel stage: fetches Debian 12's kernel (cached under the build
# tree, unpacked, never installed), builds the guest's initramfs and ACPI
# table, and runs stage.py, which boots the guest and checks its pages.
#
# usage: tests/vm/run.sh QUILLMON_BINARY BUILD_DIR
set -euo pipefail

binary=$(realpath "$1")
work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
cache=$work/cache
mkdir -p "$cache"

# The kernel linux-image-amd64 points to, fetched once per version.
kernel_behind_metapackage() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-6\.1\./ {print $2; exit}'
}
kernel_package=$(kernel_behind_metapackage)
if [[ -z $kernel_package && $(id -u) -eq 0 ]]; then
  apt-get update -qq
  kernel_package=$(kernel_behind_metapackage)
fi
if [[ -z $kernel_package ]]; then
  echo "vm: apt knows no linux-image-6.1.*-amd64 behind linux-image-amd64 (run apt-get update)" >&2
  exit 1
fi
kver=${kernel_package#linux-image-}
kernel_tree=$cache/$kernel_package
if [[ ! -e $kernel_tree/boot/vmlinuz-$kver ]]; then
  rm -rf "$kernel_tree" "$cache"/"$kernel_package"_*.deb
  if ! (cd "$cache" && apt-get download -q "$kernel_package") >"$cache/download.log" 2>&1; then
    echo "vm: apt-get download $kernel_package failed:" >&2
    cat "$cache/download.log" >&2
    exit 1
  fi
  deb=$(ls "$cache"/"$kernel_package"_*.deb)
  dpkg-deb -x "$deb" "$kernel_tree.partial"
  mv "$kernel_tree.partial" "$kernel_tree"
fi

"$here/build-initramfs.sh" "$binary" "$kernel_tree" "$kver" "$work"
iasl -p "$work/devices" "$here/acpi/devices.asl" >"$work/iasl.log" 2>&1 ||
  { cat "$work/iasl.log" >&2; exit 1; }

rm -rf "$work/results"
PYTHONDONTWRITEBYTECODE=1 exec python3 "$here/stage.py" --kernel "$kernel_tree/boot/vmlinuz-$kver" \
  --initrd "$work/initramfs.cpio" --acpi-table "$work/devices.aml" --work-dir "$work"
