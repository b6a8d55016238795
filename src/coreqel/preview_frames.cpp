// Single pictures from throw-away, muted core instances: the first picture
// of a local file (only while nothing plays) and a picture of the window's
// medium at a position. One process-wide preview lock, only ever tried,
// keeps at most one such instance alive.
#include <cmath>
#include <mutex>
#include <thread>

#include "coreqel/blocking_work.h"
#include "coreqel/live_session.h"
#include "coreqel/open_coordinator.h"
#include "coreqel/video_frames.h"
#include "coreqel/window_playback.h"
#include "support/clock.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

using namespace std::chrono_literals;

// A function-local static, so it is built once on first use even when two workers arrive together.
// Both entry points below try this same mutex, so a cover and a timed thumbnail also exclude each
// other.
std::mutex& preview_lock() {
  static std::mutex lock;
  return lock;
}

CommandError invalid(std::string_view code, std::string_view message) {
  return support::new_flagged_command_error(code, message, true);
}

// Differs from invalid only in the last flag, which says whether a retry makes sense: a path with
// a NUL in it stays unusable.
CommandError invalid_fixed(std::string_view code, std::string_view message) {
  return support::new_flagged_command_error(code, message, false);
}

// Polls the instance's mailbox until a picture arrives or the time is up.
std::optional<CoreVideoFrame> wait_for_picture(CoreSession& session,
                                               std::chrono::milliseconds limit,
                                               std::chrono::milliseconds interval) {
  // The mailbox is read before the clock, so there is at least one look and one more after the
  // last sleep. The wait can therefore overrun the limit by about one interval.
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A failed take and an empty mailbox count alike as "not yet"; neither ends the polling early.
    auto taken = take_latest_frame(*session.context);
    if (taken && *taken) return std::move(*taken);
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(interval);
  }
}

// Call with the preview lock held. Failing to load the core or a NUL in the path is an error; a
// file that does not open, or shows no picture in time, gives an empty answer.
CommandResult<std::optional<CoreVideoFrame>> take_preview_frame(const std::string& path) {
  auto loaded = load_player_core(std::make_shared<support::Guarded<bool>>(), std::nullopt, 0.0);
  if (!loaded) return support::fail(std::move(loaded).error());
  CoreSessionRef session = std::move(*loaded);
  const CoreLibrary& core = *session->library;
  // Each return after this point goes through finish, which stops the instance before dropping
  // this reference to it. `core` points into the session's library, so it must not be used once
  // the session is reset.
  auto finish = [&](CommandResult<std::optional<CoreVideoFrame>> answer) {
    core.pqel_stop(session->handle);
    session.reset();
    return answer;
  };
  // c_str() is read only up to the first NUL, so "a\0b" would open the file "a" instead.
  if (has_nul(path)) {
    return finish(invalid_fixed("media_preview_path_invalid", "媒体封面路径包含无法读取的字符"));
  }
  // Both the core's volume and the host's output are set to zero before playback starts, so no
  // sound slips out.
  core.pqel_set_volume(session->handle, 0.0f);
  set_core_audio_volume(*session->context->audio, 0.0f);
  if (core.pqel_open(session->handle, path.c_str()) != 0) {
    return finish(std::nullopt);
  }
  core.pqel_play(session->handle);
  // The argument is evaluated before finish runs, so the instance is still playing while the
  // picture is awaited.
  return finish(wait_for_picture(*session, 6s, 40ms));
}

// Everything the worker needs, held by value. The shared library pointer keeps the library loaded
// even if the window's session ends meanwhile.
struct ThumbnailSource {
  std::shared_ptr<const CoreLibrary> library;
  std::filesystem::path library_path;
  CoreOpenRequest request;
};

// The position is handed over when the instance is created. No seek is issued here; the first
// picture to arrive is the answer.
CommandResult<std::optional<CoreVideoFrame>> take_timed_thumbnail(const ThumbnailSource& source,
                                                                  double position) {
  auto created = create_core_instance(
      source.library, source.library_path, std::make_shared<support::Guarded<bool>>(),
      source.request.has_source_kind ? std::optional(CoreSourceKind::network_thumbnail)
                                     : std::nullopt,
      position);
  if (!created) return support::fail(std::move(created).error());
  CoreSessionRef session = std::move(*created);
  const CoreLibrary& core = *session->library;
  auto finish = [&](CommandResult<std::optional<CoreVideoFrame>> answer) {
    core.pqel_stop(session->handle);
    session.reset();
    return answer;
  };
  session->context->audio_suppressed.store(true);
  const CoreOpenRequest& request = source.request;
  if (has_nul(request.path)) {
    return finish(invalid_fixed("playback_thumbnail_path_invalid", "当前播放源包含无法读取的字符"));
  }
  core.pqel_set_volume(session->handle, 0.0f);
  core.pqel_set_audio_output_active(session->handle, 0);
  set_core_audio_volume(*session->context->audio, 0.0f);
  std::int32_t status = 0;
  if (request.context) {
    const CloudOpenContext& cloud = *request.context;
    if (has_nul(cloud.identity)) {
      return finish(invalid("playback_thumbnail_identity_invalid", "当前云文件身份标识无效"));
    }
    // The preview opens under a lease name of its own, such as "L1-thumbnail-1700000000000" for
    // lease "L1", not under the one in the request. A NUL in the original id carries over and is
    // caught by the next check.
    std::string lease = cloud.lease_id + "-thumbnail-" + std::to_string(support::unix_now_millis());
    if (has_nul(lease)) {
      return finish(invalid("playback_thumbnail_lease_invalid", "当前云文件预览租约无效"));
    }
    std::string headers = normalize_core_headers(cloud.headers);
    if (has_nul(headers)) {
      return finish(invalid("playback_thumbnail_headers_invalid", "当前云文件预览请求头无效"));
    }
    // The record only borrows its strings. `lease` and `headers` are locals of this block, so the
    // open call has to stay inside it.
    PqelOpenContext record{};
    record.lease_id = lease.c_str();
    record.source_type = cloud.source_type.c_str();
    record.identity = cloud.identity.c_str();
    record.access_mode = "directRead";
    record.lease_time_ms = cloud.lease_time_ms;
    record.url = request.path.c_str();
    record.headers = headers.c_str();
    status = core.pqel_open_with_context(session->handle, &record);
  } else {
    status = core.pqel_open(session->handle, request.path.c_str());
  }
  if (status != 0) return finish(std::nullopt);
  core.pqel_play(session->handle);
  return finish(wait_for_picture(*session, 7s, 32ms));
}

}  // namespace

// A blank path is answered with no picture before any worker is started.
CommandResult<std::optional<CoreVideoFrame>> get_local_media_core_frame(
    support::TaskRuntime& runtime, std::string path) {
  std::string trimmed(support::trim(path));
  if (trimmed.empty()) return std::nullopt;
  return run_core_blocking(
      runtime,
      [trimmed = std::move(trimmed)]() -> CommandResult<std::optional<CoreVideoFrame>> {
        // Taken on the worker because a std::mutex must be unlocked by the thread that locked it.
        // A busy lock gives an empty answer instead of a queue, and it is held until finish has
        // let go of the instance.
        std::unique_lock held(preview_lock(), std::try_to_lock);
        if (!held.owns_lock()) return std::nullopt;
        if (check_core_global_state()) return std::nullopt;
        return take_preview_frame(trimmed);
      },
      support::new_flagged_command_error("media_preview_worker_failed",
                                         "ZoziveDed Core 封面提取任务异常退出", true));
}

CommandResult<std::optional<CoreVideoFrame>> get_playback_core_thumbnail(
    PlaybackCoreRegistry& registry, std::string_view window, support::TaskRuntime& runtime,
    double position) {
  // NaN, infinite and negative positions get an empty answer, not an error.
  if (!std::isfinite(position) || position < 0) return std::nullopt;
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  ThumbnailSource source;
  {
    // The window's state is locked only while the source is copied. The guards end with this
    // block, so the wait of up to 7 seconds for a picture does not hold up other commands of the
    // window.
    auto state = require_core_session(**slot);
    if (!state) return support::fail(std::move(state).error());
    CoreSessionRef session = (*state)->session;
    if (!session) return std::nullopt;
    auto request = session->open_request.lock();
    if (!request || !**request) return std::nullopt;
    source = ThumbnailSource{session->library, session->library_path, ***request};
  }
  return run_core_blocking(
      runtime,
      [source = std::move(source), position]() -> CommandResult<std::optional<CoreVideoFrame>> {
        // Unlike the cover, this does not ask for the core's global state, since the window's own
        // medium is normally open at this point.
        std::unique_lock held(preview_lock(), std::try_to_lock);
        if (!held.owns_lock()) return std::nullopt;
        return take_timed_thumbnail(source, position);
      },
      support::new_flagged_command_error("playback_thumbnail_worker_failed",
                                         "ZoziveDed Core 定点缩略图任务异常退出", true));
}

}  // namespace zoz::coreqel
