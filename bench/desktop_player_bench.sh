#!/usr/bin/env bash
# Frames shown per second on the player's canvas for a 1080p 30 fps video,
# in the real desktop window under Xvfb and in Chromium through the bridge,
# run after run (desktop, then Chromium), with the same page probe
# (bench/player_frame_probe.js).
# Usage: bench/desktop_player_bench.sh [BUILD_DIR]   (default: build)
# Environment: RUNS (3), SECONDS_PLAYED (10), PEER=0 to leave Chromium out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -x "$BUILD/bin/desktop_player_bench" ] || { echo "build the project first: $BUILD/bin/desktop_player_bench is missing" >&2; exit 1; }
RUNS=${RUNS:-3}
SECONDS_PLAYED=${SECONDS_PLAYED:-10}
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
echo "webkitgtk: $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo unknown)"
# The sound goes to a null sink of a PulseAudio daemon of the benchmark's
# own, so that the playback clock is a real audio clock; a reader of the
# sink's monitor keeps its latency short.
AUDIO=$(mktemp -d /tmp/zoz-player-bench-XXXXXX)
chmod 700 "$AUDIO"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$AUDIO"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$AUDIO SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:$AUDIO/pulse/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-level=error \
  -L "module-null-sink sink_name=zoz_bench_sink rate=48000" -L module-native-protocol-unix >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 200); do [ -S "$AUDIO/pulse/native" ] && break; sleep 0.025; done
parec -d zoz_bench_sink.monitor --latency-msec=20 --format=s16le --rate=48000 --channels=2 >/dev/null 2>&1 &
PIDS+=($!)
sleep 1.5
for run in $(seq 1 "$RUNS"); do
  echo "run $run, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf 'desktop: '
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    "$BUILD/bin/desktop_player_bench" "$FILE" bench/player_frame_probe.js "$SECONDS_PLAYED" 2>"$AUDIO/desktop.err" | tail -1 || tail -3 "$AUDIO/desktop.err"
  if [ "${PEER:-1}" != 0 ]; then
    printf 'chromium: '
    RUNS=1 SECONDS_PLAYED=$SECONDS_PLAYED ZOZ_BENCH_DIR=$WORK bench/player_canvas_bench.sh "$BUILD" | grep ' detail: ' | sed 's/^run 1 detail: //'
  fi
done
