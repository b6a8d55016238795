#!/usr/bin/env bash
# Search as you type over a music index of 50,000 tracks in Chromium, from a
# key to the rendered results, beside the page's match function alone
# (bench/music_search_bench.mjs). Signed in against the cloud double inside a
# private keyring session.
# Usage: bench/music_search_bench.sh [BUILD_DIR]   (default: build; TRACKS, ROUNDS)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -x "$BUILD/bin/zoziveded-bridge" ] || { echo "build the project first: $BUILD/bin/zoziveded-bridge is missing" >&2; exit 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "chromium: $(/usr/lib/chromium/chromium --version 2>/dev/null || echo unknown)"
export ZOZ_BRIDGE_BIN=$PWD/$BUILD/bin/zoziveded-bridge
export ZOZ_CLOUD_DOUBLE_BIN=$PWD/$BUILD/bin/qel_cloud_double
export ZOZ_MUSIC_SERVICES_DOUBLE_BIN=$PWD/$BUILD/bin/qel_music_services_double
export ZOZ_WEB_DIR=$PWD/web
# The homes of the bridge and the doubles: a folder of this run's own,
# removed on exit.
ZOZ_TEST_ROOT=$(mktemp -d "$(cd "$BUILD" && pwd)/bench-tmp.XXXXXX")
export ZOZ_TEST_ROOT
trap 'rm -rf "$ZOZ_TEST_ROOT"' EXIT
tests/platform/run_in_keyring_session.sh node bench/music_search_bench.mjs
