# The set-up the player's canvas benchmarks share, sourced by
# bench/player_canvas_bench.sh and bench/desktop_player_bench.sh from the
# top of the tree with BUILD set: WORK (ZOZ_BENCH_DIR, else
# BUILD/bench-tmp), FILE there, the 40 s 1080p 30 fps video made once, and
# the machine named.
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
