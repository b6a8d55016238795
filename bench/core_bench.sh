#!/usr/bin/env bash
# Benchmarks of the playback core on one generated 1080p H.264/AAC file:
#   1. decode throughput of the core (unpaced) against `ffmpeg -f null`;
#   2. open to first picture against mpv, both as a whole process, and the
#      core's own figure measured inside the process.
# Usage: bench/core_bench.sh [BUILD_DIR]   (default: build)
# mpv comes from Debian's packages; this script installs it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BENCH=$BUILD/bin/core_bench
[ -x "$BENCH" ] || { echo "build the core_bench target first: $BENCH is missing" >&2; exit 1; }
WORK=${ZOZ_BENCH_DIR:-$BUILD/bench-tmp}
mkdir -p "$WORK"
FILE=$WORK/core-bench-1080p.mp4
RUNS=${RUNS:-5}

if [ ! -f "$FILE" ]; then
  echo "making $FILE (20 s, 1920x1080 30 fps H.264 CRF 20, AAC 48 kHz stereo)"
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
    -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k \
    -movflags +faststart "$FILE.tmp.mp4"
  mv "$FILE.tmp.mp4" "$FILE"
fi

if ! command -v mpv >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -q --no-install-recommends mpv
fi

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
elapsed() {  # runs a command RUNS times, prints the median wall time in seconds
  for _ in $(seq "$RUNS"); do
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
  done | median
}

echo "machine: $(nproc) logical processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3), mpv $(mpv --version | head -1 | cut -d' ' -f2)"
echo

echo "== decode throughput (whole file, video and audio) =="
FF=$(elapsed ffmpeg -nostdin -loglevel error -i "$FILE" -f null -)
CORE=$("$BENCH" throughput "$FILE" "$RUNS" | awk '/^median/ {print $2}')
echo "ffmpeg -f null: ${FF} s"
echo "core:           ${CORE} s"
echo "core speed / ffmpeg speed: $(ratio "$FF" "$CORE") (goal >= 0.9)"
echo

echo "== open to first picture =="
MPV=$(elapsed mpv --no-config --load-scripts=no --osc=no --ytdl=no --really-quiet \
  --vo=null --ao=null --hwdec=no --frames=1 "$FILE")
PROC=$(elapsed "$BENCH" first-frame-once "$FILE")
echo "mpv process (start to exit after one picture):  ${MPV} s"
echo "core process (start to exit after one picture): ${PROC} s"
echo "core / mpv: $(ratio "$PROC" "$MPV") (goal <= 1.0)"
"$BENCH" first-frame "$FILE" "$RUNS" | tail -1 | sed 's/^/core inside the process, /'
