#!/usr/bin/env bash
# Frames shown per second on the player's canvas in Chromium for a 1080p
# 30 fps video, and the share of frames dropped (bench/player_canvas_bench.mjs).
# Usage: bench/player_canvas_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -x "$BUILD/bin/zoziveded-bridge" ] || { echo "build the project first: $BUILD/bin/zoziveded-bridge is missing" >&2; exit 1; }
# shellcheck source=bench/player_bench_media.sh
. bench/player_bench_media.sh
# The browser's homes: a folder of this run's own inside WORK, removed on
# exit with WORK's own clean-up.
HOMES=$(mktemp -d "$WORK/canvas-bench.XXXXXX")
trap 'rm -rf "$HOMES"; bench_media_cleanup' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "chromium: $(/usr/lib/chromium/chromium --version 2>/dev/null || echo unknown)"
export ZOZ_BRIDGE_BIN=$(cd "$BUILD" && pwd)/bin/zoziveded-bridge
export ZOZ_WEB_DIR=$PWD/web
export ZOZ_TEST_ROOT=$HOMES
export BENCH_FILE=$FILE
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
node bench/player_canvas_bench.mjs
