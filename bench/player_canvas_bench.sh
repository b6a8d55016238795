#!/usr/bin/env bash
# Frames shown per second on the player's canvas in Chromium for a 1080p
# 30 fps video, and the share of frames dropped (bench/player_canvas_bench.mjs).
# Usage: bench/player_canvas_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -x "$BUILD/bin/zoziveded-bridge" ] || { echo "build the project first: $BUILD/bin/zoziveded-bridge is missing" >&2; exit 1; }
WORK=${ZOZ_BENCH_DIR:-$BUILD/bench-tmp}
mkdir -p "$WORK"
FILE=$WORK/player-canvas-1080p30.mp4
if [ ! -f "$FILE" ]; then
  echo "making $FILE (40 s, 1920x1080 30 fps H.264 CRF 20, AAC 48 kHz)"
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=40 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=40 \
    -c:v libx264 -preset medium -crf 20 -g 60 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
    -movflags +faststart "$FILE.tmp.mp4"
  mv "$FILE.tmp.mp4" "$FILE"
fi
echo "machine: $(nproc) logical processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "chromium: $(/usr/lib/chromium/chromium --version 2>/dev/null || echo unknown)"
export ZOZ_BRIDGE_BIN=$PWD/$BUILD/bin/zoziveded-bridge
export ZOZ_WEB_DIR=$PWD/web
export ZOZ_TEST_ROOT=$PWD/$WORK/canvas-bench
export BENCH_FILE=$PWD/$FILE
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
exec node bench/player_canvas_bench.mjs
