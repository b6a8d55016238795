#!/usr/bin/env bash
# Benchmarks of the playback host on generated 1080p H.264/AAC files:
#   1. frames pulled by the page with get_playback_core_video_frame_binary
#      while the file plays (frames and bytes per second);
#   2. seek landing time while paused (seek_playback_core, call to landing
#      answer and to the first pulled frame) against mpv's exact seek, seek
#      by seek in turn, on a file with a key frame every 2 s and on one with
#      a key frame every 10 s.
# Usage: bench/coreqel_bench.sh [BUILD_DIR]   (default: build)
# The files live in a temporary folder removed at the end. mpv comes from
# Debian's packages; this script installs it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BENCH=$BUILD/bin/coreqel_bench
[ -x "$BENCH" ] || { echo "build the coreqel_bench target first: $BENCH is missing" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/coreqel-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SECONDS_PLAYED=${SECONDS_PLAYED:-10}
SEEKS=${SEEKS:-20}

make_file() {  # name, seconds between key frames
  local file=$WORK/$1
  echo "making $1 (30 s, 1920x1080 30 fps H.264 CRF 20, key frame every $2 s, AAC 48 kHz)" >&2
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
    -c:v libx264 -preset medium -crf 20 -g $(($2 * 30)) -keyint_min $(($2 * 30)) \
    -sc_threshold 0 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k -movflags +faststart "$file"
  echo "$file"
}
FILE=$(make_file coreqel-bench-gop2.mp4 2)
LONG_GOP=$(make_file coreqel-bench-gop10.mp4 10)

if ! command -v mpv >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -q --no-install-recommends mpv
fi

echo "machine: $(nproc) logical processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "mpv $(mpv --version | head -1 | cut -d' ' -f2)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

echo "== frames pulled by the page (${SECONDS_PLAYED} s of playback) =="
"$BENCH" frames "$FILE" "$SECONDS_PLAYED"
echo

echo "== paused seeks, host and mpv in turn, key frame every 2 s (${SEEKS} positions) =="
"$BENCH" seeks "$FILE" "$SEEKS"
echo
echo "== paused seeks, host and mpv in turn, key frame every 10 s (${SEEKS} positions) =="
"$BENCH" seeks "$LONG_GOP" "$SEEKS"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
