#!/bin/sh
# The container tests' image, built once per test run from the tree's binary.
# Skipped (status 77) only where buildah cannot be used at all: not root
# (its local storage is root's here) or not installed.
# Usage: build_test_image.sh BUILD_IMAGE_SCRIPT BINARY IMAGE
set -eu
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: building the image needs root (buildah's storage)"
  exit 77
fi
if ! command -v buildah >/dev/null; then
  echo "SKIPPED: buildah is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
exec "$1" "$2" "$3"
