// What the player screen knows about the playback in its window: the status
// snapshot most playback commands answer with, and the core projection it
// carries (capabilities, interaction policy, render contract, diagnostics,
// disc titles).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coreqel/core_session.h"
#include "pqel/pqel.h"
#include "support/record.h"

namespace zoz::coreqel {

struct CoreDiscTitle {
  std::int32_t index = 0;
  double duration = 0;
  std::int32_t chapter_count = 0;
  std::int32_t angle_count = 0;
  std::string name;
};
const support::RecordTable<CoreDiscTitle>& record_table(support::RecordTag<CoreDiscTitle>);

struct CoreDiscInfo {
  std::int32_t disc_type = 0;
  std::int32_t title_count = 0;
  std::int32_t current_title = 0;
  std::vector<CoreDiscTitle> titles;
};
const support::RecordTable<CoreDiscInfo>& record_table(support::RecordTag<CoreDiscInfo>);

struct CoreDiagnostics {
  PqelDiagnosticsSnapshot core{};
  std::optional<std::string> last_event;
  // The counters of a native video presenter, which this host has not: its
  // pictures are drawn by the page.
  std::uint64_t native_video_accepted_frames = 0;
  std::uint64_t native_video_presented_frames = 0;
  std::uint64_t native_video_dropped_frames = 0;
  std::uint64_t native_video_renderer_failures = 0;
  std::uint64_t native_video_pending_frames = 0;
  double native_video_drop_rate = 0;
  std::optional<double> native_video_presented_fps;
  std::optional<double> av_drift_ms;
  std::optional<std::uint64_t> source_resolve_ms;
  std::optional<std::uint64_t> core_open_ms;
  std::optional<std::uint64_t> startup_first_video_ms;
  std::optional<std::uint64_t> last_seek_latency_ms;
  std::uint64_t buffering_count = 0;
  std::uint64_t buffering_duration_ms = 0;
  std::string quality_gate_status;
  std::vector<std::string> quality_gate_violations;
};
// The core's snapshot first, its flags as booleans.
const support::RecordTable<CoreDiagnostics>& record_table(support::RecordTag<CoreDiagnostics>);

struct CoreProjection {
  PqelCapabilityMatrix capability_matrix{};
  PqelInteractionPolicy interaction_policy{};
  PqelRenderContract render_contract{};
  CoreDiagnostics diagnostics;
  std::optional<CoreDiscInfo> disc_info;
};
// The core's records as objects, their flags as booleans.
const support::RecordTable<CoreProjection>& record_table(support::RecordTag<CoreProjection>);

// Every code and flag 0, and the default interaction policy.
CoreProjection empty_core_projection();

struct PlaybackCoreStatus {
  bool available = false;
  std::string state = "unavailable";
  std::optional<std::string> media_path;
  double current_time = 0;
  double duration = 0;
  float rate = 1.0f;
  std::optional<float> buffering_percent;
  std::optional<std::uint32_t> prepare_stage;
  std::optional<float> prepare_progress;
  std::optional<double> download_speed_bps;
  std::optional<double> buffered_until;
  std::optional<std::string> last_error;
  bool first_video_frame = false;
  bool native_video_frame = false;
  bool first_audio_frame = false;
  std::optional<CloudVideoQuality> active_quality;
  std::optional<std::string> library_path;
  std::optional<std::string> message;
  CoreProjection projection = empty_core_projection();
};
// Times that are not finite as 0, other numbers that are not finite as null.
const support::RecordTable<PlaybackCoreStatus>& record_table(
    support::RecordTag<PlaybackCoreStatus>);

inline constexpr const char* kInitialStatusMessage =
    "ZoziveDed Core 尚未加载，打开媒体后按需初始化";
inline constexpr const char* kReleasedStatusMessage = "ZoziveDed Core 会话已释放";

// A new slot's status, with the given message.
PlaybackCoreStatus initial_playback_core_status(
    std::optional<std::string> message = std::string(kInitialStatusMessage));

// The state name of a core state code.
std::string playback_state_name(std::uint32_t code);

// Rebuilds the status from the instance and its host context; the message is
// left as it is.
void refresh_playback_core_status(PlaybackCoreStatus& status, CoreSession& session);

// The projection from the core's records and the host context.
CoreProjection build_core_projection(CoreSession& session);

// The remote test of the projection: "http://" or "https://" in lower case.
bool is_remote_media_path(const std::optional<std::string>& path);

}  // namespace zoz::coreqel
