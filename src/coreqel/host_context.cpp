/*
 * Stores what the core reports through its callbacks in a CoreHostContext, where other code can
 * read it. host_callback_table registers the handlers with the context as user data; the state,
 * buffering, preparation and error handlers cast that pointer back and update one locked group at
 * a time. reset_host_context has to run before mark_open_started, because it clears the timing
 * group and with it the start time that note_first_video_frame subtracts. When a group's lock
 * cannot be had, the update is dropped without an error.
 */
#include "coreqel/host_context.h"

#include <linux/futex.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <limits>

#include "coreqel/core_session.h"
#include "support/hash.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

// wake_seek_waiters hands the atomic's own address to the futex call, which works on a bare 32-bit
// word. A wider or lock-based atomic would break that, so the build stops here instead.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the seek wake counter is waited on as a plain 32-bit word");

CoreHostContext* as_context(void* user) {
  return static_cast<CoreHostContext*>(user);
}

void noop_callback() {}

void audio_block_callback(pqel_player* core, const PqelAudioBlock* block, void* user) {
  open_core_audio_output(core, block, as_context(user));
}

}  // namespace

// Feeds in all four members that operator== compares, so equal identities hash alike under one
// key. A member added to SeekIdentity should be written here too, or identities differing only in
// it will collide.
std::size_t SeekIdentityHash::operator()(const SeekIdentity& identity) const {
  support::SipHasher13 hasher(k0, k1);
  hasher.write_u64_le(identity.transaction);
  hasher.write_u64_le(identity.operation);
  hasher.write_u64_le(identity.generation);
  hasher.write_u64_le(static_cast<std::uint64_t>(identity.seek_sequence));
  return static_cast<std::size_t>(hasher.finish());
}

SeekIdentityHash fresh_seek_identity_hash() {
  std::uint64_t keys[2] = {0, 0};
  // getrandom may fail or deliver fewer than 16 bytes. Both words are then overwritten from the
  // steady clock and a stack address, so a partly filled key is not kept.
  if (getrandom(keys, sizeof keys, 0) != static_cast<ssize_t>(sizeof keys)) {
    keys[0] =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    keys[1] = reinterpret_cast<std::uintptr_t>(&keys);
  }
  return SeekIdentityHash{keys[0], keys[1]};
}

// Splits off whole seconds first and drops any fraction of a millisecond: 1,234,567,890 ns gives 1
// s and a rest of 234, so 1234.
std::uint64_t whole_millis(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return 0;
  auto seconds = static_cast<std::uint64_t>(duration.count() / 1'000'000'000);
  auto rest = static_cast<std::uint64_t>(duration.count() % 1'000'000'000) / 1'000'000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing the limit instead of multiplying the seconds keeps the check itself from wrapping.
  if (seconds > (kMax - rest) / 1000) return kMax;
  return seconds * 1000 + rest;
}

void wake_seek_waiters(CoreHostContext& context) {
  // The counter must change before the wake. A thread about to sleep on the old value then finds a
  // different one and returns at once, instead of missing this wake.
  context.seek_wake_counter.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&context.seek_wake_counter),
          FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void mark_open_started(CoreHostContext& context, MonotonicInstant started,
                       std::optional<std::uint64_t> source_resolve_ms) {
  if (auto timing = context.timing.lock()) {
    (*timing)->open_started = started;
    (*timing)->source_resolve_ms = source_resolve_ms;
  }
}

void record_core_open_duration(CoreHostContext& context, std::chrono::nanoseconds duration) {
  if (auto timing = context.timing.lock()) (*timing)->core_open_ms = whole_millis(duration);
}

// Meant to be called for every picture: the startup time is written once per reset, while each
// seek yields one latency because its start is cleared after use.
void note_first_video_frame(CoreHostContext& context) {
  auto timing = context.timing.lock();
  if (!timing) return;
  auto now = std::chrono::steady_clock::now();
  CoreTiming& t = **timing;
  if (!t.startup_first_video_ms && t.open_started) {
    t.startup_first_video_ms = whole_millis(now - *t.open_started);
  }
  if (t.seek_started) {
    t.last_seek_latency_ms = whole_millis(now - *t.seek_started);
    t.seek_started.reset();
  }
}

// Leaves closed, audio_suppressed, the clock functions and the seek wake counter alone. Setting
// the counter back could make it match a value that a waiter still remembers. Groups are cleared
// one lock after another, so the reset is not one atomic step.
void reset_host_context(CoreHostContext& context) {
  context.first_video_frame.store(false);
  context.first_native_video_frame.store(false);
  context.first_audio_frame.store(false);
  context.frame_frontier.store(0);
  if (auto slot = context.latest_frame.lock()) (*slot)->reset();
  if (auto anchor = context.pacing_anchor.lock()) (*anchor)->reset();
  context.frame_sequence.store(0);
  context.last_frame_accepted_ms.store(0);
  if (auto lead = context.picture_lead.lock()) (*lead)->reset();
  context.picture_lead_told.store(0);
  if (auto queue = context.subtitles.lock()) (*queue)->clear();
  if (auto message = context.last_message.lock()) (*message)->reset();
  if (auto progress = context.progress.lock()) **progress = CoreProgress{};
  if (auto seek = context.seek.lock()) (*seek)->protocol_error.reset();
  if (auto timing = context.timing.lock()) **timing = CoreTiming{};
  // Buckets depend on the hash key, so a fresh key calls for a whole new table; this also drops
  // the terminals kept so far.
  if (auto seek = context.seek.lock()) {
    (*seek)->table = SeekTerminalTable(0, fresh_seek_identity_hash());
  }
}

void set_last_message(CoreHostContext& context, std::string message) {
  if (auto held = context.last_message.lock()) **held = std::move(message);
}

// The table holds the bare context pointer and takes no ownership, so the context must outlive the
// core's use of the table.
PqelCallbacks host_callback_table(CoreHostContext* context) {
  PqelCallbacks table{};
  table.on_state_changed = &on_core_state_changed;
  table.on_video_frame = &on_core_video_frame;
  table.on_audio_block = &audio_block_callback;
  table.slot3_noop = &noop_callback;
  table.on_buffering = &on_core_buffering;
  table.on_preparation = &on_core_preparation;
  table.on_error = &on_core_error;
  table.slot7_null = nullptr;
  table.on_subtitle = &on_core_subtitle_events;
  table.slot9_null = nullptr;
  table.on_transfer = &on_core_transfer_report;
  table.user_data = context;
  table.on_notify = &on_core_notify;
  table.on_dv_lane_action = &on_core_dolby_vision_lane_action;
  return table;
}

void on_core_state_changed(pqel_player*, std::int32_t state, void* user) {
  CoreHostContext* context = as_context(user);
  if (context == nullptr) return;
  constexpr std::int32_t kBuffering = PQEL_STATE_BUFFERING;
  // The progress lock is released at the end of this block, before the timing lock is taken below.
  if (state != kBuffering) {
    if (auto progress = context->progress.lock()) (*progress)->buffering_fraction.reset();
  }
  auto timing = context->timing.lock();
  if (!timing) return;
  CoreTiming& t = **timing;
  auto now = std::chrono::steady_clock::now();
  if (state != kBuffering) {
    if (t.buffering_started) {
      std::uint64_t elapsed = whole_millis(now - *t.buffering_started);
      t.buffering_started.reset();
      // Adds no more than the room left, so the total stops at the maximum instead of wrapping.
      std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - t.buffering_duration_ms;
      t.buffering_duration_ms += std::min(elapsed, room);
    }
  } else if (!t.buffering_started) {
    t.buffering_started = now;
    if (t.buffering_count < std::numeric_limits<std::uint64_t>::max()) ++t.buffering_count;
  }
}

void on_core_buffering(pqel_player*, float fraction, void* user) {
  CoreHostContext* context = as_context(user);
  if (context == nullptr) return;
  if (auto progress = context->progress.lock()) {
    // std::clamp would let NaN through, so a non-finite fraction clears the value; 1.3 is stored
    // as 1.
    if (std::isfinite(fraction)) {
      (*progress)->buffering_fraction = std::clamp(fraction, 0.0f, 1.0f);
    } else {
      (*progress)->buffering_fraction.reset();
    }
  }
}

void on_core_preparation(pqel_player*, std::uint32_t stage, float fraction, void* user) {
  CoreHostContext* context = as_context(user);
  if (context == nullptr) return;
  if (auto progress = context->progress.lock()) {
    (*progress)->prepare_stage = stage;
    if (std::isfinite(fraction)) {
      (*progress)->prepare_fraction = std::clamp(fraction, 0.0f, 1.0f);
    } else {
      (*progress)->prepare_fraction.reset();
    }
  }
}

void on_core_error(pqel_player*, std::int32_t code, const char* text, void* user) {
  CoreHostContext* context = as_context(user);
  if (context == nullptr) return;
  std::string detail = support::to_valid_utf8(text ? text : "");
  std::string message = "ZoziveDed Core 错误 " + std::to_string(code);
  // Trimming only decides whether there is anything to append, so blank text leaves just the code.
  // Code -5 with "timeout" ends in "-5: timeout".
  if (!support::trim(detail).empty()) message += ": " + detail;
  if (auto progress = context->progress.lock()) (*progress)->last_error = std::move(message);
}

void on_core_notify(pqel_player*, std::uint64_t value, void* user) {
  CoreHostContext* context = as_context(user);
  if (context == nullptr || value == 0 || context->closed.load()) return;
  pass_native_video_barrier(context->native_video);
}

}  // namespace zoz::coreqel
