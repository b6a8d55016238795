#!/bin/sh
# Installs what the project needs, builds it and runs every test. The last
# thing printed is ctest's summary.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
jobs="${ZOZ_JOBS:-$(nproc)}"
exec ctest --test-dir build --output-on-failure -j "$jobs"
