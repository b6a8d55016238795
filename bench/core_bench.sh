#!/usr/bin/env bash
# Benchmarks of the playback core on one generated 1080p H.264/AAC file:
#   1. decode throughput of the core (unpaced) against `ffmpeg -f null`;
#   2. open to first picture against mpv, both as a whole process, and the
#      core's own figure measured inside the process.
# The product and its peer run in turn, run by run, the one going first
# alternating, so that whatever else loads the machine loads both alike;
# each ratio is the median of the runs' own ratios.
# Usage: bench/core_bench.sh [BUILD_DIR]   (default: build)
# The file lives in a temporary folder removed at the end. mpv comes from
# Debian's packages; this script installs it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BENCH=$BUILD/bin/core_bench
[ -x "$BENCH" ] || { echo "build the core_bench target first: $BENCH is missing" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/core-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FILE=$WORK/core-bench-1080p.mp4
RUNS=${RUNS:-5}

echo "making $FILE (20 s, 1920x1080 30 fps H.264 CRF 20, AAC 48 kHz stereo)"
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
  -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
  -movflags +faststart "$FILE"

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
core_decode() { "$BENCH" throughput "$FILE" 1 | awk '/^median/ {print $2}'; }
ffmpeg_decode() { wall ffmpeg -nostdin -loglevel error -i "$FILE" -f null -; }
mpv_first() {
  wall mpv --no-config --load-scripts=no --osc=no --ytdl=no --really-quiet \
    --vo=null --ao=null --hwdec=no --frames=1 "$FILE"
}
core_first() { wall "$BENCH" first-frame-once "$FILE"; }

# Runs the pair RUNS times in turn; prints "product peer" per run.
pairs() {  # product-function peer-function
  for run in $(seq "$RUNS"); do
    local a b
    if [ $((run % 2)) -eq 1 ]; then
      a=$($1); b=$($2)
    else
      b=$($2); a=$($1)
    fi
    echo "$a $b"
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

echo "== decode throughput (whole file, video and audio), ${RUNS} runs in turn =="
pairs core_decode ffmpeg_decode | report core ffmpeg "core speed / ffmpeg speed (goal >= 0.9)"
echo

echo "== open to first picture, whole process, ${RUNS} runs in turn =="
pairs core_first mpv_first | report core mpv "core time / mpv time (goal <= 1.0)"
"$BENCH" first-frame "$FILE" "$RUNS" | tail -1 | sed 's/^/core inside the process, /'
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
