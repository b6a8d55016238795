/*
 * Carries a seek from the window's request to the core's final verdict. The core first admits the
 * seek, the host then resets its picture, audio and subtitle state, and the calling thread sleeps
 * on a futex counter. The core's callback files the verdict in a table in the host context and
 * wakes the sleeper. Admission and verdict are matched by transaction, operation, generation and
 * sequence, so a verdict that comes before the wait begins is still found. A slot's seeks run one
 * at a time, and one that is already outdated when its turn comes answers with the current status.
 */
#include "coreqel/seek_landing.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "coreqel/subtitle_events.h"
#include "coreqel/video_frames.h"

namespace zoz::coreqel {
namespace {

// In microseconds, so 0.35 seconds.
constexpr std::int64_t kNetworkTolerance = 350'000;

CommandError seek_error(std::string_view code, std::string message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

// Size and version must match exactly before the other fields can be relied on. The range test
// needs the terminal state codes to be contiguous from LANDED to CANCELLED.
bool valid_terminal(const PqelSeekTerminalV1& t) {
  if (t.struct_size != sizeof(PqelSeekTerminalV1) || t.abi_major != PQEL_ABI_MAJOR ||
      t.abi_minor != PQEL_ABI_MINOR) {
    return false;
  }
  if (t.transaction == 0 || t.operation == 0 || t.generation == 0) return false;
  if (t.terminal_state < PQEL_SEEK_LANDED || t.terminal_state > PQEL_SEEK_CANCELLED) return false;
  if (t.seek_sequence <= 0) return false;
  // Landed and error code 0 must go together: landed with error 5 is rejected, and so is cancelled
  // with error 0.
  return (t.terminal_state == PQEL_SEEK_LANDED) == (t.error_code == 0);
}

// Both overloads must fill the same fields in the same order, because the key built from the
// admission looks up the one built from the verdict.
SeekIdentity identity_of(const PqelSeekTerminalV1& t) {
  return {t.transaction, t.operation, t.generation, t.seek_sequence};
}

SeekIdentity identity_of(const PqelSeekAdmissionV1& a) {
  return {a.transaction, a.operation, a.generation, a.seek_sequence};
}

// Sleeps on the wake counter while it still holds `expected`; false on
// time-out.
bool wait_on_counter(std::atomic<std::uint32_t>& counter, std::uint32_t expected,
                     std::chrono::nanoseconds remaining) {
  // Rounded up, so that 0.4 ms left sleeps 1 ms instead of spinning with a zero time-out. 1500 ms
  // becomes 1 second and 500,000,000 nanoseconds.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  millis = std::min<std::int64_t>(millis, 0xFFFF'FFFFll);
  timespec timeout{static_cast<time_t>(millis / 1000),
                   static_cast<long>((millis % 1000) * 1'000'000)};
  // The kernel compares the counter with `expected` before sleeping, so a wake that came just
  // before returns at once. That case and an interrupting signal both count as woken; the caller
  // has to check its condition again.
  long result = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&counter), FUTEX_WAIT_PRIVATE,
                        expected, &timeout, nullptr, 0);
  return !(result == -1 && errno == ETIMEDOUT);
}

PlaybackCoreStatus refreshed_copy(SessionState& state) {
  refresh_playback_core_status(state);
  return snapshot_playback_core_status(state);
}

// The admission's bookkeeping on the host side.
// `last_stale_sequence` is the last picture number taken before the core was
// asked to seek.
void record_seek_admission(CoreSession& session, double position,
                           const PqelSeekAdmissionV1& admission,
                           std::uint64_t last_stale_sequence) {
  // Runs after the core has accepted the seek and before the wait for its verdict. A lock that
  // cannot be had only skips its own step.
  CoreHostContext& context = *session.context;
  if (auto timing = context.timing.lock())
    (*timing)->seek_started = std::chrono::steady_clock::now();
  context.frame_frontier.store(std::max(position, 0.0));
  // The number was read before admission, so a picture that arrived in between is not counted as
  // stale: with 120 read, picture 121 is past the mark.
  reset_frame_delivery(context, last_stale_sequence);
  session.library->pqel_note_video_output_invalidated(session.handle);
  context.audio->accepted_generation.store(admission.generation, std::memory_order_relaxed);
  reset_core_audio_output(*context.audio);
  clear_subtitle_events_before_seek(context, admission.generation);
  if (auto progress = context.progress.lock()) (*progress)->last_error.reset();
  set_last_message(context,
                   "host_seek_admitted: transaction=" + std::to_string(admission.transaction) +
                       " operation=" + std::to_string(admission.operation) +
                       " generation=" + std::to_string(admission.generation) +
                       " tolerance_us=" + std::to_string(admission.tolerance_us));
}

}  // namespace

// Seconds to whole microseconds: 1.2345678 gives 1234568, and negative positions give 0. NaN
// passes through std::max unchanged and needs its own test. The upper bound as a double is 2^63,
// one more than the largest int64, so the comparison must be >= to keep the cast defined.
std::int64_t seek_target_us(double position) {
  double scaled = std::round(1'000'000.0 * std::max(position, 0.0));
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(scaled);
}

// The receipt must echo the requested target and tolerance exactly, and its identity fields must
// be set, since they become the key the verdict is awaited under.
bool validate_seek_admission(std::int64_t target_us, std::int64_t tolerance_us,
                             const PqelSeekAdmissionV1& a) {
  return a.struct_size == sizeof(PqelSeekAdmissionV1) && a.abi_major == PQEL_ABI_MAJOR &&
         a.abi_minor == PQEL_ABI_MINOR && (a.disposition == 1 || a.disposition == 2) &&
         a.error_code == 0 && a.transaction != 0 && a.operation != 0 && a.generation != 0 &&
         a.seek_sequence > 0 && a.target_us == target_us && a.tolerance_us == tolerance_us;
}

bool is_network_media_location(std::string_view location) {
  return location.starts_with("http://") || location.starts_with("https://");
}

// Called by the core with the host context as `user`. Bad receipts cannot be returned to anyone
// here, so they are left as a protocol error for a waiter to report.
void on_seek_landing_terminal(pqel_player*, const PqelSeekTerminalV1* terminal, void* user) {
  auto* context = static_cast<CoreHostContext*>(user);
  if (context == nullptr) return;
  if (auto seek = context->seek.lock()) {
    SeekTerminals& s = **seek;
    if (terminal == nullptr) {
      s.protocol_error = "ZoziveDed Core 返回了空 seek 终态回执";
    } else if (!valid_terminal(*terminal)) {
      s.protocol_error = "ZoziveDed Core 返回了无效 seek 终态回执";
    } else {
      auto [slot, inserted] = s.table.insert_or_assign(identity_of(*terminal), *terminal);
      (void)slot;
      // The newer receipt has already replaced the one still waiting in the table.
      if (!inserted) s.protocol_error = "ZoziveDed Core 重复返回同一 seek 终态回执";
    }
  }
  // Done after the table's lock is released, so a woken waiter can take it, and also when the lock
  // failed, so the waiter looks again.
  wake_seek_waiters(*context);
}

// Each turn checks in a fixed order: own verdict, protocol error, closed context, deadline. A
// verdict that is already there thus wins over a close or time-out.
CommandResult<PqelSeekTerminalV1> wait_seek_terminal(CoreHostContext& context,
                                                     const PqelSeekAdmissionV1& admission,
                                                     std::uint32_t seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const SeekIdentity identity = identity_of(admission);
  auto seek = context.seek.lock();
  if (!seek) {
    return seek_error("playback_seek_terminal_unavailable", "ZoziveDed Core seek 终态通道不可用",
                      true);
  }
  for (;;) {
    SeekTerminals& s = **seek;
    if (auto found = s.table.find(identity); found != s.table.end()) {
      // Copied out first, because erasing invalidates the iterator. Erasing keeps used verdicts
      // from piling up in the table.
      PqelSeekTerminalV1 terminal = found->second;
      s.table.erase(found);
      if (terminal.target_us == admission.target_us) return terminal;
      return seek_error("playback_seek_terminal_mismatch",
                        "ZoziveDed Core seek 终态目标与接收回执不一致", false);
    }
    // Not tied to an identity: the waiter that sees it first reports it and clears it.
    if (s.protocol_error) {
      std::string text = std::move(*s.protocol_error);
      s.protocol_error.reset();
      return seek_error("playback_seek_terminal_protocol_error", std::move(text), false);
    }
    if (context.closed.load()) {
      return seek_error("playback_seek_cancelled", "播放窗口已关闭或媒体已切换，seek 已取消", true);
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return seek_error("playback_seek_terminal_timeout", "ZoziveDed Core seek 等待终态超时", true);
    }
    // Read while the table is still locked. A verdict filed after this look changes the counter
    // afterwards, so the sleep ends at once instead of missing it. The lock must be released
    // before sleeping, or the callback could not file anything.
    std::uint32_t observed = context.seek_wake_counter.load();
    seek.reset();
    bool woke = wait_on_counter(context.seek_wake_counter, observed, deadline - now);
    auto relocked = context.seek.lock();
    if (!relocked) {
      return seek_error("playback_seek_terminal_unavailable",
                        "ZoziveDed Core seek 终态等待通道不可用", true);
    }
    seek.emplace(std::move(*relocked));
    // A verdict may have been filed just as the time ran out. If it is in the table, the loop goes
    // round once more and returns it.
    if (!woke) {
      const SeekTerminalTable& table = (*seek)->table;
      if (table.empty() || table.find(identity) == table.end()) {
        return seek_error("playback_seek_terminal_timeout", "ZoziveDed Core seek 等待终态超时",
                          true);
      }
    }
  }
}

// `generation` is the caller's ticket, compared with the slot's counter once the seek lock is
// held. If the counter has reached 7 while ticket 6 was queued, ticket 6 never touches the core.
CommandResult<PlaybackCoreStatus> seek_core_session(SessionSlot& slot, double position,
                                                    std::uint64_t generation) {
  auto seek_lock = slot.seek_lock.lock();
  if (!seek_lock) {
    return seek_error("playback_seek_state_unavailable", "ZoziveDed Core seek 状态暂时不可用",
                      true);
  }
  auto overtaken = [&]() -> CommandResult<PlaybackCoreStatus> {
    auto state = require_core_session(slot);
    if (!state) return support::fail(std::move(state).error());
    return refreshed_copy(**state);
  };
  if (slot.seek_generation.load() != generation) return overtaken();

  CoreSessionRef session;
  {
    // The state is locked only to copy the session reference. That reference keeps the session
    // alive through the long wait, during which other commands can still use the state.
    auto state = require_core_session(slot);
    if (!state) return support::fail(std::move(state).error());
    session = (*state)->session;
  }
  if (!session) return core_session_unavailable();
  CoreHostContext& context = *session->context;
  if (context.closed.load()) return overtaken();

  const PqelCapabilityMatrix capability =
      session->library->pqel_get_playback_capability_matrix(session->handle);
  if (capability.can_seek == 0) {
    return seek_error("playback_seek_unsupported", "当前媒体不支持定位播放", false);
  }
  bool network = false;
  if (auto path = session->media_path.lock()) {
    network = (*path)->has_value() && is_network_media_location(***path);
  }

  PqelSeekRequestV1 request{};
  request.struct_size = sizeof(PqelSeekRequestV1);
  request.abi_major = PQEL_ABI_MAJOR;
  request.abi_minor = PQEL_ABI_MINOR;
  request.target_us = seek_target_us(position);
  // The tolerance needs all three conditions: the same medium opened from a local path gets 0.
  request.tolerance_us = (capability.container_class == 2 && capability.seek_model == 2 && network)
                             ? kNetworkTolerance
                             : 0;
  PqelSeekAdmissionV1 admission{};
  // Must be read before the core is asked to seek, or pictures of the new position could be taken
  // for old ones.
  const std::uint64_t last_stale_sequence = context.frame_sequence.load();
  drop_stale_frame(context, last_stale_sequence);
  std::int32_t status = session->library->pqel_admit_seek_v1(session->handle, &request, &admission);
  if (status != 0 || !validate_seek_admission(request.target_us, request.tolerance_us, admission)) {
    return seek_error("playback_seek_failed",
                      "ZoziveDed Core 定位失败，错误码 " + std::to_string(status), true);
  }
  // If a newer seek or a close came in during admission, the host's state is left alone. The wait
  // still follows, so this seek's verdict is collected.
  if (slot.seek_generation.load() == generation && !context.closed.load()) {
    record_seek_admission(*session, position, admission, last_stale_sequence);
  }

  auto terminal = wait_seek_terminal(context, admission, network ? 45 : 30);
  if (!terminal) return support::fail(std::move(terminal).error());
  if (terminal->terminal_state == PQEL_SEEK_LANDED && terminal->error_code == 0) {
    auto state = require_core_session(slot);
    if (!state) return support::fail(std::move(state).error());
    // The slot may hold another session by now. Then nothing is refreshed, and the answer
    // describes whatever the slot currently holds.
    if ((*state)->session == session) refresh_playback_core_status(**state);
    return snapshot_playback_core_status(**state);
  }
  std::string message = "ZoziveDed Core seek 未落地，终态 " +
                        std::to_string(terminal->terminal_state) + "，错误码 " +
                        std::to_string(terminal->error_code);
  // Being superseded or cancelled is reported as retryable; any other verdict is final.
  switch (terminal->terminal_state) {
    case PQEL_SEEK_SUPERSEDED:
      return seek_error("playback_seek_superseded", std::move(message), true);
    case PQEL_SEEK_CANCELLED:
      return seek_error("playback_seek_cancelled", std::move(message), true);
    default:
      return seek_error("playback_seek_failed", std::move(message), false);
  }
}

}  // namespace zoz::coreqel
