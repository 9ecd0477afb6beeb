#!/bin/sh
# Regenerates docs/overview.png, the README's picture of the hardware
# overview: the end-to-end test's broken copy of the sample fixture trees
# (server, hwmon-desktop and laptop merged, with a machine's faults written
# over them) as headless Chromium renders it. The test shows the tree to the
# exporter in a mount namespace, so this runs as root, and needs chromium.
# The host is named rack-b12-u07 in a UTS namespace of its own, so that the
# picture does not show the name of the machine it was taken on.
#
# Usage: scripts/overview-screenshot.sh [preset]   (default: debug)
set -eu

cd "$(dirname "$0")/.."
preset=${1:-debug}
test_binary=build/$preset/tests/e2e/e2e_overview
screenshot=build/$preset/artifacts/overview-broken.png

if [ "$(id -u)" -ne 0 ]; then
  echo "overview-screenshot: must run as root (the test mounts the fixture tree over /sys)" >&2
  exit 1
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 8 --target quillmon e2e_overview

rm -f "$screenshot"
unshare --uts sh -c "hostname rack-b12-u07 && exec $test_binary \
  --gtest_filter='Trees/OverviewTest.ChromiumRendersItAndKeepsAScreenshot/broken'"
if [ ! -s "$screenshot" ]; then
  echo "overview-screenshot: no screenshot at $screenshot (is chromium installed?)" >&2
  exit 1
fi
cp "$screenshot" docs/overview.png
echo "overview-screenshot: wrote docs/overview.png"
