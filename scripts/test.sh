#!/bin/sh
# Installs what the project needs, builds it and runs every test. The last
# thing printed is ctest's summary.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
# Browser tests wait on their pages most of the time: on a machine of one
# to three processors, four slots let two of them run side by side (the
# tests' slot counts are in tests/e2e/CMakeLists.txt).
processors="$(nproc)"
jobs="${ZOZ_JOBS:-$(( processors < 4 ? 4 : processors ))}"
exec ctest --test-dir build --output-on-failure -j "$jobs"
