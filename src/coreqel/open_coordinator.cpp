/*
 * Carries an open from the wait for the window's turn to the status its caller gets.
 * open_core_media runs on a worker: it takes the turn, checks the texts it passes on, loads an
 * instance, swaps it into the slot, closes the one it replaced and hands the medium to the core.
 * The slot's open_generation is compared after the turn is won, before the swap and after the
 * core's open call, so an overtaken open backs out. await_window_open lets the caller leave as
 * soon as the generation moves, while the worker runs on; it shares the slot's open_wake mutex and
 * condition with the turn.
 */
#include "coreqel/open_coordinator.h"

#include <exception>

#include "support/text.h"

namespace zoz::coreqel {
namespace {

bool is_network_address(std::string_view path) {
  return path.starts_with("http://") || path.starts_with("https://");
}

// Takes the new session out of the slot when it is still there and closes
// it; the status goes back to the initial one with the given message.
void abandon_core_open(SessionSlot& slot, CoreSessionRef session,
                       std::optional<std::string> message) {
  // Declared outside the locked block, so the reference taken from the slot is dropped only after
  // the state lock is released.
  CoreSessionRef taken;
  if (auto state = slot.state.lock()) {
    // A newer open may have stored its own session by now; its status and instance then stay as
    // they are, and only the instance of this open is closed below.
    if ((*state)->session == session) {
      (*state)->status = initial_playback_core_status(std::move(message));
      taken = std::move((*state)->session);
    }
  }
  close_core_instance(*session);
}

// The window's open turn, held from the open's first step to its last.
class OpenTurnHold {
 public:
  // Waits while a current open of the window holds the turn; the turn of a
  // cancelled open is taken over at once. Nothing when the turn is poisoned.
  static std::optional<OpenTurnHold> take(SessionSlot& slot, std::uint64_t generation) {
    std::unique_lock lock(slot.open_wake_mutex);
    OpenTurn& turn = slot.open_turn;
    // Example: the turn is held for generation 4. Once the slot moves on to 5 the test holds and
    // the waiter goes ahead without a release. A sleeping waiter tests again when open_wake is
    // notified, so a change of the generation needs a notify as well.
    slot.open_wake.wait(lock, [&] {
      return turn.poisoned || !turn.held || turn.generation != slot.open_generation.load();
    });
    if (turn.poisoned) return std::nullopt;
    turn.held = true;
    // Writing the new generation over the old one is what makes a takeover work: the destructor of
    // the earlier hold finds a number that is not its own and leaves the turn alone.
    turn.generation = generation;
    return std::optional<OpenTurnHold>(std::in_place, slot, generation);
  }

  OpenTurnHold(SessionSlot& slot, std::uint64_t generation)
      : slot_(&slot), generation_(generation), exceptions_(std::uncaught_exceptions()) {}
  // The moved-from hold loses its slot, so its destructor does nothing and the turn is given back
  // once.
  OpenTurnHold(OpenTurnHold&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)),
        generation_(other.generation_),
        exceptions_(other.exceptions_) {}
  OpenTurnHold& operator=(OpenTurnHold&&) = delete;

  ~OpenTurnHold() {
    if (slot_ == nullptr) return;
    {
      std::lock_guard lock(slot_->open_wake_mutex);
      OpenTurn& turn = slot_->open_turn;
      // A newer open that took the turn over keeps it.
      if (turn.held && turn.generation == generation_) {
        turn.held = false;
        // More exceptions in flight than at construction means the open is being left by a throw.
        // take then answers nothing, and open_core_media turns that into its coordinator error.
        if (std::uncaught_exceptions() > exceptions_) turn.poisoned = true;
      }
    }
    // Wakes all waiters, as this condition also serves await_window_open, whose test is a
    // different one; waking a single thread could pick one that has nothing to do.
    slot_->open_wake.notify_all();
  }

 private:
  SessionSlot* slot_;
  std::uint64_t generation_;
  int exceptions_;
};

}  // namespace

CommandResult<PlaybackCoreStatus> await_window_open(
    support::TaskRuntime& runtime, const SlotRef& slot, std::uint64_t generation,
    std::function<CommandResult<PlaybackCoreStatus>()> body, CommandError worker_failed) {
  // The worker's answer, guarded by the slot's open-wake mutex.
  auto answer = std::make_shared<std::optional<CommandResult<PlaybackCoreStatus>>>();
  // The worker holds its own references to the slot and the answer, so it can finish and store its
  // result after the caller has left with a cancellation.
  runtime.spawn_blocking(
      [slot, answer, body = std::move(body), failure = std::move(worker_failed)]() mutable {
        std::optional<CommandResult<PlaybackCoreStatus>> result;
        try {
          result.emplace(body());
        } catch (...) {
          result.emplace(std::move(failure));
        }
        {
          // body() has run without the mutex, so a long open blocks nobody here. The answer is
          // stored under it, so a caller between its test and its sleep cannot miss the notify.
          std::lock_guard lock(slot->open_wake_mutex);
          *answer = std::move(result);
        }
        slot->open_wake.notify_all();
      });
  std::unique_lock lock(slot->open_wake_mutex);
  slot->open_wake.wait(
      lock, [&] { return answer->has_value() || slot->open_generation.load() != generation; });
  // A finished answer wins over a generation that moved on at the same time.
  if (answer->has_value()) return std::move(**answer);
  return open_cancelled_error();
}

CommandError open_cancelled_error() {
  return support::new_flagged_command_error("playback_core_open_cancelled",
                                            "媒体打开已被窗口关闭或新播放请求取消", true);
}

CommandResult<void> check_open_generation(SessionSlot& slot, std::uint64_t generation) {
  if (slot.open_generation.load() != generation) return open_cancelled_error();
  return {};
}

// Example: "Cookie: a\r\nUser-Agent: b\nX: 1" becomes "Cookie: a\r\nX: 1\r\n". A last line without
// a line feed is kept and gets its ending too; an empty block stays empty.
std::string normalize_core_headers(std::string_view block) {
  std::string out;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    std::string_view line =
        block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? block.size() : end + 1;
    std::string_view name = line.substr(0, line.find(':'));
    if (support::ascii_iequals(support::trim(name), "user-agent")) continue;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

std::optional<CoreSourceKind> choose_source_kind(std::string_view path,
                                                 const std::optional<CloudOpenContext>& context) {
  if (!is_network_address(path)) return std::nullopt;
  // The order decides: a large buffer outranks a quality that is not the origin. An address
  // without a context, without an active quality or with the origin quality counts as plain
  // network.
  if (context && context->large_buffer) return CoreSourceKind::cloud_music;
  if (context && context->active_quality && !context->active_quality->is_origin) {
    return CoreSourceKind::transcoded_stream;
  }
  return CoreSourceKind::network;
}

CommandResult<PlaybackCoreStatus> open_core_media(SessionSlot& slot, const MediaOpenRequest& open) {
  const std::string& path = open.path;
  const std::optional<CloudOpenContext>& context = open.cloud;
  const std::uint64_t generation = open.generation;
  // Lives until the function returns, so each early return below gives the turn back.
  auto turn = OpenTurnHold::take(slot, generation);
  if (!turn) {
    return support::new_flagged_command_error("playback_core_open_coordinator_failed",
                                              "ZoziveDed Core 打开协调器不可用", true);
  }
  if (auto current = check_open_generation(slot, generation); !current) {
    return support::fail(std::move(current).error());
  }
  // The core gets the path through c_str(), which ends at the first NUL: a path with one inside
  // would open as a different, shorter path.
  if (has_nul(path)) {
    return support::new_flagged_command_error("playback_path_invalid", "媒体路径包含无法读取的字符",
                                              false);
  }
  CoreOpenRequest request{path, context, false};
  std::string headers;
  if (context) {
    if (has_nul(context->lease_id)) {
      return support::new_flagged_command_error("playback_cloud_lease_invalid",
                                                "Qel 播放租约标识无效", true);
    }
    if (has_nul(context->identity)) {
      return support::new_flagged_command_error("playback_cloud_identity_invalid",
                                                "Qel 云文件身份标识无效", true);
    }
    headers = normalize_core_headers(context->headers);
    // Tested after the rewrite, so a NUL in a dropped User-Agent line does no harm.
    if (has_nul(headers)) {
      return support::new_flagged_command_error("playback_cloud_headers_invalid",
                                                "Qel 云媒体请求头无效", true);
    }
  }

  const std::optional<CoreSourceKind> kind = choose_source_kind(path, context);
  request.has_source_kind = kind.has_value();
  auto loaded = load_player_core(slot.native_video, kind, open.start_position);
  if (!loaded) return support::fail(std::move(loaded).error());
  CoreSessionRef session = std::move(*loaded);
  if (auto quality = session->active_quality.lock()) {
    **quality = context ? context->active_quality : std::nullopt;
  }

  CoreSessionRef previous;
  {
    auto state = require_core_session(slot);
    if (!state) return support::fail(std::move(state).error());
    // An open overtaken while its instance was loading stops here and leaves the slot's session as
    // it was.
    if (slot.open_generation.load() != generation) return open_cancelled_error();
    previous = std::exchange((*state)->session, session);
    refresh_playback_core_status(**state);
  }
  // The old instance is closed after the block above has released the state lock, so commands that
  // need the state do not wait for the close.
  if (previous) {
    close_core_instance(*previous);
    previous.reset();
  }

  const CoreLibrary& core = *session->library;
  CoreHostContext& host = *session->context;
  pass_native_video_barrier(slot.native_video);
  reset_host_context(host);
  mark_open_started(host, open.started, open.source_resolve_ms);

  core.pqel_note_video_output_invalidated(session->handle);
  host.audio->accepted_generation.store(0, std::memory_order_relaxed);
  reset_core_audio_output(*host.audio);
  set_core_audio_rate(*host.audio, 1.0f);
  pass_native_video_barrier(slot.native_video);
  core.pqel_set_rate(session->handle, 1.0f);

  auto call_started = std::chrono::steady_clock::now();
  std::int32_t status = 0;
  if (context) {
    // The record holds bare pointers into path, context and headers; all three must stay alive and
    // unchanged until the call returns.
    PqelOpenContext record{};
    record.lease_id = context->lease_id.c_str();
    record.reserved_08 = 0;
    record.source_type = context->source_type.c_str();
    record.identity = context->identity.c_str();
    record.access_mode = "directRead";
    record.lease_time_ms = context->lease_time_ms;
    record.url = path.c_str();
    record.headers = headers.c_str();
    status = core.pqel_open_with_context(session->handle, &record);
  } else {
    status = core.pqel_open(session->handle, path.c_str());
  }
  record_core_open_duration(host, std::chrono::steady_clock::now() - call_started);

  // Tested before the core's status: an overtaken open answers as cancelled even if the core
  // reported an error, and leaves no message in the window's status.
  if (!check_open_generation(slot, generation)) {
    abandon_core_open(slot, session, std::nullopt);
    return open_cancelled_error();
  }
  if (status != 0) {
    std::string message = "ZoziveDed Core 打开失败，错误码 " + std::to_string(status);
    abandon_core_open(slot, session, message);
    return support::new_flagged_command_error("playback_core_open_failed", message, true);
  }

  set_core_audio_rate(*host.audio, 1.0f);
  pass_native_video_barrier(slot.native_video);
  core.pqel_set_rate(session->handle, 1.0f);

  // Stored only once the core has accepted the open, so a failed open records no path or request
  // in the session.
  if (auto held = session->media_path.lock()) **held = path;
  if (auto held = session->open_request.lock()) **held = std::move(request);

  auto state = require_core_session(slot);
  if (!state) return support::fail(std::move(state).error());
  // The window may have been closed or given another session since the last generation check; the
  // message must not land on a status that belongs to someone else.
  if ((*state)->session != session) return open_cancelled_error();
  (*state)->status.message = "ZoziveDed Core 已提交媒体打开请求";
  refresh_playback_core_status(**state);
  return snapshot_playback_core_status(**state);
}

}  // namespace zoz::coreqel
