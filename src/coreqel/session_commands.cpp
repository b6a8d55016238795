// Opening local media, the status, media info and projection, stop and close.
#include "coreqel/blocking_work.h"
#include "coreqel/cloud_open.h"
#include "coreqel/command_rows.h"
#include "coreqel/command_support.h"
#include "coreqel/open_coordinator.h"
#include "coreqel/playback_core.h"
#include "coreqel/playback_core_commands.h"
#include "coreqel/session_close.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

// Gives the open, stop and close workers one shared error code; only the message tells which of
// them ended abnormally.
CommandError worker_failed(const char* message) {
  return support::new_flagged_command_error("playback_core_worker_failed", message, true);
}

}  // namespace

// Checks the path, ends whatever the window was playing, then waits for a worker to open the new
// media. The order matters: once the old instance is invalidated, a failing open does not bring it
// back.
CommandResult<PlaybackCoreStatus> open_playback_core_media(PlaybackCoreRegistry& registry,
                                                           std::string_view window,
                                                           support::TaskRuntime& runtime,
                                                           std::string path) {
  // An owned copy, because it is later moved into the closure that runs on a worker.
  std::string trimmed(support::trim(path));
  // A path of blanks only, such as "  ", trims to nothing and is refused here, before the current
  // playback is touched.
  if (trimmed.empty()) {
    return support::new_flagged_command_error("playback_path_empty", "媒体没有可读取的路径或 URL",
                                              false);
  }
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  // Overtakes a running open and seek of this window and closes its current instance on the
  // calling thread, before the new work is queued. The number returned marks this open; the waiter
  // and the worker both receive it, so they can compare it with the slot's counter.
  std::uint64_t generation = invalidate_core_session(**slot);
  // Taken after the previous instance was closed, so time measured from here leaves that closing
  // out.
  auto started = std::chrono::steady_clock::now();
  // The closure holds its own shared reference to the slot, so the slot outlives a removal from
  // the registry while the worker still runs.
  return await_window_open(
      runtime, *slot, generation,
      [slot = *slot, trimmed = std::move(trimmed), started, generation] {
        return open_core_media(*slot, trimmed, std::nullopt, started, std::nullopt, 0.0,
                               generation);
      },
      worker_failed("ZoziveDed Core 媒体打开任务异常退出"));
}

// Reading the status also updates it: the stored copy is first brought up to date from the
// instance. Without an instance the last stored status is returned unchanged.
CommandResult<PlaybackCoreStatus> get_playback_core_status(PlaybackCoreRegistry& registry,
                                                           std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto state = require_core_session(**slot);
  if (!state) return support::fail(std::move(state).error());
  // Refresh and copy happen under the same lock, so the caller gets one consistent state and not a
  // mix of two updates.
  refresh_playback_core_status(**state);
  return snapshot_playback_core_status(**state);
}

// More than a read: it also passes the frame duration that follows from the video's frame rate on
// to the core.
CommandResult<CoreMediaInfo> get_playback_core_media_info(PlaybackCoreRegistry& registry,
                                                          std::string_view window) {
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  // Only a reference; the live object above holds the instance and must stay in scope as long as
  // this is used.
  CoreSession& session = *live->session;
  const PqelMediaInfo record = session.library->pqel_get_media_info(session.handle);
  // The duration is the inverse of the rate in seconds: 25 frames per second give 0.04. A rate
  // that is zero, negative, NaN or infinite skips the call, since it would give no usable duration
  // (1.0 / 0 is infinity).
  if (std::isfinite(record.video_fps) && record.video_fps > 0) {
    session.library->pqel_set_frame_duration(session.handle, 1.0 / record.video_fps);
  }
  return read_core_media_info(record);
}

// Returns just the projection part of the status, refreshed under the state lock when an instance
// exists.
CommandResult<CoreProjection> get_playback_core_projection(PlaybackCoreRegistry& registry,
                                                           std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto state = require_core_session(**slot);
  if (!state) return support::fail(std::move(state).error());
  // With no instance there is nothing to refresh from, so the stored projection is the answer and
  // the call still succeeds.
  if (!(*state)->session) return (*state)->status.projection;
  refresh_playback_core_status(**state);
  return (*state)->status.projection;
}

// The slot stays in the registry and its generations are not advanced, unlike in a close. The
// worker fails with the session-unavailable error if the slot holds no instance by the time it
// runs.
CommandResult<PlaybackCoreStatus> stop_playback_core(PlaybackCoreRegistry& registry,
                                                     std::string_view window,
                                                     support::TaskRuntime& runtime) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return run_core_blocking(
      runtime, [slot = *slot] { return stop_core_session(*slot); },
      worker_failed("ZoziveDed Core 停止任务异常退出"));
}

// Works in three steps: take the slot out of the registry, overtake its running operations, then
// close the instance on a worker. Taking the slot out first means that later lookups of this
// window no longer reach the instance being closed.
CommandResult<PlaybackCoreStatus> close_playback_core(PlaybackCoreRegistry& registry,
                                                      std::string_view window,
                                                      support::TaskRuntime& runtime) {
  auto slot = remove_core_session(registry, window);
  // With no slot to close the result is the same released status that a real close gives, so
  // closing a window twice is no error.
  if (!slot) return released_playback_core_status();
  // Done on the calling thread, so a running open or seek is overtaken at once and not only when a
  // worker becomes free.
  overtake_slot_operations(*slot);
  // The registry has already dropped its reference, so the copy in the closure is what keeps the
  // slot alive for the worker.
  return run_core_blocking(
      runtime, [slot] { return close_core_session(*slot); },
      worker_failed("ZoziveDed Core 会话关闭任务异常退出"));
}

// For callers that cannot wait for the result or handle an error. The caller hands over a slot it
// has already taken out of the registry; null is accepted and does nothing.
void close_core_session_in_background(support::TaskRuntime& runtime,
                                      std::shared_ptr<SessionSlot> slot) {
  if (!slot) return;
  // The reference moves into the task, so this function keeps no share of the slot once it
  // returns.
  runtime.spawn_blocking([slot = std::move(slot)] {
    try {
      // Here the overtaking runs on the worker, so a running open or seek is told only when the
      // task starts, still ahead of the close itself.
      overtake_slot_operations(*slot);
      (void)close_core_session(*slot);
    } catch (...) {
      // Nobody waits for this close; the instance still goes with its last
      // reference.
    }
  });
}

namespace commands {

// The functions in this namespace adapt a command call to the functions above: they take the
// registry, the window label and, for blocking work, the runtime from the context. The coreqel::
// qualifier names the outer function, which shares its name with the wrapper.
CommandResult<PlaybackCoreStatus> open_playback_core_media(const CommandContext& context,
                                                           std::string path) {
  return coreqel::open_playback_core_media(registry_of(context), context.window_label(),
                                           context.runtime(), std::move(path));
}

// Takes no runtime: the status is read within the call, which matches its sync row in the table
// below.
CommandResult<PlaybackCoreStatus> get_playback_core_status(const CommandContext& context) {
  return coreqel::get_playback_core_status(registry_of(context), context.window_label());
}

// Also runs within the call, including the frame duration update made on the way.
CommandResult<CoreMediaInfo> get_playback_core_media_info(const CommandContext& context) {
  return coreqel::get_playback_core_media_info(registry_of(context), context.window_label());
}

// Needs only the registry and the label, as the projection comes straight from the slot's state.
CommandResult<CoreProjection> get_playback_core_projection(const CommandContext& context) {
  return coreqel::get_playback_core_projection(registry_of(context), context.window_label());
}

// Passes the runtime on because the stop runs on a worker; its row is async accordingly.
CommandResult<PlaybackCoreStatus> stop_playback_core(const CommandContext& context) {
  return coreqel::stop_playback_core(registry_of(context), context.window_label(),
                                     context.runtime());
}

// Async like the stop. The window label decides which slot is removed, so a command closes only
// the window it came from.
CommandResult<PlaybackCoreStatus> close_playback_core(const CommandContext& context) {
  return coreqel::close_playback_core(registry_of(context), context.window_label(),
                                      context.runtime());
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::initialize_native_video>("initialize_native_video", Mode::sync,
                                            kState | kWindow),
    row<&commands::get_native_video_available>("get_native_video_available", Mode::sync,
                                               kState | kWindow),
    row<&commands::set_native_video_visible>("set_native_video_visible", Mode::sync,
                                             kState | kWindow, {"visible"}),
    row<&commands::set_native_video_frame>("set_native_video_frame", Mode::sync, kState | kWindow,
                                           {"x", "y", "width", "height"}),
    row<&commands::set_native_video_gravity>("set_native_video_gravity", Mode::sync,
                                             kState | kWindow, {"mode"}),
    row<&commands::set_native_video_color_adjustments>(
        "set_native_video_color_adjustments", Mode::sync, kState | kWindow,
        {"brightness", "contrast", "saturation", "hueDegrees"}),
    row<&commands::pause_playback_core>("pause_playback_core", Mode::sync, kState | kWindow),
    row<&commands::play_playback_core>("play_playback_core", Mode::sync, kState | kWindow),
    row<&commands::open_playback_core_music>("open_playback_core_music", Mode::async,
                                             kState | kWindow,
                                             {"pickCode", "fileName", "refreshSource",
                                              "startPosition"}),
    row<&commands::open_playback_core_cloud_media>(
        "open_playback_core_cloud_media", Mode::async, kState | kWindow,
        {"pickCode", "fileName", "qualityId", "refreshSource", "startPosition"}),
    row<&commands::open_playback_core_media>("open_playback_core_media", Mode::async,
                                             kState | kWindow, {"path"}),
    row<&commands::set_hardware_acceleration_enabled>("set_hardware_acceleration_enabled",
                                                      Mode::sync, kNone, {"enabled"}),
    row<&commands::get_hardware_acceleration_enabled>("get_hardware_acceleration_enabled",
                                                      Mode::sync, kNone),
    row<&commands::get_playback_core_projection>("get_playback_core_projection", Mode::sync,
                                                 kState | kWindow),
    row<&commands::get_playback_core_subtitle>("get_playback_core_subtitle", Mode::sync,
                                               kState | kWindow, {"offsetSeconds"}),
    row<&commands::get_local_media_core_frame>("get_local_media_core_frame", Mode::async, kNone,
                                               {"path"}),
    row<&commands::get_playback_core_thumbnail>("get_playback_core_thumbnail", Mode::async,
                                                kState | kWindow, {"position"}),
    row<&commands::get_playback_core_video_frame_binary>(
        "get_playback_core_video_frame_binary", Mode::sync, kState | kWindow, {"deliveryMs"}),
    row<&commands::get_playback_core_video_frame>("get_playback_core_video_frame", Mode::sync,
                                                  kState | kWindow),
    row<&commands::get_playback_core_status>("get_playback_core_status", Mode::sync,
                                             kState | kWindow),
    row<&commands::get_playback_core_media_info>("get_playback_core_media_info", Mode::sync,
                                                 kState | kWindow),
    row<&commands::select_playback_core_subtitle_track>("select_playback_core_subtitle_track",
                                                        Mode::sync, kState | kWindow, {"index"}),
    row<&commands::get_playback_core_audio_spectrum>("get_playback_core_audio_spectrum", Mode::sync,
                                                     kState | kWindow),
    row<&commands::close_playback_core>("close_playback_core", Mode::async, kState | kWindow),
    row<&commands::load_playback_core_external_subtitle>("load_playback_core_external_subtitle",
                                                         Mode::sync, kState | kWindow, {"path"}),
    row<&commands::seek_playback_core_chapter>("seek_playback_core_chapter", Mode::sync,
                                               kState | kWindow, {"index"}),
    row<&commands::select_playback_core_audio_track>("select_playback_core_audio_track", Mode::sync,
                                                     kState | kWindow, {"index"}),
    row<&commands::set_playback_core_audio_processing>("set_playback_core_audio_processing",
                                                       Mode::sync, kState | kWindow,
                                                       {"mode", "equalizerEnabled", "bands"}),
    row<&commands::set_playback_core_equalizer>("set_playback_core_equalizer", Mode::sync,
                                                kState | kWindow, {"bass", "mid", "treble"}),
    row<&commands::set_playback_core_volume>("set_playback_core_volume", Mode::sync,
                                             kState | kWindow, {"volume"}),
    row<&commands::set_playback_core_rate>("set_playback_core_rate", Mode::sync, kState | kWindow,
                                           {"rate"}),
    row<&commands::seek_playback_core>("seek_playback_core", Mode::async, kState | kWindow,
                                       {"position"}),
    row<&commands::stop_playback_core>("stop_playback_core", Mode::async, kState | kWindow),
};

}  // namespace command_row_table

// The table has static storage, so the rows stay valid for the whole run of the program.
command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::coreqel
