#!/bin/sh
# Installs what the project needs, builds it and runs every test. The last
# thing printed is ctest's summary.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
# Two more than the processors: most browser suites wait on their pages,
# and so keep a small machine busy only when a few run side by side.
jobs="${ZOZ_JOBS:-$(( $(nproc) + 2 ))}"
exec ctest --test-dir build --output-on-failure -j "$jobs"
