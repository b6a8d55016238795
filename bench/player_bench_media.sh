# The set-up the player's canvas benchmarks share, sourced by
# bench/player_canvas_bench.sh and bench/desktop_player_bench.sh from the
# top of the tree with BUILD set: WORK, FILE there, the 40 s 1080p 30 fps
# video, and the machine named. WORK is ZOZ_BENCH_DIR where a caller lends
# its folder (the video made there once stays for the next run, and the
# folder is the caller's to remove), else a folder of this run's own under
# BUILD that `bench_media_cleanup` removes: it is the exit trap set here,
# and a script that sets its own calls it from that.
if [ -n "${ZOZ_BENCH_DIR:-}" ]; then
  WORK=$ZOZ_BENCH_DIR
  WORK_OWNED=0
  mkdir -p "$WORK"
else
  mkdir -p "$BUILD"
  WORK=$(mktemp -d "$BUILD/bench-tmp.XXXXXX")
  WORK_OWNED=1
fi
WORK=$(cd "$WORK" && pwd)
bench_media_cleanup() {
  if [ "$WORK_OWNED" = 1 ]; then rm -rf "$WORK"; fi
  return 0
}
trap bench_media_cleanup EXIT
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
