/*
 * Copies the core's fixed-size media record into structures that own their strings and lists, then
 * describes those structures to the page. read_core_media_info drives the first half: it limits
 * each list's count, converts the entries one by one and passes texts and times through the
 * record_ helpers, so bad bytes or numbers are repaired rather than reported. The record_table
 * overloads form the second half, pairing each member with the key the page sees. A new member
 * therefore needs three edits: the structure, its reader and its table.
 */
#include "coreqel/media_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/text.h"

namespace zoz::coreqel {
namespace {

// Media-info flags are read by their lowest bit.
bool flag(std::uint8_t byte) {
  return (byte & 1u) != 0;
}

// Chapter titles are read over the 132 bytes before the start time.
constexpr std::size_t kChapterTitleBytes = 132;

// The sizeof arguments give record_text the full extent of each text, which holds only while those
// members are arrays inside the record; with pointers they would yield the pointer's size. Numbers
// are copied unchanged, including the ranks and scores, so any range check is left to the reader
// of the track.
CoreAudioTrack read_audio_track(const PqelAudioTrack& t) {
  CoreAudioTrack track;
  track.title = record_text(t.title, sizeof t.title);
  track.language = record_text(t.language, sizeof t.language);
  track.codec_name = record_text(t.codec_name, sizeof t.codec_name);
  track.channels = t.channels;
  track.sample_rate = t.sample_rate;
  track.track_index = t.track_index;
  track.selected = flag(t.selected);
  track.codec_id = t.codec_id;
  track.stream_index = t.stream_index;
  track.is_default = flag(t.is_default);
  track.is_original = flag(t.is_original);
  track.is_dub = flag(t.is_dub);
  track.is_disc_authored_primary = flag(t.is_disc_authored_primary);
  track.is_auxiliary = flag(t.is_auxiliary);
  track.is_compatible_fallback = flag(t.is_compatible_fallback);
  track.auto_select_rank = t.auto_select_rank;
  track.auto_select_language_tier = t.auto_select_language_tier;
  track.auto_select_score = t.auto_select_score;
  track.is_auto_select_candidate = flag(t.is_auto_select_candidate);
  return track;
}

// Follows the same rules as read_audio_track. The stable id and hash are copied as the core gives
// them and are not derived from the title, the language or the position in the list.
CoreSubtitleTrack read_subtitle_track(const PqelSubtitleTrack& t) {
  CoreSubtitleTrack track;
  track.title = record_text(t.title, sizeof t.title);
  track.language = record_text(t.language, sizeof t.language);
  track.codec_id = t.codec_id;
  track.track_index = t.track_index;
  track.bitmap = flag(t.bitmap);
  track.selected = flag(t.selected);
  track.stream_index = t.stream_index;
  track.stable_track_id = t.stable_track_id;
  track.stable_track_hash = t.stable_track_hash;
  track.is_default = flag(t.is_default);
  track.is_forced = flag(t.is_forced);
  track.is_auxiliary_default = flag(t.is_auxiliary_default);
  track.auto_select_rank = t.auto_select_rank;
  track.auto_select_language_tier = t.auto_select_language_tier;
  track.auto_select_score = t.auto_select_score;
  track.is_auto_select_candidate = flag(t.is_auto_select_candidate);
  return track;
}

CoreChapter read_chapter(const PqelChapter& c) {
  // Stops the build if the record's layout ever puts start_time closer than 132 bytes to the
  // title, since the title read would then take bytes of the time as text.
  static_assert(offsetof(PqelChapter, start_time) - offsetof(PqelChapter, title) >=
                kChapterTitleBytes);
  // Filled by position, so this must follow the member order of CoreChapter. Swapping the two
  // times would still compile, as both are doubles.
  return {c.index, record_text(c.title, kChapterTitleBytes), record_time(c.start_time),
          record_time(c.duration)};
}

}  // namespace

// The bytes pointer must lead to at least capacity readable bytes. The search stops at that limit,
// so a text that fills its array without a NUL is taken whole: with capacity 4, "ab" plus a NUL
// gives 2 bytes and "abcd" gives 4.
std::string record_text(const char* bytes, std::size_t capacity) {
  const void* nul = std::memchr(bytes, '\0', capacity);
  std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : capacity;
  // A text cut off at the array's end can stop in the middle of a multi-byte character, so the
  // bytes are made valid UTF-8 before they go further.
  return support::to_valid_utf8(std::string_view(bytes, length));
}

// NaN, the infinities and negative values all become 0, so a caller cannot tell an unusable time
// from a true zero. The frame rate goes through here as well.
double record_time(double seconds) {
  return std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
}

std::size_t record_count(std::int32_t count, std::size_t capacity) {
  // The sign has to be tested before the cast: -1 as an unsigned size would be huge, and the
  // minimum below would then return the full capacity instead of 0. With a capacity of 8, a count
  // of 12 gives 8 and a count of 5 stays 5.
  if (count <= 0) return 0;
  return std::min(static_cast<std::size_t>(count), capacity);
}

// Works on a record the caller keeps; the result owns copies of the texts and entries and does not
// point back into it.
CoreMediaInfo read_core_media_info(const PqelMediaInfo& record) {
  CoreMediaInfo info;
  info.video_width = record.video_width;
  info.video_height = record.video_height;
  info.duration = record_time(record.duration);
  info.video_fps = record_time(record.video_fps);
  // Copied as reported and not compared with the list built next, so a user of this index has to
  // check it before looking up a track. The same goes for the subtitle index below.
  info.audio_selected_index = record.audio_selected_index;
  // The limit is the size of the record's array, so a count above it cannot lead the loop past the
  // end. Entries keep the record's order.
  for (std::size_t i = 0; i < record_count(record.audio_track_count, PQEL_MAX_AUDIO_TRACKS); ++i) {
    info.audio_tracks.push_back(read_audio_track(record.audio_tracks[i]));
  }
  info.subtitle_selected_index = record.subtitle_selected_index;
  for (std::size_t i = 0; i < record_count(record.subtitle_track_count, PQEL_MAX_SUBTITLE_TRACKS);
       ++i) {
    info.subtitle_tracks.push_back(read_subtitle_track(record.subtitle_tracks[i]));
  }
  // A record without chapters, or with a negative count, leaves the list empty.
  for (std::size_t i = 0; i < record_count(record.chapter_count, PQEL_MAX_CHAPTERS); ++i) {
    info.chapters.push_back(read_chapter(record.chapters[i]));
  }
  info.video_codec_id = record.video_codec_id;
  info.video_selected_stream_index = record.video_selected_stream_index;
  info.video_auto_select_reason = record.video_auto_select_reason;
  info.video_auto_select_area = record.video_auto_select_area;
  info.audio_codec_id = record.audio_codec_id;
  info.audio_sample_rate = record.audio_sample_rate;
  info.audio_channels = record.audio_channels;
  info.subtitle_auto_select_reason = record.subtitle_auto_select_reason;
  info.subtitle_selection_origin = record.subtitle_selection_origin;
  return info;
}

// The tag argument carries no data; its type alone selects the overload. The strings are the
// page's keys, so a C++ member can be renamed freely, while changing a string changes what the
// page receives.
const support::RecordTable<CoreAudioTrack>& record_table(support::RecordTag<CoreAudioTrack>) {
  using T = CoreAudioTrack;
  using support::field;
  // Built on the first call and shared afterwards. Initialisation of a function-local static is
  // thread-safe, and the returned reference stays valid until the program's statics are destroyed.
  static const support::RecordTable<T> table(
      "CoreAudioTrack", {
                            field<&T::title>("title"),
                            field<&T::language>("language"),
                            field<&T::codec_name>("codecName"),
                            field<&T::channels>("channels"),
                            field<&T::sample_rate>("sampleRate"),
                            field<&T::track_index>("trackIndex"),
                            field<&T::selected>("selected"),
                            field<&T::codec_id>("codecId"),
                            field<&T::stream_index>("streamIndex"),
                            field<&T::is_default>("isDefault"),
                            field<&T::is_original>("isOriginal"),
                            field<&T::is_dub>("isDub"),
                            field<&T::is_disc_authored_primary>("isDiscAuthoredPrimary"),
                            field<&T::is_auxiliary>("isAuxiliary"),
                            field<&T::is_compatible_fallback>("isCompatibleFallback"),
                            field<&T::auto_select_rank>("autoSelectRank"),
                            field<&T::auto_select_language_tier>("autoSelectLanguageTier"),
                            field<&T::auto_select_score>("autoSelectScore"),
                            field<&T::is_auto_select_candidate>("isAutoSelectCandidate"),
                        });
  return table;
}

// Differs from the audio table in more than the flags: there is no codec name here, only the
// numeric codec id.
const support::RecordTable<CoreSubtitleTrack>& record_table(support::RecordTag<CoreSubtitleTrack>) {
  using T = CoreSubtitleTrack;
  using support::field;
  static const support::RecordTable<T> table(
      "CoreSubtitleTrack", {
                               field<&T::title>("title"),
                               field<&T::language>("language"),
                               field<&T::codec_id>("codecId"),
                               field<&T::track_index>("trackIndex"),
                               field<&T::bitmap>("bitmap"),
                               field<&T::selected>("selected"),
                               field<&T::stream_index>("streamIndex"),
                               field<&T::stable_track_id>("stableTrackId"),
                               field<&T::stable_track_hash>("stableTrackHash"),
                               field<&T::is_default>("isDefault"),
                               field<&T::is_forced>("isForced"),
                               field<&T::is_auxiliary_default>("isAuxiliaryDefault"),
                               field<&T::auto_select_rank>("autoSelectRank"),
                               field<&T::auto_select_language_tier>("autoSelectLanguageTier"),
                               field<&T::auto_select_score>("autoSelectScore"),
                               field<&T::is_auto_select_candidate>("isAutoSelectCandidate"),
                           });
  return table;
}

const support::RecordTable<CoreChapter>& record_table(support::RecordTag<CoreChapter>) {
  using support::field;
  // The times listed here have already been through record_time, so the page gets finite,
  // non-negative numbers for chapters read from a record.
  static const support::RecordTable<CoreChapter> table(
      "CoreChapter", {
                         field<&CoreChapter::index>("index"),
                         field<&CoreChapter::title>("title"),
                         field<&CoreChapter::start_time>("startTime"),
                         field<&CoreChapter::duration>("duration"),
                     });
  return table;
}

// Lists the whole structure, including the three vectors, whose element types have their own
// tables above. The order of the entries is part of the contract stated in the header, so a new
// member belongs at the matching place in both.
const support::RecordTable<CoreMediaInfo>& record_table(support::RecordTag<CoreMediaInfo>) {
  using T = CoreMediaInfo;
  using support::field;
  static const support::RecordTable<T> table(
      "CoreMediaInfo", {
                           field<&T::video_width>("videoWidth"),
                           field<&T::video_height>("videoHeight"),
                           field<&T::duration>("duration"),
                           field<&T::video_fps>("videoFps"),
                           field<&T::audio_selected_index>("audioSelectedIndex"),
                           field<&T::audio_tracks>("audioTracks"),
                           field<&T::subtitle_selected_index>("subtitleSelectedIndex"),
                           field<&T::subtitle_tracks>("subtitleTracks"),
                           field<&T::chapters>("chapters"),
                           field<&T::video_codec_id>("videoCodecId"),
                           field<&T::video_selected_stream_index>("videoSelectedStreamIndex"),
                           field<&T::video_auto_select_reason>("videoAutoSelectReason"),
                           field<&T::video_auto_select_area>("videoAutoSelectArea"),
                           field<&T::audio_codec_id>("audioCodecId"),
                           field<&T::audio_sample_rate>("audioSampleRate"),
                           field<&T::audio_channels>("audioChannels"),
                           field<&T::subtitle_auto_select_reason>("subtitleAutoSelectReason"),
                           field<&T::subtitle_selection_origin>("subtitleSelectionOrigin"),
                       });
  return table;
}

}  // namespace zoz::coreqel
