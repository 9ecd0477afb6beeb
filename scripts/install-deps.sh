#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and benchmark quillmon.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config lld
  libboost1.81-dev libyaml-cpp-dev libre2-dev libfmt-dev
  libprotobuf-dev protobuf-compiler zlib1g-dev libzstd-dev
  libssl-dev libcrypt-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  curl python3 util-linux procps
  prometheus wrk strace valgrind
  libfuse3-dev fuse3
  lintian libseccomp-dev systemd file
  chromium chromium-driver
  qemu-system-x86 busybox-static acpica-tools mdadm nvme-cli i2c-tools
  cpio kmod binutils
  buildah podman crun fuse-overlayfs slirp4netns passt netavark aardvark-dns catatonit iptables
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# The prometheus package would start its own server on :9090 through its
# maintainer scripts; keep services from starting during the install.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod +x "$policy"
  own_policy=1
fi
trap '[[ $own_policy == 1 ]] && rm -f "$policy"' EXIT
apt-get install -y -qq --no-install-recommends "${missing[@]}"
