// The media info of the core's record, as the page receives it: streams,
// the tracks to choose from, the core's choices and the chapters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pqel/pqel.h"
#include "support/record.h"

namespace zoz::coreqel {

struct CoreAudioTrack {
  std::string title;
  std::string language;
  std::string codec_name;
  std::int32_t channels = 0;
  std::int32_t sample_rate = 0;
  std::int32_t track_index = 0;
  bool selected = false;
  std::int32_t codec_id = 0;
  std::int32_t stream_index = 0;
  bool is_default = false;
  bool is_original = false;
  bool is_dub = false;
  bool is_disc_authored_primary = false;
  bool is_auxiliary = false;
  bool is_compatible_fallback = false;
  std::int32_t auto_select_rank = 0;
  std::int32_t auto_select_language_tier = 0;
  std::int32_t auto_select_score = 0;
  bool is_auto_select_candidate = false;
};
const support::RecordTable<CoreAudioTrack>& record_table(support::RecordTag<CoreAudioTrack>);

struct CoreSubtitleTrack {
  std::string title;
  std::string language;
  std::int32_t codec_id = 0;
  std::int32_t track_index = 0;
  bool bitmap = false;
  bool selected = false;
  std::int32_t stream_index = 0;
  std::int32_t stable_track_id = 0;
  std::uint64_t stable_track_hash = 0;
  bool is_default = false;
  bool is_forced = false;
  bool is_auxiliary_default = false;
  std::int32_t auto_select_rank = 0;
  std::int32_t auto_select_language_tier = 0;
  std::int32_t auto_select_score = 0;
  bool is_auto_select_candidate = false;
};
const support::RecordTable<CoreSubtitleTrack>& record_table(support::RecordTag<CoreSubtitleTrack>);

struct CoreChapter {
  std::int32_t index = 0;
  std::string title;
  double start_time = 0;
  double duration = 0;
};
const support::RecordTable<CoreChapter>& record_table(support::RecordTag<CoreChapter>);

struct CoreMediaInfo {
  std::int32_t video_width = 0;
  std::int32_t video_height = 0;
  double duration = 0;
  double video_fps = 0;
  std::int32_t audio_selected_index = 0;
  std::vector<CoreAudioTrack> audio_tracks;
  std::int32_t subtitle_selected_index = 0;
  std::vector<CoreSubtitleTrack> subtitle_tracks;
  std::vector<CoreChapter> chapters;
  std::int32_t video_codec_id = 0;
  std::int32_t video_selected_stream_index = 0;
  std::int32_t video_auto_select_reason = 0;
  std::int64_t video_auto_select_area = 0;
  std::int32_t audio_codec_id = 0;
  std::int32_t audio_sample_rate = 0;
  std::int32_t audio_channels = 0;
  std::int32_t subtitle_auto_select_reason = 0;
  std::int32_t subtitle_selection_origin = 0;
};
// The page's media info: every member, in this order.
const support::RecordTable<CoreMediaInfo>& record_table(support::RecordTag<CoreMediaInfo>);

// The bytes before the first NUL, never past the array, as valid UTF-8.
std::string record_text(const char* bytes, std::size_t capacity);
// A time in seconds: finite and not negative, else 0.
double record_time(double seconds);
// A count clamped to 0..capacity.
std::size_t record_count(std::int32_t count, std::size_t capacity);

// Reads the record by the reading rules (counts cut to capacity, texts
// repaired, bad times 0, a flag true when non-zero).
CoreMediaInfo read_core_media_info(const PqelMediaInfo& record);

}  // namespace zoz::coreqel
