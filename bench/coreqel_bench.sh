#!/usr/bin/env bash
# Benchmarks of the playback host on one generated 1080p H.264/AAC file:
#   1. frames pulled by the page with get_playback_core_video_frame_binary
#      while the file plays (frames and bytes per second);
#   2. seek landing time (seek_playback_core while paused, call to landing
#      answer and to the first pulled frame) against mpv's exact seek.
# Usage: bench/coreqel_bench.sh [BUILD_DIR]   (default: build)
# mpv comes from Debian's packages; this script installs it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BENCH=$BUILD/bin/coreqel_bench
[ -x "$BENCH" ] || { echo "build the coreqel_bench target first: $BENCH is missing" >&2; exit 1; }
WORK=${ZOZ_BENCH_DIR:-$BUILD/bench-tmp}
mkdir -p "$WORK"
FILE=$WORK/coreqel-bench-1080p.mp4
SECONDS_PLAYED=${SECONDS_PLAYED:-10}
SEEKS=${SEEKS:-20}

if [ ! -f "$FILE" ]; then
  echo "making $FILE (30 s, 1920x1080 30 fps H.264 CRF 20, key frame every 2 s, AAC 48 kHz)"
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
    -c:v libx264 -preset medium -crf 20 -g 60 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
    -movflags +faststart "$FILE.tmp.mp4"
  mv "$FILE.tmp.mp4" "$FILE"
fi

if ! command -v mpv >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -q --no-install-recommends mpv
fi

echo "machine: $(nproc) logical processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "mpv $(mpv --version | head -1 | cut -d' ' -f2)"
echo

echo "== frames pulled by the page (${SECONDS_PLAYED} s of playback) =="
"$BENCH" frames "$FILE" "$SECONDS_PLAYED"
echo

echo "== seek landing, ${SEEKS} paused seeks to the same spread positions =="
"$BENCH" seek "$FILE" "$SEEKS"
"$BENCH" mpv-seek "$FILE" "$SEEKS"
