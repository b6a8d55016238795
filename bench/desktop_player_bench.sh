#!/usr/bin/env bash
# Frames shown per second on the player's canvas for a 1080p 30 fps video,
# in the real desktop window under Xvfb and in Chromium through the bridge,
# run after run (desktop, then Chromium), with the same page probe
# (bench/player_frame_probe.js).
# Usage: bench/desktop_player_bench.sh [BUILD_DIR]   (default: build)
# Environment: RUNS (3), SECONDS_PLAYED (10), PEER=0 to leave Chromium out,
# BUSY_CPUS: processors to keep busy meanwhile, a busy loop (`nice -n 0`)
# on each (e.g. "0 1 2 3", half of 8), the player itself not pinned to
# any. After each run's figures a line sums them up: pictures a second,
# source pictures dropped, the shown picture's offset from the clock
# (median and p95 of its size) as sampled at the status request and half
# way along its round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -x "$BUILD/bin/desktop_player_bench" ] || { echo "build the benchmarks first (cmake --build $BUILD --target benchmarks): $BUILD/bin/desktop_player_bench is missing" >&2; exit 1; }
RUNS=${RUNS:-3}
SECONDS_PLAYED=${SECONDS_PLAYED:-10}
# shellcheck source=bench/player_bench_media.sh
. bench/player_bench_media.sh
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
  bench_media_cleanup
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
for cpu in ${BUSY_CPUS:-}; do
  taskset -c "$cpu" nice -n 0 bash -c 'while :; do :; done' &
  PIDS+=($!)
done
[ -z "${BUSY_CPUS:-}" ] || echo "busy loops on processors: $BUSY_CPUS"
# One line of a run's figures (the probe's answer, JSON).
sums() {  # shell < answer
  # shellcheck disable=SC2016 # the script is JavaScript
  node -e '
    let text = "";
    process.stdin.on("data", (chunk) => (text += chunk)).on("end", () => {
      let r;
      try { r = JSON.parse(text); } catch { console.log(`${process.argv[1]} summary: no figures`); return; }
      const ms = (v) => (v === null || v === undefined ? "-" : Math.round(v * 1000));
      const mid = r.offsetMid ?? {};
      console.log(`${process.argv[1]} summary: ${r.shownPerSecond.toFixed(1)} fps, ` +
        `${(r.dropped * 100).toFixed(1)} % dropped, offset ${ms(r.offset.median)} / ${ms(r.offset.absoluteP95)} ms, ` +
        `at the status midpoint ${ms(mid.median)} / ${ms(mid.absoluteP95)} ms`);
    });' "$1"
}
for run in $(seq 1 "$RUNS"); do
  echo "run $run, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  answer=$(xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    "$BUILD/bin/desktop_player_bench" "$FILE" bench/player_frame_probe.js "$SECONDS_PLAYED" 2>"$AUDIO/desktop.err" | tail -1) || tail -3 "$AUDIO/desktop.err"
  echo "desktop: $answer"
  sums desktop <<<"$answer"
  if [ "${PEER:-1}" != 0 ]; then
    answer=$(RUNS=1 SECONDS_PLAYED=$SECONDS_PLAYED ZOZ_BENCH_DIR=$WORK bench/player_canvas_bench.sh "$BUILD" | grep ' detail: ' | sed 's/^run 1 detail: //')
    echo "chromium: $answer"
    sums chromium <<<"$answer"
  fi
done
