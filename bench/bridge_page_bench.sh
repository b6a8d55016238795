#!/usr/bin/env bash
# A bridge call's round trip from a page in Chromium, beside a minimal
# loopback server (bench/bridge_page_bench.mjs).
# Usage: bench/bridge_page_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -x "$BUILD/bin/zoziveded-bridge" ] || { echo "build the project first: $BUILD/bin/zoziveded-bridge is missing" >&2; exit 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "chromium: $(/usr/lib/chromium/chromium --version 2>/dev/null || echo unknown)"
export ZOZ_BRIDGE_BIN=$PWD/$BUILD/bin/zoziveded-bridge
export ZOZ_WEB_DIR=$PWD/web
ZOZ_TEST_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zoz-bridge-page.XXXXXX")
export ZOZ_TEST_ROOT
trap 'rm -rf "$ZOZ_TEST_ROOT"' EXIT
node bench/bridge_page_bench.mjs
