/*
 * Turns decoded subtitles into cues and keeps them per track, sorted by start, so the ones due at
 * a playback time can be handed out. cue_from_subtitle builds a cue from FFmpeg's rectangles,
 * passing ASS text through clean_ass_text and painting bitmaps into one RGBA picture.
 * load_subtitle_file runs a whole local file through that conversion into the caller's vector,
 * without touching a store. SubtitleStore takes cues by add, hands out copies by due, once per
 * epoch, and sheds pictures by trim. Its mutex guards the tracks, so calls may come from different
 * threads.
 */
#include "subtitles.h"

#include "pqel/pqel.h"
#include "support/text_encoding.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace pqel_core {
namespace {

constexpr size_t kMaxCuesPerTrack = 200000;
constexpr int64_t kBitmapBudget = int64_t{64} << 20;
// Applies to a single rectangle and to the box around all of them. The largest picture, 4096 x
// 4096 x 4 bytes, is exactly kBitmapBudget, so one such picture alone does not exceed a track's
// budget.
constexpr int kMaxBitmapSide = 4096;
constexpr size_t kMaxCueText = 65536;
constexpr int64_t kMaxSubtitleFile = int64_t{64} << 20;
constexpr int kMaxSubtitlePackets = 1000000;

// Times within a millisecond count as equal, so a cue decoded again after a seek matches despite
// rounding. delivered_epoch is left out, because the stored cue may already have been delivered
// while the new one has not.
bool same_cue(const Cue& a, const Cue& b) {
  return std::fabs(a.start - b.start) < 0.001 && std::fabs(a.end - b.end) < 0.001 &&
         a.clear == b.clear && a.text == b.text && a.bitmap_w == b.bitmap_w &&
         a.bitmap_h == b.bitmap_h && a.bitmap_x == b.bitmap_x && a.bitmap_y == b.bitmap_y &&
         a.rgba == b.rgba;
}

// FFmpeg's (iconv's) name of the encoding the subtitle text is in, read
// as the host reads the text files of other tools; null where FFmpeg reads
// the text itself (UTF-8, UTF-16 with its mark). A text whose encoding
// cannot be told is tried as GB18030, what Chinese subtitles most often
// are.
std::optional<std::string> subtitle_charset(std::string_view bytes) {
  const std::optional<std::string> found = zoz::support::detect_text_encoding(bytes);
  if (!found) return "GB18030";
  // Null makes load_subtitle_file leave sub_charenc unset.
  if (*found == "UTF-8" || *found == "UTF-16LE" || *found == "UTF-16BE") return std::nullopt;
  // The Windows forms of these, which the files of Windows tools are in.
  if (*found == "Big5") return "CP950";
  if (*found == "Shift_JIS") return "CP932";
  if (*found == "EUC-KR") return "CP949";
  return found;
}

// Text of nothing but whitespace becomes empty, which lets cue_from_subtitle treat it as no text.
void trim_in_place(std::string& s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  s = s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

void SubtitleStore::add(int track, Cue cue) {
  std::lock_guard lock(mutex_);
  Track& t = tracks_[track];
  // The search begins a millisecond early to match the tolerance of same_cue; only cues within a
  // millisecond of the new start are compared.
  auto pos = std::lower_bound(t.cues.begin(), t.cues.end(), cue.start - 0.001,
                              [](const Cue& c, double s) { return c.start < s; });
  for (auto it = pos; it != t.cues.end() && it->start < cue.start + 0.001; ++it) {
    if (same_cue(*it, cue)) return;
  }
  if (t.cues.size() >= kMaxCuesPerTrack) return;
  // For example, an open-ended cue with start and end 10 gets end 12.5 when a clearing cue arrives
  // at 12.5. A cue with its own end is left alone.
  if (cue.clear && pos != t.cues.begin()) {
    Cue& before = *std::prev(pos);
    if (!before.clear && before.end <= before.start && before.start < cue.start) {
      before.end = cue.start;
    }
  }
  // The size must be taken before the move below empties rgba.
  t.bitmap_bytes += static_cast<int64_t>(cue.rgba.size());
  // Inserting after equal starts keeps cues of the same time in the order they arrived, and keeps
  // the vector sorted for the binary searches here and in due.
  auto at = std::upper_bound(t.cues.begin(), t.cues.end(), cue.start,
                             [](double s, const Cue& c) { return s < c.start; });
  t.cues.insert(at, std::move(cue));
}

// The lock is taken anew for each cue, so another thread can see the list partly added.
void SubtitleStore::add_all(int track, std::vector<Cue> cues) {
  for (auto& c : cues) add(track, std::move(c));
}

std::vector<Cue> SubtitleStore::due(int track, double now, double lookahead, uint64_t epoch) {
  std::lock_guard lock(mutex_);
  std::vector<Cue> out;
  auto found = tracks_.find(track);
  if (found == tracks_.end()) return out;
  auto& cues = found->second.cues;
  // Cues are rarely longer than ten minutes; older starts need no look.
  auto it = std::lower_bound(cues.begin(), cues.end(), now - 600.0,
                             [](const Cue& c, double s) { return c.start < s; });
  for (; it != cues.end() && it->start <= now + lookahead; ++it) {
    // New cues carry epoch 0, so callers must pass a nonzero epoch, and a new one to have showing
    // cues delivered again.
    if (it->delivered_epoch == epoch) continue;
    bool showing;
    if (it->clear) {
      // A clearing cue has no duration, so it stays deliverable for half a second after its start.
      showing = it->start >= now - 0.5;
    } else if (it->end > it->start) {
      showing = it->end > now - 0.05;
    } else {
      // An open-ended cue shows until its successor starts: with open-ended cues at 10 and 15 and
      // now at 20, the first is skipped and the second delivered.
      auto next = std::next(it);
      showing = next == cues.end() || next->start > now;
    }
    if (!showing) continue;
    // Only cues handed out are marked; one skipped here can still be delivered later in the same
    // epoch.
    it->delivered_epoch = epoch;
    out.push_back(*it);
  }
  return out;
}

// The budget holds for each track separately. Each pass removes the picture cue whose start is
// farthest from now, before or after it; cues without a picture are never removed. An erased cue
// is no longer known to add, which accepts it again when it is decoded anew.
void SubtitleStore::trim(double now) {
  std::lock_guard lock(mutex_);
  for (auto& [id, t] : tracks_) {
    while (t.bitmap_bytes > kBitmapBudget) {
      auto victim = t.cues.end();
      double farthest = -1;
      for (auto it = t.cues.begin(); it != t.cues.end(); ++it) {
        if (it->rgba.empty()) continue;
        const double d = std::fabs(it->start - now);
        if (d > farthest) {
          farthest = d;
          victim = it;
        }
      }
      if (victim == t.cues.end()) break;
      t.bitmap_bytes -= static_cast<int64_t>(victim->rgba.size());
      t.cues.erase(victim);
    }
  }
}

size_t SubtitleStore::count(int track) {
  std::lock_guard lock(mutex_);
  auto it = tracks_.find(track);
  return it == tracks_.end() ? 0 : it->second.cues.size();
}

std::string clean_ass_text(std::string_view event) {
  std::string_view text = event;
  // An ASS event carries eight fields before its text; a "Dialogue:" line
  // of a script carries nine.
  int fields = 0;
  if (text.substr(0, 9) == "Dialogue:") {
    fields = 9;
  } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    fields = 8;
  }
  if (fields > 0) {
    size_t pos = 0;
    int commas = 0;
    while (commas < fields && pos < text.size()) {
      if (text[pos] == ',') ++commas;
      ++pos;
    }
    // "0,0,Default,,0,0,0,,Hello, world" loses its eight fields and keeps "Hello, world", comma
    // included. With too few commas the text stays whole, so "7 days" survives.
    if (commas == fields) text = text.substr(pos);
  }
  std::string out;
  out.reserve(text.size());
  bool drawing = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      const size_t close = text.find('}', i);
      if (close == std::string_view::npos) break;
      const std::string_view block = text.substr(i + 1, close - i - 1);
      // \p with a digit switches drawing mode: "{\p1}m 0 0 l 10 0{\p0}Hi" yields "Hi". The digit
      // check keeps \pos from counting, and the last switch in a block wins.
      for (size_t p = block.find("\\p"); p != std::string_view::npos;
           p = block.find("\\p", p + 2)) {
        if (p + 2 < block.size() && block[p + 2] >= '0' && block[p + 2] <= '9') {
          drawing = block[p + 2] != '0';
        }
      }
      i = close;
      continue;
    }
    // Must come after the block handling, or the \p0 that ends a drawing would be skipped too.
    if (drawing) continue;
    if (c == '\\' && i + 1 < text.size()) {
      const char n = text[i + 1];
      if (n == 'N' || n == 'n') {
        out += '\n';
        ++i;
        continue;
      }
      if (n == 'h') {
        out += ' ';
        ++i;
        continue;
      }
    }
    out += c;
  }
  trim_in_place(out);
  return out;
}

std::optional<Cue> cue_from_subtitle(const AVSubtitle& sub, double start, double packet_duration,
                                     int canvas_w, int canvas_h) {
  Cue cue;
  cue.start = start + sub.start_display_time / 1000.0;
  // Display times are milliseconds relative to the packet: start 10 with 500 and 2500 gives 10.5
  // to 12.5. UINT32_MAX means no known end; then the packet duration counts from cue.start, and
  // without one the end equals the start, which marks the cue open-ended.
  if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX) {
    cue.end = start + sub.end_display_time / 1000.0;
  } else if (packet_duration > 0) {
    cue.end = cue.start + packet_duration;
  } else {
    cue.end = cue.start;
  }
  // A NaN start would break the ordering that the store's binary searches rely on.
  if (!std::isfinite(cue.start) || !std::isfinite(cue.end)) return std::nullopt;

  // The box starts inverted, so if no bitmap is accepted x1 > x0 fails and no picture is made.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* r = sub.rects[i];
    if (!r) continue;
    if (r->type == SUBTITLE_TEXT && r->text) {
      if (!cue.text.empty()) cue.text += '\n';
      cue.text += r->text;
    } else if (r->type == SUBTITLE_ASS && r->ass) {
      const std::string t = clean_ass_text(r->ass);
      if (!t.empty()) {
        if (!cue.text.empty()) cue.text += '\n';
        cue.text += t;
      }
    } else if (r->type == SUBTITLE_BITMAP && r->w > 0 && r->h > 0 && r->data[0] && r->data[1] &&
               r->x >= 0 && r->y >= 0 && r->w <= kMaxBitmapSide && r->h <= kMaxBitmapSide) {
      x0 = std::min(x0, r->x);
      y0 = std::min(y0, r->y);
      x1 = std::max(x1, r->x + r->w);
      y1 = std::max(y1, r->y + r->h);
    }
  }
  trim_in_place(cue.text);
  // Overlong text is dropped whole, not cut.
  if (cue.text.size() > kMaxCueText) cue.text.clear();
  if (x1 > x0 && y1 > y0 && x1 - x0 <= kMaxBitmapSide && y1 - y0 <= kMaxBitmapSide) {
    cue.bitmap_x = x0;
    cue.bitmap_y = y0;
    cue.bitmap_w = x1 - x0;
    cue.bitmap_h = y1 - y0;
    // Zero is fully transparent, which is what gaps between rectangles stay.
    cue.rgba.assign(static_cast<size_t>(cue.bitmap_w) * cue.bitmap_h * 4, 0);
    for (unsigned i = 0; i < sub.num_rects; ++i) {
      const AVSubtitleRect* r = sub.rects[i];
      // These conditions must match those of the first pass: a rectangle that did not widen the
      // box could be painted outside the buffer.
      if (!r || r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] ||
          !r->data[1] || r->x < 0 || r->y < 0 || r->w > kMaxBitmapSide || r->h > kMaxBitmapSide) {
        continue;
      }
      const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
      const int colors = std::clamp(r->nb_colors, 0, 256);
      for (int y = 0; y < r->h; ++y) {
        const uint8_t* src = r->data[0] + static_cast<ptrdiff_t>(y) * r->linesize[0];
        uint8_t* dst =
            cue.rgba.data() + (static_cast<size_t>(r->y - y0 + y) * cue.bitmap_w + (r->x - x0)) * 4;
        for (int x = 0; x < r->w; ++x) {
          const uint8_t index = src[x];
          // Palette entries are 32-bit ARGB words, so 0x80FF0000 becomes the bytes FF 00 00 80.
          // Indexes past the palette become transparent. Pixels are overwritten, not blended,
          // where rectangles overlap.
          const uint32_t argb = index < colors ? palette[index] : 0;
          dst[4 * x + 0] = static_cast<uint8_t>(argb >> 16);
          dst[4 * x + 1] = static_cast<uint8_t>(argb >> 8);
          dst[4 * x + 2] = static_cast<uint8_t>(argb);
          dst[4 * x + 3] = static_cast<uint8_t>(argb >> 24);
        }
      }
    }
    // Without a known canvas, the right and bottom edges of the box stand in for its size.
    cue.video_w = canvas_w > 0 ? canvas_w : x1;
    cue.video_h = canvas_h > 0 ? canvas_h : y1;
  }
  cue.clear = cue.text.empty() && cue.rgba.empty();
  return cue;
}

// Cues are appended to out, which is not cleared first.
int32_t load_subtitle_file(const char* path, int canvas_w, int canvas_h, std::vector<Cue>* out) {
  if (!path || !*path || !out) return PQEL_STATUS_INVALID_ARGUMENT;
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return PQEL_STATUS_OPEN_FAILED;
  if (st.st_size > kMaxSubtitleFile) return PQEL_STATUS_UNSUPPORTED;

  // These bytes serve only to detect the encoding; FFmpeg opens and reads the file itself below.
  std::string bytes;
  {
    FILE* f = std::fopen(path, "rb");
    if (!f) return PQEL_STATUS_OPEN_FAILED;
    bytes.resize(static_cast<size_t>(st.st_size));
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(got);
  }
  const std::optional<std::string> charset = subtitle_charset(bytes);

  AVFormatContext* raw = nullptr;
  AVDictionary* opts = nullptr;
  // Keeps FFmpeg from following a reference in the file to another protocol, such as a network
  // address.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  // The explicit prefix keeps a path with a colon in it from being read as a protocol name.
  const std::string url = std::string("file:") + path;
  int ret = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (ret < 0) return PQEL_STATUS_OPEN_FAILED;
  // Ownership starts only here, since avformat_open_input frees the context itself when it fails.
  InputPtr fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return PQEL_STATUS_OPEN_FAILED;
  int index = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) return PQEL_STATUS_NO_STREAM;
  AVStream* stream = fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return PQEL_STATUS_DECODER;
  CodecPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0) {
    return PQEL_STATUS_DECODER;
  }
  // FFmpeg needs the time base to turn packet durations into display times.
  dec->pkt_timebase = stream->time_base;
  AVDictionary* dopts = nullptr;
  av_dict_set(&dopts, "sub_text_format", "ass", 0);
  // Makes FFmpeg convert the packets to UTF-8 before decoding them.
  if (charset) av_dict_set(&dopts, "sub_charenc", charset->c_str(), 0);
  ret = avcodec_open2(dec.get(), codec, &dopts);
  av_dict_free(&dopts);
  if (ret < 0) return PQEL_STATUS_DECODER;

  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return PQEL_STATUS_DECODER;
  const double offset = fmt->start_time != AV_NOPTS_VALUE && fmt->start_time > 0
                            ? fmt->start_time / static_cast<double>(AV_TIME_BASE)
                            : 0.0;
  for (int n = 0; n < kMaxSubtitlePackets; ++n) {
    ret = av_read_frame(fmt.get(), pkt.get());
    // The end of the file and a read error both stop the loop, and the cues gathered so far are
    // returned with OK.
    if (ret < 0) break;
    // A packet without a timestamp cannot be placed in time and is skipped.
    if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE) {
      AVSubtitle sub{};
      int got = 0;
      if (avcodec_decode_subtitle2(dec.get(), &sub, &got, pkt.get()) >= 0 && got) {
        const double start = to_seconds(pkt->pts, stream->time_base) - offset;
        const double duration =
            pkt->duration > 0 ? to_seconds(pkt->duration, stream->time_base) : 0;
        auto cue = cue_from_subtitle(sub, start, duration, canvas_w, canvas_h);
        if (cue) out->push_back(std::move(*cue));
        avsubtitle_free(&sub);
      }
    }
    av_packet_unref(pkt.get());
  }
  return PQEL_STATUS_OK;
}

}  // namespace pqel_core
