#!/bin/sh
# Installs what the project needs, builds it and runs every test. The last
# thing printed is ctest's summary.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
# As many tests at once as there are processors: each browser suite takes
# one slot, so even a two-processor machine runs two side by side; four
# there made suites that play video miss their marks.
jobs="${ZOZ_JOBS:-$(nproc)}"
exec ctest --test-dir build --output-on-failure -j "$jobs"
