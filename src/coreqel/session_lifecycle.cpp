// Opening local media, the status, media info and projection, stop and close.
#include "coreqel/blocking_work.h"
#include "coreqel/cloud_open.h"
#include "coreqel/live_session.h"
#include "coreqel/open_coordinator.h"
#include "coreqel/playback_core.h"
#include "coreqel/session_close.h"
#include "coreqel/window_playback.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

// Builds the error that is handed over along with the work, before it is known whether the work
// will fail.
CommandError worker_failed(const char* message) {
  return support::new_flagged_command_error("playback_core_worker_failed", message, true);
}

}  // namespace

// The steps up to the wait run on the caller's thread, including the closing of the old instance;
// only the opening itself goes to a worker.
CommandResult<PlaybackCoreStatus> open_playback_core_media(PlaybackCoreRegistry& registry,
                                                           std::string_view window,
                                                           support::TaskRuntime& runtime,
                                                           std::string path) {
  std::string trimmed(support::trim(path));
  // Checked ahead of the invalidation below, so an empty path leaves the media now playing as it
  // is.
  if (trimmed.empty()) {
    return support::new_flagged_command_error("playback_path_empty", "媒体没有可读取的路径或 URL",
                                              false);
  }
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  // From here on, older opens and seeks of the window are out of date. The new generation must be
  // obtained before the request is built, since the request carries it.
  std::uint64_t generation = invalidate_core_session(**slot);
  auto started = std::chrono::steady_clock::now();
  // The request is built while the closure is created, so the path moves into it once and the
  // worker reads only its own copy. Request fields not named here keep their defaults.
  return await_window_open(
      runtime, *slot, generation,
      [slot = *slot, open = MediaOpenRequest{.path = std::move(trimmed),
                                             .started = started,
                                             .generation = generation}] {
        return open_core_media(*slot, open);
      },
      worker_failed("ZoziveDed Core 媒体打开任务异常退出"));
}

CommandResult<PlaybackCoreStatus> get_playback_core_status(PlaybackCoreRegistry& registry,
                                                           std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto state = require_core_session(**slot);
  if (!state) return support::fail(std::move(state).error());
  // Changes the stored status in place, so later readers of the slot see the refreshed values too.
  refresh_playback_core_status(**state);
  return snapshot_playback_core_status(**state);
}

CommandResult<CoreMediaInfo> get_playback_core_media_info(PlaybackCoreRegistry& registry,
                                                          std::string_view window) {
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  CoreSession& session = *live->session;
  const PqelMediaInfo record = session.library->pqel_get_media_info(session.handle);
  // Guards the division: only a finite rate above zero is turned into a duration, so 50 frames per
  // second become 0.02 seconds and a rate of 0 sets nothing.
  if (std::isfinite(record.video_fps) && record.video_fps > 0) {
    session.library->pqel_set_frame_duration(session.handle, 1.0 / record.video_fps);
  }
  return read_core_media_info(record);
}

// Gives a projection with or without an instance; only with one is it refreshed first.
CommandResult<CoreProjection> get_playback_core_projection(PlaybackCoreRegistry& registry,
                                                           std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto state = require_core_session(**slot);
  if (!state) return support::fail(std::move(state).error());
  if (!(*state)->session) return (*state)->status.projection;
  refresh_playback_core_status(**state);
  return (*state)->status.projection;
}

// The slot is looked up on the caller's thread, so a failed lookup is reported without starting a
// worker.
CommandResult<PlaybackCoreStatus> stop_playback_core(PlaybackCoreRegistry& registry,
                                                     std::string_view window,
                                                     support::TaskRuntime& runtime) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return run_core_blocking(
      runtime, [slot = *slot] { return stop_core_session(*slot); },
      worker_failed("ZoziveDed Core 停止任务异常退出"));
}

CommandResult<PlaybackCoreStatus> close_playback_core(PlaybackCoreRegistry& registry,
                                                      std::string_view window,
                                                      support::TaskRuntime& runtime) {
  // Removal hands the registry's reference to this call, so of two closes racing for one window
  // only one gets the slot; the other returns the released status.
  auto slot = remove_core_session(registry, window);
  if (!slot) return released_playback_core_status();
  // Must come before the close is queued, so that an open still running learns that its window is
  // gone.
  overtake_slot_operations(*slot);
  return run_core_blocking(
      runtime, [slot] { return close_core_session(*slot); },
      worker_failed("ZoziveDed Core 会话关闭任务异常退出"));
}

// Fire and forget: neither the status nor an error of the close reaches the caller.
void close_core_session_in_background(support::TaskRuntime& runtime,
                                      std::shared_ptr<SessionSlot> slot) {
  if (!slot) return;
  runtime.spawn_blocking([slot = std::move(slot)] {
    try {
      overtake_slot_operations(*slot);
      (void)close_core_session(*slot);
    } catch (...) {
      // Nobody waits for this close; the instance still goes with its last
      // reference.
    }
  });
}

}  // namespace zoz::coreqel
