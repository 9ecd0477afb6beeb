#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the quillmon binary under test with
# the libraries it links, the guest-side tools the checks compare with, the
# kernel modules the emulated devices need (with their dependencies), and the
# guest scripts. The archive is left uncompressed: unpacking it costs the
# emulated CPU nothing, while gunzip under software emulation costs seconds.
#
# usage: build-initramfs.sh QUILLMON_BINARY KERNEL_TREE KERNEL_VERSION OUT_DIR
set -euo pipefail

binary=$1 kernel_tree=$(realpath "$2") kver=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$out/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,run,mnt,results,lib64,usr/lib}

# Copies every shared library a program loads, keeping their paths.
copy_libraries() {
  ldd "$1" 2>/dev/null | awk '/=> \//{print $3} /^\t\/.*ld-linux/{print $1}' |
    while read -r lib; do
      [[ -e $root$lib ]] || install -D -m 0755 "$(readlink -f "$lib")" "$root$lib"
    done
}

install -m 0755 /bin/busybox "$root/bin/busybox"
for tool in /usr/sbin/mdadm /usr/sbin/nvme /usr/sbin/i2cset /usr/sbin/i2cget /usr/bin/wdctl; do
  install -D -m 0755 "$tool" "$root$tool"
  copy_libraries "$tool"
done
# Debug sections are dropped: the sanitizer reports still name functions, and
# the guest needs no 100 MiB of DWARF in its memory.
objcopy --strip-debug "$binary" "$root/bin/quillmon"
copy_libraries "$binary"

# Modules: the ones the devices need, resolved with their dependencies from
# the kernel's own modules.dep.
modules=(virtio_pci virtio_blk nvme i6300esb softdog crc32c_generic md-mod raid1 raid456
  i2c-stub i2c-dev lm75 lm87 ltc4215 battery ac fan acpi_power_meter)
moddir=$kernel_tree/lib/modules/$kver
mkdir -p "$root/lib/modules/$kver"
cp "$moddir"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$kver/"
depmod -b "$kernel_tree" "$kver"
needed=$(for m in "${modules[@]}"; do
  modprobe -d "$kernel_tree" -S "$kver" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
done | sort -u)
for ko in $needed; do
  rel=${ko#"$kernel_tree"}
  install -D -m 0644 "$ko" "$root$rel"
done
depmod -b "$root" "$kver"

cp "$here"/guest/*.sh "$root/bin/"
install -m 0755 "$here/guest/init" "$root/init"
chmod 0755 "$root"/bin/*.sh

(cd "$root" && find . | cpio --quiet -o -H newc) >"$out/initramfs.cpio"
