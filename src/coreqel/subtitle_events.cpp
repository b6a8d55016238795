/*
 * Turns the core's subtitle reports into events that own their text and picture, and picks the one
 * to show at a given time. The callback cleans the text and encodes the bitmap before it takes the
 * queue's lock, then appends the event unless it repeats the newest one. Readers take the same
 * lock, prune finished events from the front and search from the back, so the latest report wins.
 * The clearing functions empty the queue or cut it down to one seek generation, which keeps cues
 * of an earlier position or track from being found.
 */
#include "coreqel/subtitle_events.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/base64.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

constexpr std::size_t kMaxSubtitleTextBytes = 65'536;
// Applies to each side, so the largest bitmap encoded is 4096 x 4096, or 64 MiB of raw RGBA.
constexpr std::int32_t kMaxBitmapDimension = 4096;

// Null and over-long texts both become empty; a long text is not cut short. Invalid UTF-8 is
// repaired before trimming.
std::string event_text(const char* text) {
  if (text == nullptr) return {};
  // Looks one byte past the limit: 65,536 bytes are accepted, 65,537 are recognised as too long,
  // and no more than that is read.
  std::size_t length = strnlen(text, kMaxSubtitleTextBytes + 1);
  if (length > kMaxSubtitleTextBytes) return {};
  return std::string(support::trim(support::to_valid_utf8(std::string_view(text, length))));
}

// The seek generation takes part, so a cue reported again after a seek is not a repeat. Starts
// within 0.1 ms count as equal; the end time and the bitmap's place are not compared.
bool is_repeat(const CoreSubtitleEvent& newest, const CoreSubtitleEvent& fresh) {
  return newest.seek_generation == fresh.seek_generation &&
         newest.track_index == fresh.track_index &&
         std::fabs(newest.start - fresh.start) <= 0.0001 && newest.text == fresh.text &&
         newest.bitmap_data_url == fresh.bitmap_data_url;
}

}  // namespace

// Encodes in two passes: the first, without a buffer, only asks for the size. `pixels` must hold
// width * height * 4 bytes with no padding between rows, since a row stride of 0 tells libpng they
// are tightly packed.
std::optional<std::string> rgba_png_data_url(const std::uint8_t* pixels, std::int32_t width,
                                             std::int32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels, 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The second pass stores the number of bytes written in `size`; anything beyond it is cut off.
  png.resize(size);
  return "data:image/png;base64," + support::base64_encode(png);
}

// Runs on the core's call; everything kept is copied out of `record` before it returns.
void on_core_subtitle_events(pqel_player*, const PqelSubtitleEvent* record, void* user) {
  auto* context = static_cast<CoreHostContext*>(user);
  if (context == nullptr || record == nullptr || context->closed.load()) return;
  CoreSubtitleEvent event;
  event.text = event_text(record->text);
  // A bitmap outside the limits, or one that fails to encode, leaves the event without a picture
  // but does not discard it. With no text either, it then acts as a clearing event.
  if (record->bitmap != nullptr && record->bitmap_width >= 1 &&
      record->bitmap_width <= kMaxBitmapDimension && record->bitmap_height >= 1 &&
      record->bitmap_height <= kMaxBitmapDimension) {
    event.bitmap_data_url =
        rgba_png_data_url(record->bitmap, record->bitmap_width, record->bitmap_height);
  }
  event.start = sanitized_time(record->start_pts);
  event.end = sanitized_time(record->end_pts);
  event.seek_generation = record->seek_generation;
  event.bitmap_width = record->bitmap_width;
  event.bitmap_height = record->bitmap_height;
  event.bitmap_x = record->bitmap_x;
  event.bitmap_y = record->bitmap_y;
  event.video_width = record->video_width;
  event.video_height = record->video_height;
  event.track_index = record->track_index;

  auto queue = context->subtitles.lock();
  if (!queue) return;
  auto& events = **queue;
  // Only the newest event is compared, so A, B, A is stored as three events.
  if (!events.empty() && is_repeat(events.back(), event)) return;
  // Arrival order is the queue's order; at capacity the oldest events make room.
  events.push_back(std::move(event));
  while (events.size() > kSubtitleQueueCapacity) events.pop_front();
}

support::CommandResult<std::optional<CoreSubtitleEvent>> due_subtitle_event(
    CoreHostContext& context, double now, std::int32_t selected_track, double offset) {
  offset = std::clamp(offset, -1.0, 1.0);
  auto queue = context.subtitles.lock();
  if (!queue) {
    return support::new_flagged_command_error("playback_core_subtitle_unavailable",
                                              "ZoziveDed Core 字幕事件暂时不可用", true);
  }
  auto& events = **queue;
  while (!events.empty()) {
    const CoreSubtitleEvent& oldest = events.front();
    // An end at or before the start means the event has no known end, so it is not pruned by time.
    // An event ending at 10 with an offset of 0.5 goes once `now` passes 12.5. Pruning stops at
    // the first event that stays.
    if (oldest.end > oldest.start && now - 2.0 > oldest.end + offset) {
      events.pop_front();
    } else {
      break;
    }
  }
  // Newest first: where two cues of the track overlap, the one reported later is answered.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->track_index != selected_track) continue;
    // Both edges have 50 ms of slack: a cue from 10 to 12 without offset is due from 9.95 to
    // 12.05. The negated comparisons make a NaN time count as not due.
    if (!(it->start + offset <= now + 0.05)) continue;
    if (!(it->end <= it->start || now <= it->end + offset + 0.05)) continue;
    // A clearing event ends the search; going on would bring back an older cue without an end.
    if (it->text.empty() && !it->bitmap_data_url) return std::optional<CoreSubtitleEvent>{};
    return std::optional<CoreSubtitleEvent>(*it);
  }
  return std::optional<CoreSubtitleEvent>{};
}

void clear_subtitle_events(CoreHostContext& context) {
  if (auto queue = context.subtitles.lock()) (*queue)->clear();
}

// Keeps events whose generation equals the given one; the test is for equality, not for age.
void clear_subtitle_events_before_seek(CoreHostContext& context, std::uint64_t seek_generation) {
  auto queue = context.subtitles.lock();
  if (!queue) return;
  std::erase_if(**queue, [seek_generation](const CoreSubtitleEvent& event) {
    return static_cast<std::uint64_t>(event.seek_generation) != seek_generation;
  });
}

const support::RecordTable<CoreSubtitleEvent>& record_table(support::RecordTag<CoreSubtitleEvent>) {
  using E = CoreSubtitleEvent;
  using support::field;
  static const support::RecordTable<E> table("CoreSubtitleEvent",
                                             {
                                                 field<&E::start>("startPts"),
                                                 field<&E::end>("endPts"),
                                                 field<&E::text>("text"),
                                                 field<&E::bitmap_data_url>("bitmapDataUrl"),
                                                 field<&E::bitmap_width>("bitmapWidth"),
                                                 field<&E::bitmap_height>("bitmapHeight"),
                                                 field<&E::bitmap_x>("bitmapX"),
                                                 field<&E::bitmap_y>("bitmapY"),
                                                 field<&E::video_width>("videoWidth"),
                                                 field<&E::video_height>("videoHeight"),
                                                 field<&E::track_index>("trackIndex"),
                                                 field<&E::seek_generation>("seekGeneration"),
                                             });
  return table;
}

}  // namespace zoz::coreqel
