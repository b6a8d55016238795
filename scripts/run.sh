#!/bin/sh
# Installs what the project needs, builds it and starts the player.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/bin/zoziveded "$@"
