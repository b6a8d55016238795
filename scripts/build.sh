#!/bin/sh
# Configures and builds the project in build/ (Release with debug info).
set -eu
cd "$(dirname "$0")/.."
jobs="${ZOZ_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
