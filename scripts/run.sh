#!/bin/sh
# Installs what the project needs, builds the player (the two programs, the
# playback core and the embedded front end; no tests, no benchmarks) and
# starts it: its window when a display is available, else the browser bridge.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh player
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/bin/zoziveded "$@"
fi
echo "No display is available (DISPLAY and WAYLAND_DISPLAY are unset): starting the browser bridge." >&2
echo "Open the address printed as ZOZIVEDED_BRIDGE_URL=... in a browser on this machine." >&2
exec ./build/bin/zoziveded-bridge "$@"
