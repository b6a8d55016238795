// Subtitle cues of the medium's tracks and of loaded subtitle files, kept per
// track so that the cue showing now can be delivered again after a seek or a
// track selection, and the conversion of decoded subtitles into cues: ASS
// override tags stripped from text, bitmap rectangles painted into one RGBA
// picture with its position.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "av_util.h"

namespace pqel_core {

struct Cue {
  double start = 0;
  double end = 0;  // not after start: shown until the next cue
  std::string text;
  std::vector<uint8_t> rgba;
  int bitmap_w = 0, bitmap_h = 0, bitmap_x = 0, bitmap_y = 0;
  int video_w = 0, video_h = 0;
  bool clear = false;  // ends what is shown: no text, no picture
  uint64_t delivered_epoch = 0;
};

class SubtitleStore {
 public:
  // Adds a cue unless the track already holds it. A clearing cue also ends
  // an open-ended cue before it.
  void add(int track, Cue cue);
  void add_all(int track, std::vector<Cue> cues);
  // Cues of the track to deliver now: not yet delivered in this epoch,
  // starting by now + lookahead, and still showing (or starting) at now.
  std::vector<Cue> due(int track, double now, double lookahead, uint64_t epoch);
  // Drops picture cues far from now once their memory exceeds the budget.
  void trim(double now);
  size_t count(int track);

 private:
  struct Track {
    std::vector<Cue> cues;  // by start
    int64_t bitmap_bytes = 0;
  };
  std::mutex mutex_;
  std::map<int, Track> tracks_;
};

// The text of an ASS event line ("ReadOrder,Layer,Style,Name,MarginL,MarginR,
// MarginV,Effect,Text") or of a plain text, without override blocks and
// drawings, "\N" as a line break.
std::string clean_ass_text(std::string_view event);

// One cue for a decoded subtitle. start is the media time of its packet,
// packet_duration 0 when unknown, canvas the size bitmaps are placed on.
std::optional<Cue> cue_from_subtitle(const AVSubtitle& sub, double start, double packet_duration,
                                     int canvas_w, int canvas_h);

// Reads every cue of the first subtitle stream of a local subtitle file.
// Texts that are not UTF-8 are read in the encoding they are in (GBK,
// Big5 ..., told as the host tells it of lyric files), GB18030 when it
// cannot be told. 0 or a PQEL_STATUS_* code.
int32_t load_subtitle_file(const char* path, int canvas_w, int canvas_h, std::vector<Cue>* out);

}  // namespace pqel_core
