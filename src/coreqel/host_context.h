// The per-instance host context: the user data of every callback the core
// makes. Each mutable group has its own lock and no callback holds two of
// them at once; flags and counters are atomics.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "coreqel/audio_output.h"
#include "coreqel/picture_lead.h"
#include "pqel/pqel.h"
#include "support/guarded.h"

namespace zoz::coreqel {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// A time the core reports, in seconds: 0 unless finite and not negative.
inline double sanitized_time(double seconds) {
  return std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
}

// The host's copy of one picture: RGBA within 960 x 540 after conversion, or
// the core's own planes.
struct CoreVideoFrame {
  std::uint64_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t format = 0;
  double pts = 0;
  std::array<std::int32_t, 4> linesize{};
  std::array<std::vector<std::uint8_t>, 4> planes;
  // When the core handed the picture over (not part of the answers).
  std::chrono::steady_clock::time_point handed{};
};

struct FramePacingAnchor {
  double pts = 0;
  MonotonicInstant instant;
};

struct CoreSubtitleEvent {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> bitmap_data_url;
  std::int32_t bitmap_width = 0;
  std::int32_t bitmap_height = 0;
  std::int32_t bitmap_x = 0;
  std::int32_t bitmap_y = 0;
  std::int32_t video_width = 0;
  std::int32_t video_height = 0;
  std::int32_t track_index = 0;
  std::int64_t seek_generation = 0;
};

inline constexpr std::size_t kSubtitleQueueCapacity = 100'000;

struct CoreProgress {
  std::optional<double> download_speed_bps;
  std::optional<std::string> last_error;
  std::optional<float> buffering_fraction;
  std::optional<std::uint32_t> prepare_stage;
  std::optional<float> prepare_fraction;
  std::optional<MonotonicInstant> previous_transfer_report;
};

struct CoreTiming {
  std::optional<std::uint64_t> source_resolve_ms;
  std::optional<std::uint64_t> core_open_ms;
  std::optional<std::uint64_t> startup_first_video_ms;
  std::optional<std::uint64_t> last_seek_latency_ms;
  std::optional<MonotonicInstant> open_started;
  std::optional<MonotonicInstant> seek_started;
  std::optional<MonotonicInstant> buffering_started;
  std::uint64_t buffering_count = 0;
  std::uint64_t buffering_duration_ms = 0;
};

// A seek's identity: (transaction, operation, generation, seek_sequence).
struct SeekIdentity {
  std::uint64_t transaction = 0;
  std::uint64_t operation = 0;
  std::uint64_t generation = 0;
  std::int64_t seek_sequence = 0;

  friend bool operator==(const SeekIdentity&, const SeekIdentity&) = default;
};

// SipHash-1-3 with a key drawn afresh for every table.
struct SeekIdentityHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const SeekIdentity& identity) const;
};
SeekIdentityHash fresh_seek_identity_hash();

using SeekTerminalTable = std::unordered_map<SeekIdentity, PqelSeekTerminalV1, SeekIdentityHash>;

struct SeekTerminals {
  SeekTerminalTable table{0, fresh_seek_identity_hash()};
  std::optional<std::string> protocol_error;
};

struct CoreHostContext {
  std::shared_ptr<CoreAudioOutputState> audio;
  std::shared_ptr<support::Guarded<bool>> native_video;
  std::atomic<double> frame_frontier{0};
  support::Guarded<std::deque<CoreSubtitleEvent>> subtitles;
  support::Guarded<pqel_get_current_time_fn> current_time;
  support::Guarded<pqel_get_rate_fn> current_rate;
  support::Guarded<std::optional<CoreVideoFrame>> latest_frame;
  support::Guarded<std::optional<FramePacingAnchor>> pacing_anchor;
  std::atomic<std::uint64_t> frame_sequence{0};
  std::atomic<std::uint64_t> last_frame_accepted_ms{0};
  // How early pictures are asked for (video_frames.h), and the lead the
  // core was last told, in wall seconds.
  support::Guarded<PictureLead> picture_lead;
  std::atomic<double> picture_lead_told{0};
  support::Guarded<std::optional<std::string>> last_message;
  support::Guarded<CoreProgress> progress;
  support::Guarded<SeekTerminals> seek;
  support::Guarded<CoreTiming> timing;
  // Waiters for a seek terminal sleep on this word (futex).
  std::atomic<std::uint32_t> seek_wake_counter{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> audio_suppressed{false};
  std::atomic<bool> first_video_frame{false};
  std::atomic<bool> first_native_video_frame{false};
  std::atomic<bool> first_audio_frame{false};

  CoreHostContext(std::shared_ptr<CoreAudioOutputState> audio_state,
                  std::shared_ptr<support::Guarded<bool>> native_video_flag)
      : audio(std::move(audio_state)), native_video(std::move(native_video_flag)) {}
};

// Milliseconds of a duration, saturating; a negative one counts as 0.
std::uint64_t whole_millis(std::chrono::nanoseconds duration);

// Adds 1 to the seek wake counter and wakes every waiter.
void wake_seek_waiters(CoreHostContext& context);

// Per-instance setters of the open and frame paths; each takes only its own
// group's lock and does nothing when it is poisoned.
void mark_open_started(CoreHostContext& context, MonotonicInstant started,
                       std::optional<std::uint64_t> source_resolve_ms);
void record_core_open_duration(CoreHostContext& context, std::chrono::nanoseconds duration);
void note_first_video_frame(CoreHostContext& context);
void reset_host_context(CoreHostContext& context);
void set_last_message(CoreHostContext& context, std::string message);

// The host callback table for a context, and its small callbacks.
PqelCallbacks host_callback_table(CoreHostContext* context);
void on_core_state_changed(pqel_player* core, std::int32_t state, void* user);
void on_core_buffering(pqel_player* core, float fraction, void* user);
void on_core_preparation(pqel_player* core, std::uint32_t stage, float fraction, void* user);
void on_core_error(pqel_player* core, std::int32_t code, const char* text, void* user);
void on_core_notify(pqel_player* core, std::uint64_t value, void* user);
void on_core_transfer_report(pqel_player* core, const char* message,
                             const PqelTransferEntry* entries, std::int32_t count, void* user);
void on_core_dolby_vision_lane_action(pqel_player* core, std::uint64_t action, const char* reason,
                                      void* user);
void on_core_video_frame(pqel_player* core, const PqelVideoFrame* frame, void* user);
void on_core_subtitle_events(pqel_player* core, const PqelSubtitleEvent* event, void* user);
void on_seek_landing_terminal(pqel_player* core, const PqelSeekTerminalV1* terminal, void* user);

}  // namespace zoz::coreqel
