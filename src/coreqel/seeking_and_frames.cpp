// Seeking, frames for the page and the subtitle due now.
#include <cmath>

#include "coreqel/blocking_work.h"
#include "coreqel/live_session.h"
#include "coreqel/seek_landing.h"
#include "coreqel/subtitle_events.h"
#include "coreqel/video_frames.h"
#include "coreqel/window_playback.h"

namespace zoz::coreqel {

// A refused position returns before the slot is looked up, so it overtakes no running seek. An
// accepted one gets its generation here and the seek itself runs as blocking work.
CommandResult<PlaybackCoreStatus> seek_playback_core(PlaybackCoreRegistry& registry,
                                                     std::string_view window,
                                                     support::TaskRuntime& runtime,
                                                     double position) {
  // Written as a negated acceptance so that NaN fails too, since each comparison with NaN is
  // false. 0 and 12.5 pass, -1 and infinity are refused.
  if (!(position == 0 || (position > 0 && std::isfinite(position)))) {
    return support::new_flagged_command_error("playback_seek_invalid", "seek 位置无效", false);
  }
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  // fetch_add returns the old value, so a counter at 4 becomes 5 and this call owns 5. Any later
  // seek, open or close on the slot moves the counter on, which is how the older seek can tell it
  // was overtaken.
  std::uint64_t generation = (*slot)->seek_generation.fetch_add(1) + 1;
  return run_core_blocking(
      runtime,
      [slot = *slot, position, generation] {
        return seek_core_session(*slot, position, generation);
      },
      support::new_flagged_command_error("playback_seek_worker_failed",
                                         "ZoziveDed Core seek 任务异常退出", true));
}

CommandResult<std::optional<CoreVideoFrame>> get_playback_core_video_frame(
    PlaybackCoreRegistry& registry, std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  CoreSessionRef session;
  std::optional<CoreVideoFrame> frame;
  {
    auto state = require_core_session(**slot);
    if (!state) return support::fail(std::move(state).error());
    session = (*state)->session;
    // A window without an instance is an ordinary empty answer here, not an error.
    if (!session) return std::nullopt;
    auto taken = take_latest_frame(*session->context);
    if (!taken) return support::fail(std::move(taken).error());
    frame = std::move(*taken);
  }
  if (!frame) return std::nullopt;
  // Reported only when a frame is really handed out, and after the state lock of the block above
  // is released; the copied reference keeps the instance alive until then.
  session->library->pqel_note_video_output_presented(session->handle);
  return frame;
}

CommandResult<Bytes> get_playback_core_video_frame_binary(PlaybackCoreRegistry& registry,
                                                          std::string_view window,
                                                          std::optional<double> delivery_ms) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  CoreSessionRef session;
  {
    auto state = require_core_session(**slot);
    if (!state) return support::fail(std::move(state).error());
    session = (*state)->session;
  }
  if (!session) return Bytes{};
  auto taken = take_latest_frame(*session->context);
  if (!taken) return support::fail(std::move(taken).error());
  std::optional<double> delivered;
  // Milliseconds become seconds, so 250 turns into 0.25. A value that is not finite counts as not
  // given.
  if (delivery_ms && std::isfinite(*delivery_ms)) delivered = *delivery_ms / 1000.0;
  const CoreVideoFrame* picture = *taken ? &**taken : nullptr;
  // Runs even with no new frame, with a null picture, so the delivery time still gets through. A
  // lead that comes back goes to the core before the empty return below.
  if (auto lead = note_picture_taken(session->handle, *session->context, picture, delivered)) {
    session->library->pqel_note_visible_video_frontier(session->handle, *lead);
  }
  if (!*taken) return Bytes{};
  // The frame is moved into the writer, so neither it nor the picture pointer may be read after
  // this line.
  Bytes bytes{write_video_frame_binary(std::move(**taken))};
  session->library->pqel_note_video_output_presented(session->handle);
  return bytes;
}

CommandResult<std::optional<CoreSubtitleEvent>> get_playback_core_subtitle(
    PlaybackCoreRegistry& registry, std::string_view window, std::optional<double> offset_seconds) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  // Held to the end of the function, so time, track and event are read under one lock.
  auto state = require_core_session(**slot);
  if (!state) return support::fail(std::move(state).error());
  CoreSessionRef session = (*state)->session;
  if (!session) return std::nullopt;
  double now = session->library->pqel_get_current_time(session->handle);
  if (!std::isfinite(now)) return std::nullopt;
  const PqelMediaInfo info = session->library->pqel_get_media_info(session->handle);
  // A negative index means no subtitle track is selected, so no event can be due.
  if (info.subtitle_selected_index < 0) return std::nullopt;
  auto event = due_subtitle_event(*session->context, now, info.subtitle_selected_index,
                                  offset_seconds.value_or(0.0));
  if (!event) return support::fail(std::move(event).error());
  if (!*event) return std::nullopt;
  return *event;
}

}  // namespace zoz::coreqel
