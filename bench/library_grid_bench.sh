#!/usr/bin/env bash
# From a filter or facet click to the rendered grid of the library page in
# Chromium over 20,000 entries, beside the pure shown-list computation
# (bench/library_grid_bench.mjs). Runs in a private keyring session: the
# page is signed in through the cloud double and TMDB is set up against the
# TMDB double.
# Usage: bench/library_grid_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
for bin in zoziveded-bridge qel_cloud_double qel_tmdb_double; do
  [ -x "$BUILD/bin/$bin" ] || { echo "build the project first: $BUILD/bin/$bin is missing" >&2; exit 1; }
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "chromium: $(/usr/lib/chromium/chromium --version 2>/dev/null || echo unknown)"
export ZOZ_BRIDGE_BIN=$PWD/$BUILD/bin/zoziveded-bridge
export ZOZ_CLOUD_DOUBLE_BIN=$PWD/$BUILD/bin/qel_cloud_double
export ZOZ_TMDB_DOUBLE_BIN=$PWD/$BUILD/bin/qel_tmdb_double
export ZOZ_WEB_DIR=$PWD/web
# The homes of the bridge and the doubles: a folder of this run's own,
# removed on exit.
ZOZ_TEST_ROOT=$(mktemp -d "$(cd "$BUILD" && pwd)/bench-tmp.XXXXXX")
export ZOZ_TEST_ROOT
trap 'rm -rf "$ZOZ_TEST_ROOT"' EXIT
tests/platform/run_in_keyring_session.sh node bench/library_grid_bench.mjs
