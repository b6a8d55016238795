#!/usr/bin/env bash
# Benchmarks of the playback core on generated files:
#   1. decode throughput of the core (unpaced) against `ffmpeg -f null`, on
#      a 1080p H.264/AAC file of 8 bits, the same of 10 bits (High 10), and
#      a 4K 60 fps HEVC Main 10 file (video only);
#   2. open to first picture against mpv, both as a whole process, and the
#      core's own figure measured inside the process (the 8-bit file).
# The product and its peer run in turn, run by run, the one going first
# alternating, so that whatever else loads the machine loads both alike;
# each ratio is the median of the runs' own ratios.
# Usage: bench/core_bench.sh [BUILD_DIR]   (default: build)
# Environment: RUNS (5); CASES, the decode cases to run, of "h264 h264-10
# hevc-10-4k" (all); ZOZ_BENCH_DIR, a folder that keeps the files between
# runs (the 4K file takes minutes to make), else a temporary folder removed
# at the end; BASE_CORE, another build of the core (dodUvurirIziDaro.so)
# to decode in the same rotation, for a before-and-after. mpv comes from
# Debian's packages; this script installs it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BENCH=$BUILD/bin/core_bench
[ -x "$BENCH" ] || { echo "build the core_bench target first: $BENCH is missing" >&2; exit 1; }
if [ -n "${ZOZ_BENCH_DIR:-}" ]; then
  WORK=$ZOZ_BENCH_DIR
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/core-bench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
RUNS=${RUNS:-5}
CASES=${CASES:-h264 h264-10 hevc-10-4k}
BASE_CORE=${BASE_CORE:-}
[ -z "$BASE_CORE" ] || [ -f "$BASE_CORE" ] || { echo "BASE_CORE: no file $BASE_CORE" >&2; exit 1; }

make_file() {  # file description ffmpeg-arguments...
  local file=$1 what=$2
  shift 2
  [ -s "$file" ] && return
  echo "making $file ($what)"
  ffmpeg -nostdin -loglevel error -y "$@" "$file.part.mp4"
  mv "$file.part.mp4" "$file"
}
FILE=$WORK/core-bench-1080p.mp4
make_file "$FILE" "20 s, 1920x1080 30 fps H.264 CRF 20, AAC 48 kHz stereo" \
  -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
  -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
  -movflags +faststart
FILE10=$WORK/core-bench-1080p-10bit.mp4
FILE4K=$WORK/core-bench-4k60-main10.mp4
for c in $CASES; do
  case $c in
    h264) ;;
    h264-10)
      make_file "$FILE10" "20 s, 1920x1080 30 fps H.264 High 10 CRF 20, AAC 48 kHz stereo" \
        -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
        -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p10le -profile:v high10 \
        -c:a aac -ac 2 -b:a 128k -movflags +faststart
      ;;
    hevc-10-4k)
      make_file "$FILE4K" "10 s, 3840x2160 60 fps HEVC Main 10, x265 ultrafast 20 Mb/s" \
        -f lavfi -i testsrc2=s=3840x2160:r=60:d=10 \
        -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -b:v 20M -x265-params log-level=error
      ;;
    *) echo "unknown case $c (h264, h264-10, hevc-10-4k)" >&2; exit 1 ;;
  esac
done

if ! command -v mpv >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -q --no-install-recommends mpv
fi

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() {  # runs a command once, prints its wall time in seconds
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
# Decoding one file: the core's seconds, ffmpeg's, the other core's.
core_decode() { "$BENCH" throughput "$1" 1 | awk '/^median/ {print $2}'; }
base_decode() { ZOZ_CORE_LIBRARY=$BASE_CORE "$BENCH" throughput "$1" 1 | awk '/^median/ {print $2}'; }
ffmpeg_decode() { wall ffmpeg -nostdin -loglevel error -i "$1" -f null -; }
mpv_first() {
  wall mpv --no-config --load-scripts=no --osc=no --ytdl=no --really-quiet \
    --vo=null --ao=null --hwdec=no --frames=1 "$FILE"
}
core_first() { wall "$BENCH" first-frame-once "$FILE"; }

# Runs the pair RUNS times in turn; prints "product peer" per run.
pairs() {  # product-function peer-function [argument]
  for run in $(seq "$RUNS"); do
    local a b
    if [ $((run % 2)) -eq 1 ]; then
      a=$($1 "${3:-}"); b=$($2 "${3:-}")
    else
      b=$($2 "${3:-}"); a=$($1 "${3:-}")
    fi
    echo "$a $b"
  done
}
# The same with the other core as a third: "product peer other" per run,
# the order rotating run by run.
triples() {  # file
  for run in $(seq "$RUNS"); do
    local a b c
    case $((run % 3)) in
      1) a=$(core_decode "$1"); b=$(ffmpeg_decode "$1"); c=$(base_decode "$1") ;;
      2) b=$(ffmpeg_decode "$1"); c=$(base_decode "$1"); a=$(core_decode "$1") ;;
      0) c=$(base_decode "$1"); a=$(core_decode "$1"); b=$(ffmpeg_decode "$1") ;;
    esac
    echo "$a $b $c"
  done
}
report() {  # label-of-product label-of-peer ratio-meaning < "product peer" lines
  local lines
  lines=$(cat)
  echo "$lines" | awk '{printf "  run %d: %s %.3f s, %s %.3f s\n", NR, p, $1, q, $2}' p="$1" q="$2"
  echo "  median $1: $(echo "$lines" | awk '{print $1}' | median) s"
  echo "  median $2: $(echo "$lines" | awk '{print $2}' | median) s"
  echo "  $3, median of the runs' ratios: $(echo "$lines" |
    awk -v m="$3" '{ if (m ~ /speed/) printf "%.2f\n", $2 / $1; else printf "%.2f\n", $1 / $2 }' |
    median)"
}

echo "machine: $(nproc) logical processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3), mpv $(mpv --version | head -1 | cut -d' ' -f2)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

decode_case() {  # file label
  echo "== decode throughput, $2 (whole file, video and audio), ${RUNS} runs in turn =="
  if [ -z "$BASE_CORE" ]; then
    pairs core_decode ffmpeg_decode "$1" | report core ffmpeg "core speed / ffmpeg speed"
  else
    local lines
    lines=$(triples "$1")
    echo "$lines" | awk '{printf "  run %d: core %.3f s, ffmpeg %.3f s, other core %.3f s\n", NR, $1, $2, $3}'
    echo "  median core: $(echo "$lines" | awk '{print $1}' | median) s"
    echo "  median ffmpeg: $(echo "$lines" | awk '{print $2}' | median) s"
    echo "  median other core: $(echo "$lines" | awk '{print $3}' | median) s"
    echo "  core speed / ffmpeg speed, median of the runs' ratios: $(echo "$lines" | awk '{printf "%.2f\n", $2 / $1}' | median)"
    echo "  other core speed / ffmpeg speed, median of the runs' ratios: $(echo "$lines" | awk '{printf "%.2f\n", $2 / $3}' | median)"
  fi
  echo
}
for c in $CASES; do
  case $c in
    h264) decode_case "$FILE" "1080p30 H.264 8-bit" ;;
    h264-10) decode_case "$FILE10" "1080p30 H.264 10-bit" ;;
    hevc-10-4k) decode_case "$FILE4K" "2160p60 HEVC Main 10" ;;
  esac
done

echo "== open to first picture, whole process, ${RUNS} runs in turn =="
pairs core_first mpv_first | report core mpv "core time / mpv time (goal <= 1.0)"
"$BENCH" first-frame "$FILE" "$RUNS" | tail -1 | sed 's/^/core inside the process, /'
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
