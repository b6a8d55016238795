#!/bin/sh
# Configures and builds the project in build/ (Release with debug info).
# With no argument it builds everything (the player, the tests and the
# benchmarks); otherwise only the targets named, for example `player`.
set -eu
cd "$(dirname "$0")/.."
jobs="${ZOZ_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$#" -eq 0 ]; then
  cmake --build build -j "$jobs"
else
  cmake --build build -j "$jobs" --target "$@"
fi
