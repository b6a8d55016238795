/*
 * Makes media for tests on demand by running ffmpeg, iconv and libavformat, and reads it back
 * through ffprobe and ffmpeg so that tests have something to compare with. fixture() is the
 * centre: it takes the process's mutex, then the file lock, looks again for the file, builds it
 * under a temporary name and renames it into place. A recipe may call fixture() for its own
 * inputs, so generation can re-enter itself on one thread. A finished fixture stays on disk for
 * later callers, while scratch_dir() gives a folder that is deleted when the process exits. A
 * command that fails throws before the rename, so a partial file does not get the final name.
 */
#include "media_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace core_test {
namespace {

// srt_cues() repeats these cues as seconds and plain text, so change both together. 00:00:00,500
// is 0.5 there and the b tags are gone. The third cue is not ASCII, which makes the GB18030 copy
// differ in its bytes.
const char* kSrt =
    "1\n00:00:00,500 --> 00:00:01,500\nHello <b>world</b>\n\n"
    "2\n00:00:02,000 --> 00:00:03,000\nSecond line\nwith break\n\n"
    "3\n00:00:04,000 --> 00:00:05,500\n第三句\n";

// With TIMEBASE=1/1000 the START and END values are milliseconds, so END=2000 is 2 s. The last
// chapter ends at 6000, the length of multi.mkv.
const char* kChapters =
    ";FFMETADATA1\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Intro\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Middle\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=6000\ntitle=End\n";

// -y overwrites a temporary file left by an interrupted run, where ffmpeg would otherwise refuse.
// The closing space matters because callers append their arguments directly.
const std::string kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

// Also catches the -1 that run() gives for a command that did not exit normally.
void must(int status, const std::string& what) {
  if (status != 0) throw std::runtime_error("fixture generation failed: " + what);
}

// The key frame spacing follows from gop at 25 fps: 25 gives one each second, while 250 is more
// than the 125 frames of a 5 s clip, so only the first is one. -keyint_min and -sc_threshold 0
// keep the encoder from adding others. The result ends in a space so that callers can append
// options.
std::string av_args(double seconds, int gop) {
  const std::string d = std::to_string(seconds);
  return "-f lavfi -i testsrc=duration=" + d + ":size=320x240:rate=25 " +
         "-f lavfi -i sine=frequency=440:duration=" + d + ":sample_rate=48000 " +
         "-map 0:v -map 1:a -c:v libx264 -preset veryfast -g " + std::to_string(gop) +
         " -keyint_min " + std::to_string(gop) +
         " -sc_threshold 0 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 -t " + d + " ";
}

// A Matroska file with one DVD subtitle stream, written with libavformat
// because the ffmpeg tool cannot turn text into bitmap subtitles.
void write_dvdsub(const fs::path& path) {
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  if (!enc) throw std::runtime_error("no dvdsub encoder");
  AVCodecContext* ctx = avcodec_alloc_context3(enc);
  // The canvas has the size of the video that bitmap.mkv adds, and the boxes must fit in it: the
  // first reaches x = 110 + 100 = 210 and y = 180 + 40 = 220.
  ctx->width = 320;
  ctx->height = 240;
  ctx->time_base = AVRational{1, 1000};
  if (avcodec_open2(ctx, enc, nullptr) < 0) throw std::runtime_error("dvdsub encoder open");
  AVFormatContext* oc = nullptr;
  avformat_alloc_output_context2(&oc, nullptr, "matroska", path.c_str());
  AVStream* st = avformat_new_stream(oc, nullptr);
  // Copied after the encoder is opened, because opening it fills in the extradata that the track
  // header needs.
  avcodec_parameters_from_context(st->codecpar, ctx);
  // Matroska counts in milliseconds by default, so the packet times below are written without
  // rescaling.
  st->time_base = AVRational{1, 1000};
  if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("avio_open");
  if (avformat_write_header(oc, nullptr) < 0) throw std::runtime_error("write header");
  struct Box {
    int64_t start_ms, duration_ms;
    int x, y, w, h;
    uint32_t argb;
  };
  // Times are in milliseconds: the first box shows from 1000 to 1000 + 1500 = 2500. The second
  // ends at 4000, inside the 4.5 s video.
  const Box boxes[] = {{1000, 1500, 110, 180, 100, 40, 0xFFFF0000u},
                       {3000, 1000, 120, 20, 80, 30, 0xFF00FF00u}};
  std::vector<uint8_t> buf(1 << 16);
  for (const Box& b : boxes) {
    // Each pixel is index 1, so palette[1] alone decides the colour of the box.
    std::vector<uint8_t> indices(static_cast<size_t>(b.w) * b.h, 1);
    // DVD subtitles have four colours to a picture. Entry 0 has zero alpha and is transparent; the
    // others are opaque.
    uint32_t palette[4] = {0x00000000u, b.argb, 0xFF000000u, 0xFFFFFFFFu};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = b.x;
    rect.y = b.y;
    rect.w = b.w;
    rect.h = b.h;
    rect.nb_colors = 4;
    rect.data[0] = indices.data();
    rect.linesize[0] = b.w;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    // Display times count from the packet's own time, so this stays 0 and the real start goes into
    // pts below.
    sub.start_display_time = 0;
    sub.end_display_time = static_cast<uint32_t>(b.duration_ms);
    sub.num_rects = 1;
    sub.rects = rects;
    const int n = avcodec_encode_subtitle(ctx, buf.data(), static_cast<int>(buf.size()), &sub);
    if (n <= 0) throw std::runtime_error("dvdsub encode");
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, n);
    // The packet needs its own copy, since buf is used again for the next box.
    std::memcpy(pkt->data, buf.data(), static_cast<size_t>(n));
    pkt->pts = pkt->dts = b.start_ms;
    pkt->duration = b.duration_ms;
    pkt->stream_index = 0;
    pkt->flags |= AV_PKT_FLAG_KEY;
    // The muxer takes over the packet's data here, which leaves only the packet structure to free.
    av_interleaved_write_frame(oc, pkt);
    av_packet_free(&pkt);
  }
  // The trailer is still written through oc->pb, so it must come before the close. Freeing the
  // context does not close a file opened with avio_open().
  av_write_trailer(oc);
  avio_closep(&oc->pb);
  avformat_free_context(oc);
  avcodec_free_context(&ctx);
}

using Recipe = std::function<void(const fs::path& dir, const fs::path& out)>;

// Maps a fixture's name to the function that builds it. A recipe must write to the out path it is
// given, a temporary one, and get other fixtures through fixture() so that they exist first. The
// HLS rendition is a folder of files, so fixture() builds it itself.
const std::map<std::string, Recipe>& recipes() {
  static const std::map<std::string, Recipe> table = {
      {"av.mp4",
       [](const fs::path&, const fs::path& out) {
         must(run(kFfmpeg + av_args(5, 25) + "-movflags +faststart " + quoted(out)), "av.mp4");
       }},
      {"gop.mp4",
       [](const fs::path&, const fs::path& out) {
         must(run(kFfmpeg + av_args(5, 250) + "-movflags +faststart " + quoted(out)), "gop.mp4");
       }},
      {"short.mp4",
       [](const fs::path&, const fs::path& out) {
         must(run(kFfmpeg + av_args(1.5, 25) + "-movflags +faststart " + quoted(out)), "short");
       }},
      {"nomoov.mp4",
       [](const fs::path&, const fs::path& out) {
         must(run(kFfmpeg + av_args(5, 25) + quoted(out)), "nomoov.mp4");
       }},
      {"subtitles.srt", [](const fs::path&, const fs::path& out) { write_text(out, kSrt); }},
      {"subtitles-gb18030.srt",
       [](const fs::path&, const fs::path& out) {
         must(run("iconv -f UTF-8 -t GB18030 " + quoted(fixture("subtitles.srt")) + " > " +
                  quoted(out)),
              "iconv");
       }},
      {"multi.mkv",
       [](const fs::path& dir, const fs::path& out) {
         const fs::path chapters = dir / "chapters.txt";
         write_text(chapters, kChapters);
         // The inputs are numbered in order: 0 video, 1 and 2 audio, 3 subtitles, 4 chapters. The
         // -map options and -map_chapters 4 depend on it, so a new input belongs at the end.
         must(run(kFfmpeg +
                  "-f lavfi -i testsrc=duration=6:size=320x240:rate=25 "
                  "-f lavfi -i sine=frequency=440:duration=6:sample_rate=48000 "
                  "-f lavfi -i sine=frequency=880:duration=6:sample_rate=44100 -i " +
                  quoted(fixture("subtitles.srt")) + " -i " + quoted(chapters) +
                  " -map 0:v -map 1:a -map 2:a -map 3:s -map_chapters 4 "
                  "-c:v libx264 -preset veryfast -g 25 -sc_threshold 0 -pix_fmt yuv420p "
                  "-c:a aac -ac:a:0 2 -ac:a:1 1 -c:s srt -t 6 "
                  "-metadata:s:a:0 language=eng -metadata:s:a:0 title=Main "
                  "-metadata:s:a:1 language=jpn -metadata:s:a:1 title=Commentary "
                  "-metadata:s:s:0 language=chi -metadata:s:s:0 title=Chinese "
                  "-disposition:a:0 default -disposition:a:1 0 -disposition:s:0 default " +
                  quoted(out)),
              "multi.mkv");
       }},
      {"bitmap.mkv",
       [](const fs::path& dir, const fs::path& out) {
         const fs::path video = dir / "bitmap-video.mkv";
         const fs::path subs = dir / "bitmap-subs.mkv";
         must(run(kFfmpeg +
                  "-f lavfi -i testsrc=duration=4.5:size=320x240:rate=25 -c:v libx264 "
                  "-preset veryfast -g 25 -pix_fmt yuv420p " +
                  quoted(video)),
              "bitmap video");
         write_dvdsub(subs);
         // -c copy keeps the bitmap subtitles exactly as write_dvdsub() encoded them.
         must(run(kFfmpeg + "-i " + quoted(video) + " -i " + quoted(subs) +
                  " -map 0:v -map 1:s -c copy -disposition:s:0 default " + quoted(out)),
              "bitmap.mkv");
       }},
      {"early-audio.mp4",
       [](const fs::path&, const fs::path& out) {
         // Without -t or -shortest the output runs as long as its longest input, so the picture
         // goes on for 5 s after the sound ends.
         must(run(kFfmpeg +
                  "-f lavfi -i testsrc=duration=6:size=320x240:rate=25 "
                  "-f lavfi -i sine=duration=1:sample_rate=48000 -map 0:v -map 1:a "
                  "-vf noise=alls=60:allf=t -c:v libx264 -qp 0 -preset ultrafast "
                  "-pix_fmt yuv420p -c:a aac -ac 2 "
                  "-movflags +faststart " +
                  quoted(out)),
              "early-audio.mp4");
       }},
      {"tone.wav",
       [](const fs::path&, const fs::path& out) {
         must(run(kFfmpeg + "-f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 -ac 2 " +
                  "-c:a pcm_s16le " + quoted(out)),
              "tone.wav");
       }},
      {"tiny.mp4",
       [](const fs::path&, const fs::path& out) {
         must(run(kFfmpeg +
                  "-f lavfi -i testsrc=duration=1:size=64x48:rate=10 "
                  "-f lavfi -i sine=duration=1:sample_rate=8000 -c:v libx264 -g 5 "
                  "-pix_fmt yuv420p -c:a aac -ac 1 -t 1 -movflags +faststart " +
                  quoted(out)),
              "tiny.mp4");
       }},
      {"tiny.mkv",
       [](const fs::path&, const fs::path& out) {
         // -t 1 keeps the cue that starts at 0.5 s and stops before those at 2.0 and 4.0 s.
         must(run(kFfmpeg + "-i " + quoted(fixture("tiny.mp4")) + " -i " +
                  quoted(fixture("subtitles.srt")) +
                  " -map 0 -map 1 -c:v copy -c:a copy -c:s srt -t 1 " + quoted(out)),
              "tiny.mkv");
       }},
      {"tiny.ts",
       [](const fs::path&, const fs::path& out) {
         must(run(kFfmpeg + "-i " + quoted(fixture("tiny.mp4")) + " -c copy " + quoted(out)),
              "tiny.ts");
       }},
  };
  return table;
}

// Generation nests (a recipe asks for the fixtures it is made from); the file
// lock is taken by the outermost call only.
std::recursive_mutex g_generate_mutex;
// Read and changed only with g_generate_mutex held, so a plain int is enough.
int g_generate_depth = 0;

// Lowers the count in its destructor, so a recipe that throws leaves it correct.
struct Depth {
  Depth() { ++g_generate_depth; }
  ~Depth() { --g_generate_depth; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;
};

// Keeps other processes out while one generates. An flock belongs to the open file, so a nested
// call that opened .lock again would wait for ever on the lock of its own outer call.
class FixtureLock {
 public:
  explicit FixtureLock(const fs::path& dir) {
    // The outermost call reads 0 because fixture() builds its Depth after this object. A nested
    // call returns here with fd_ at -1, and the destructor then does nothing.
    if (g_generate_depth > 0) return;
    fd_ = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FixtureLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  FixtureLock(const FixtureLock&) = delete;
  FixtureLock& operator=(const FixtureLock&) = delete;

 private:
  int fd_ = -1;
};

// An empty ZOZ_TEST_ROOT counts as unset.
fs::path base_root() {
  const char* root = std::getenv("ZOZ_TEST_ROOT");
  fs::path p = root && *root ? fs::path(root) : fs::temp_directory_path();
  fs::create_directories(p);
  return p;
}

// Uses the error_code form of remove_all, because an exception leaving a destructor would end the
// process.
struct Scratch {
  fs::path path;
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

// Quotes a path for the shell. A single quote closes the string, adds an escaped quote and opens
// it again: it's becomes 'it'\''s'.
std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Output is appended to *out, not put in its place. Gives -1 if the pipe cannot be opened or the
// shell is ended by a signal.
int run(const std::string& command, std::string* out) {
  FILE* f = popen(command.c_str(), "r");
  if (!f) return -1;
  std::array<char, 4096> buf;
  size_t n;
  // Reads to the end even without out, so the command cannot block on a full pipe.
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
    if (out) out->append(buf.data(), n);
  }
  const int status = pclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files already here are used as they are, so a changed recipe takes effect only once this folder
// is renamed or emptied.
fs::path fixture_dir() {
  static const fs::path dir = [] {
    fs::path d = base_root() / "core-fixtures-v1";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path fixture(const std::string& name) {
  const fs::path dir = fixture_dir();
  const fs::path out = dir / name;
  std::lock_guard guard(g_generate_mutex);
  // The final name appears by rename, so a file found here is complete and needs no file lock.
  if (fs::exists(out)) return out;
  FixtureLock lock(dir);
  Depth depth;
  // Another process may have made it while this one waited for the lock.
  if (fs::exists(out)) return out;
  if (name == "hls/index.m3u8") {
    const fs::path tmp = dir / "hls.tmp";
    // An interrupted run may have left segments here.
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    // Copied video can be cut only at key frames; av.mp4 has one each second, which makes 1 s
    // segments possible.
    must(run(kFfmpeg + "-i " + quoted(fixture("av.mp4")) +
             " -c copy -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename " +
             quoted(tmp / "seg%03d.ts") + " " + quoted(tmp / "index.m3u8")),
         "hls");
    // A rename onto a folder that is not empty fails, so one left without its playlist has to go
    // first.
    fs::remove_all(dir / "hls");
    fs::rename(tmp, dir / "hls");
    return out;
  }
  auto it = recipes().find(name);
  if (it == recipes().end()) throw std::runtime_error("unknown fixture " + name);
  // The tool picks the container from the extension, so keep it last.
  const fs::path tmp_named = dir / ("tmp." + name);
  it->second(dir, tmp_named);
  // Both names are in the same folder, so the file appears in one step.
  fs::rename(tmp_named, out);
  return out;
}

fs::path scratch_dir() {
  static Scratch scratch = [] {
    std::string templ = (base_root() / "core-scratch-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    // Returned this way, the object is built directly in the static. A temporary copy would delete
    // the new folder in its destructor.
    return Scratch{templ};
  }();
  return scratch.path;
}

nlohmann::json ffprobe(const fs::path& media) {
  std::string out;
  must(run("ffprobe -v error -print_format json -show_format -show_streams -show_chapters " +
               quoted(media),
           &out),
       "ffprobe " + media.string());
  return nlohmann::json::parse(out);
}

std::vector<uint8_t> ffmpeg_frame_yuv420p(const fs::path& media, double t) {
  std::string out;
  char ts[32];
  std::snprintf(ts, sizeof ts, "%.6f", t);
  // -ss stands before -i, so ffmpeg seeks in the input and decodes on to t. A 320x240 picture
  // gives 320 * 240 * 3 / 2 = 115200 bytes.
  must(run(kFfmpeg + "-ss " + ts + " -i " + quoted(media) +
               " -frames:v 1 -f rawvideo -pix_fmt yuv420p -",
           &out),
       "frame extraction");
  return std::vector<uint8_t>(out.begin(), out.end());
}

int ffmpeg_audio_peak(const fs::path& media, double seconds) {
  std::string out;
  char ts[32];
  std::snprintf(ts, sizeof ts, "%.6f", seconds);
  must(run(kFfmpeg + "-i " + quoted(media) + " -t " + ts +
               " -map 0:a:0 -f s16le -acodec pcm_s16le -",
           &out),
       "audio extraction");
  int peak = 0;
  // A lone last byte is skipped, and no samples at all give a peak of 0.
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    // The bytes are little-endian. Without the casts to uint8_t a signed char such as 0xFF would
    // spread its sign over the high byte.
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(out[i]) |
                                        (static_cast<uint8_t>(out[i + 1]) << 8));
    // Widened to int first, so that -32768 gives 32768, which 16 bits cannot hold.
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<SrtCue> srt_cues() {
  return {{0.5, 1.5, "Hello world"}, {2.0, 3.0, "Second line\nwith break"}, {4.0, 5.5, "第三句"}};
}

}  // namespace core_test
