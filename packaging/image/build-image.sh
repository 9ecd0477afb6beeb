#!/usr/bin/env bash
# Builds the quillmon OCI image with buildah: the binary, the shared libraries
# it links and the OpenSSL it loads for TLS and basic auth, an unprivileged
# user and the container configuration; no base distribution.
#
# Usage: build-image.sh BINARY IMAGE [ARCHIVE]
#   BINARY   the quillmon binary to ship (stripped into the image)
#   IMAGE    the name to commit the image as, e.g. localhost/quillmon:1.0.0
#   ARCHIVE  optional: also write the image as an OCI archive to this file
# Needs root (buildah's local storage) and buildah, ldd, strip.
set -euo pipefail

binary=${1:?usage: build-image.sh BINARY IMAGE [ARCHIVE]}
image=${2:?usage: build-image.sh BINARY IMAGE [ARCHIVE]}
archive=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
packaging=$(dirname "$here")

# The user the exporter runs as; the Kubernetes manifests name the same ids.
readonly USER_ID=65532

fail() {
  echo "build-image: $*" >&2
  exit 1
}
for tool in buildah ldd strip dpkg-query; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
[[ -x $binary ]] || fail "no executable binary at $binary"

staging=$(mktemp -d)
# The image's root directory takes this one's mode.
chmod 0755 "$staging"
container=""
cleanup() {
  [[ -z $container ]] || buildah rm "$container" >/dev/null 2>&1 || true
  rm -rf "$staging"
}
trap cleanup EXIT

# The dynamic loader resolves these at the paths ldd gives, so they keep them.
# OpenSSL is not linked but loaded at start when the web configuration asks
# for TLS or basic auth (by its soname, from the loader's default directories).
libraries() {
  local openssl
  for soname in libssl.so.3 libcrypto.so.3; do
    openssl=$(ldconfig -p | awk -v so="$soname" '$1 == so && /x86-64/ { print $NF; exit }')
    [[ -n $openssl ]] || fail "$soname is not installed (package libssl3)"
    echo "$openssl"
    ldd "$openssl" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
  done
  ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
}

mapfile -t libs < <(libraries | sort -u)
((${#libs[@]} > 0)) || fail "ldd found no libraries for $binary"
install -d -m 0755 "$staging/usr/bin" "$staging/etc/marlo-exporter" "$staging/usr/share/doc/quillmon"
strip -o "$staging/usr/bin/quillmon" "$binary" || fail "could not strip $binary"
chmod 0755 "$staging/usr/bin/quillmon"
copyrights=()
for lib in "${libs[@]}"; do
  # With the file's own mode: the loader must stay executable.
  install -D -m "$(stat -c %a "$(readlink -f "$lib")")" "$(readlink -f "$lib")" "$staging$lib"
  # The licences of what the image ships: each library's Debian package's.
  package=$(dpkg-query -S "$(readlink -f "$lib")" 2>/dev/null | head -n1 | cut -d: -f1) || true
  [[ -z $package ]] || copyrights+=("$package")
done
for package in $(printf '%s\n' "${copyrights[@]}" | sort -u); do
  [[ ! -f /usr/share/doc/$package/copyright ]] ||
    install -D -m 0644 "/usr/share/doc/$package/copyright" "$staging/usr/share/doc/$package/copyright"
done
install -m 0644 "$packaging/copyright" "$staging/usr/share/doc/quillmon/copyright"
install -m 0644 "$here/quillmon.yaml" "$staging/etc/marlo-exporter/quillmon.yaml"
printf 'root:x:0:0:root:/:/nonexistent\nquillmon:x:%s:%s:quillmon:/:/nonexistent\n' \
  "$USER_ID" "$USER_ID" >"$staging/etc/passwd"
printf 'root:x:0:\nquillmon:x:%s:\n' "$USER_ID" >"$staging/etc/group"
chmod 0644 "$staging/etc/passwd" "$staging/etc/group"

version=$("$binary" --version 2>/dev/null) || fail "$binary --version failed"
version=${version##* }

# The image that has the name now: removed once the new one takes the name,
# so rebuilding leaves no untagged image behind.
previous=$(buildah images --quiet --noheading "$image" 2>/dev/null || true)
container=$(buildah from scratch) || fail "buildah could not start a container from scratch"
buildah copy --quiet "$container" "$staging/" / >/dev/null
buildah config \
  --user "$USER_ID:$USER_ID" \
  --entrypoint '["/usr/bin/quillmon", "--config=/etc/marlo-exporter/quillmon.yaml", "--log.stderr"]' \
  --cmd '["--path.sysfs=/host/sys", "--path.procfs=/host/proc"]' \
  --port 9124/tcp \
  --stop-signal SIGTERM \
  --label org.opencontainers.image.title=quillmon \
  --label org.opencontainers.image.description="Prometheus exporter for a Linux host's hardware" \
  --label org.opencontainers.image.version="$version" \
  "$container"
buildah commit --quiet --rm --format oci "$container" "$image" >/dev/null ||
  fail "buildah could not commit $image"
container=""
current=$(buildah images --quiet --noheading "$image")
if [[ -n $previous && $previous != "$current" ]]; then
  # Still used by a container: kept.
  buildah rmi "$previous" >/dev/null 2>&1 || true
fi
echo "build-image: $image (quillmon $version, ${#libs[@]} libraries)"

if [[ -n $archive ]]; then
  mkdir -p "$(dirname "$archive")"
  rm -f "$archive"
  buildah push --quiet "$image" "oci-archive:$archive:$image" || fail "could not write $archive"
  echo "build-image: $archive"
fi
