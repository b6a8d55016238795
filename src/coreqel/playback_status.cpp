#include "coreqel/playback_status.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "coreqel/media_info.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

using support::OrderedJson;

bool flag(std::uint8_t byte) {
  return byte != 0;
}

template <class T>
OrderedJson optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(*value)) return nullptr;
  }
  return OrderedJson(*value);
}

double finite_or_zero(double value) {
  return std::isfinite(value) ? value : 0;
}

double sanitized_time(double value) {
  return std::isfinite(value) && value >= 0 ? value : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

void run_quality_gate(CoreDiagnostics& diagnostics, bool remote) {
  const std::uint64_t startup_limit = remote ? 5000 : 1500;
  const std::uint64_t seek_limit = remote ? 2000 : 700;
  if (diagnostics.startup_first_video_ms && *diagnostics.startup_first_video_ms > startup_limit) {
    diagnostics.quality_gate_violations.push_back(
        "首帧 " + std::to_string(*diagnostics.startup_first_video_ms) + "ms 超过 " +
        std::to_string(startup_limit) + "ms");
  }
  if (diagnostics.last_seek_latency_ms && *diagnostics.last_seek_latency_ms > seek_limit) {
    diagnostics.quality_gate_violations.push_back(
        "Seek 恢复 " + std::to_string(*diagnostics.last_seek_latency_ms) + "ms 超过 " +
        std::to_string(seek_limit) + "ms");
  }
  diagnostics.quality_gate_status =
      diagnostics.quality_gate_violations.empty() ? "collecting" : "fail";
}

std::optional<CoreDiscInfo> read_disc_info(const PqelDiscInfo& record) {
  if (record.disc_type == 0 && record.title_count < 1) return std::nullopt;
  CoreDiscInfo info;
  info.disc_type = record.disc_type;
  info.title_count = record.title_count;
  info.current_title = record.current_title;
  for (std::size_t i = 0; i < record_count(record.title_count, PQEL_MAX_DISC_TITLES); ++i) {
    const PqelDiscTitle& t = record.titles[i];
    info.titles.push_back({t.index, record_time(t.duration), t.chapter_count, t.angle_count,
                           record_text(t.name, sizeof t.name)});
  }
  return info;
}

}  // namespace

CoreProjection empty_core_projection() {
  CoreProjection projection;
  PqelInteractionPolicy& policy = projection.interaction_policy;
  policy.default_enable_subtitle = 1;
  policy.default_auto_select_subtitle = 1;
  policy.prefer_bilingual_subtitle = 1;
  policy.prefer_chinese_subtitle = 1;
  policy.suspend_video_when_backgrounded = 1;
  policy.persist_resume_history = 1;
  return projection;
}

PlaybackCoreStatus initial_playback_core_status(std::optional<std::string> message) {
  PlaybackCoreStatus status;
  status.message = std::move(message);
  return status;
}

std::string playback_state_name(std::uint32_t code) {
  switch (code) {
    case PQEL_STATE_IDLE:
      return "idle";
    case PQEL_STATE_PREPARING:
      return "preparing";
    case PQEL_STATE_READY:
      return "ready";
    case PQEL_STATE_PLAYING:
      return "playing";
    case PQEL_STATE_PAUSED:
      return "paused";
    case PQEL_STATE_BUFFERING:
      return "buffering";
    case PQEL_STATE_COMPLETED:
      return "completed";
    case PQEL_STATE_ERROR:
      return "error";
    default:
      return "unknown";
  }
}

bool is_remote_media_path(const std::optional<std::string>& path) {
  if (!path) return false;
  std::string lower = support::ascii_lowercase(*path);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

CoreProjection build_core_projection(CoreSession& session) {
  const CoreLibrary& core = *session.library;
  CoreHostContext& context = *session.context;
  CoreProjection projection;
  projection.capability_matrix = core.pqel_get_playback_capability_matrix(session.handle);
  projection.interaction_policy = core.pqel_get_playback_interaction_policy(session.handle);
  projection.render_contract = core.pqel_get_playback_render_contract(session.handle);
  projection.diagnostics.core = core.pqel_get_core_diagnostics_snapshot(session.handle);
  const PqelDiscInfo disc = core.pqel_get_disc_info(session.handle);
  pass_native_video_barrier(context.native_video);

  CoreDiagnostics& diagnostics = projection.diagnostics;
  bool timings_known = false;
  if (auto timing = context.timing.lock()) {
    const CoreTiming& t = **timing;
    timings_known = true;
    diagnostics.source_resolve_ms = t.source_resolve_ms;
    diagnostics.core_open_ms = t.core_open_ms;
    diagnostics.startup_first_video_ms = t.startup_first_video_ms;
    diagnostics.last_seek_latency_ms = t.last_seek_latency_ms;
    diagnostics.buffering_count = t.buffering_count;
    diagnostics.buffering_duration_ms = t.buffering_duration_ms;
    if (t.buffering_started) {
      diagnostics.buffering_duration_ms =
          saturating_add(diagnostics.buffering_duration_ms,
                         whole_millis(std::chrono::steady_clock::now() - *t.buffering_started));
    }
  }
  std::optional<std::string> media_path;
  if (auto path = session.media_path.lock()) media_path = **path;
  if (timings_known) {
    run_quality_gate(diagnostics, is_remote_media_path(media_path));
  } else {
    diagnostics.quality_gate_status = "collecting";
  }
  if (auto message = context.last_message.lock()) diagnostics.last_event = **message;
  projection.disc_info = read_disc_info(disc);
  return projection;
}

void refresh_playback_core_status(PlaybackCoreStatus& status, CoreSession& session) {
  const CoreLibrary& core = *session.library;
  CoreHostContext& context = *session.context;
  std::uint32_t state = core.pqel_get_state(session.handle);
  double current = core.pqel_get_current_time(session.handle);
  double duration = core.pqel_get_duration(session.handle);
  float rate = core.pqel_get_rate(session.handle);

  status.available = true;
  status.state = playback_state_name(state);
  status.current_time = sanitized_time(current);
  status.duration = sanitized_time(duration);
  status.rate = std::isfinite(rate) ? rate : 1.0f;
  if (auto progress = context.progress.lock()) {
    const CoreProgress& p = **progress;
    status.buffering_percent = p.buffering_fraction;
    status.prepare_stage = p.prepare_stage;
    status.prepare_progress = p.prepare_fraction;
    status.download_speed_bps = p.download_speed_bps;
    status.last_error = p.last_error;
  }
  double frontier = context.frame_frontier.load();
  if (std::isfinite(frontier) && status.current_time <= frontier + 0.5) {
    status.buffered_until = std::max(frontier, status.current_time);
  } else {
    status.buffered_until.reset();
  }
  status.first_video_frame = context.first_video_frame.load();
  status.native_video_frame = context.first_native_video_frame.load();
  status.first_audio_frame = context.first_audio_frame.load();
  if (auto quality = session.active_quality.lock()) {
    status.active_quality = **quality;
  } else {
    status.active_quality.reset();
  }
  if (auto path = session.media_path.lock()) {
    status.media_path = **path;
  } else {
    status.media_path.reset();
  }
  status.library_path = session.library_path.string();
  status.projection = build_core_projection(session);
}

void to_json(OrderedJson& json, const CloudVideoQuality& quality) {
  json = OrderedJson::object();
  json["id"] = quality.id;
  json["label"] = quality.label;
  json["width"] = quality.width;
  json["height"] = quality.height;
  json["isOrigin"] = quality.is_origin;
}

void to_json(OrderedJson& json, const CoreProjection& projection) {
  json = OrderedJson::object();
  const PqelCapabilityMatrix& m = projection.capability_matrix;
  json["capabilityMatrix"] =
      OrderedJson{{"profile", m.profile},
                  {"containerClass", m.container_class},
                  {"timingModel", m.timing_model},
                  {"seekModel", m.seek_model},
                  {"audioModel", m.audio_model},
                  {"videoModel", m.video_model},
                  {"subtitleModel", m.subtitle_model},
                  {"networkModel", m.network_model},
                  {"canOpen", flag(m.can_open)},
                  {"canPlay", flag(m.can_play)},
                  {"canSeek", flag(m.can_seek)},
                  {"canResume", flag(m.can_resume)},
                  {"canSwitchAudioTrack", flag(m.can_switch_audio_track)},
                  {"canSwitchSubtitleTrack", flag(m.can_switch_subtitle_track)},
                  {"canChangeRate", flag(m.can_change_rate)},
                  {"canBackgroundResume", flag(m.can_background_resume)},
                  {"supportsRemoteHttp", flag(m.supports_remote_http)}};
  const PqelInteractionPolicy& p = projection.interaction_policy;
  json["interactionPolicy"] =
      OrderedJson{{"defaultEnableSubtitle", flag(p.default_enable_subtitle)},
                  {"defaultAutoSelectSubtitle", flag(p.default_auto_select_subtitle)},
                  {"preferBilingualSubtitle", flag(p.prefer_bilingual_subtitle)},
                  {"preferChineseSubtitle", flag(p.prefer_chinese_subtitle)},
                  {"preserveAudioWhenBackgrounded", flag(p.preserve_audio_when_backgrounded)},
                  {"suspendVideoWhenBackgrounded", flag(p.suspend_video_when_backgrounded)},
                  {"preferPictureInPicture", flag(p.prefer_picture_in_picture)},
                  {"persistResumeHistory", flag(p.persist_resume_history)},
                  {"exposeChapterNavigation", flag(p.expose_chapter_navigation)},
                  {"exposeAudioTrackManagement", flag(p.expose_audio_track_management)},
                  {"exposeSubtitleTrackManagement", flag(p.expose_subtitle_track_management)}};
  const PqelRenderContract& r = projection.render_contract;
  json["renderContract"] = OrderedJson{
      {"containerSemantic", r.container_semantic},
      {"displaySemantic", r.display_semantic},
      {"dolbyVisionProfile", r.dolby_vision_profile},
      {"dolbyVisionBlSignalCompatibilityId", r.dolby_vision_bl_signal_compatibility_id},
      {"allowControlledHdrSdrFallback", flag(r.allow_controlled_hdr_sdr_fallback)},
      {"preferDisplayLayerExtendedDynamicRangeContent",
       flag(r.prefer_display_layer_extended_dynamic_range_content)},
      {"preferPureOriginalHdrPath", flag(r.prefer_pure_original_hdr_path)},
      {"preferDolbyVisionOriginalPath", flag(r.prefer_dolby_vision_original_path)},
      {"forceOriginalHdrColorMetadataOverride", flag(r.force_original_hdr_color_metadata_override)},
      {"hasBitmapSubtitleTracks", flag(r.has_bitmap_subtitle_tracks)},
      {"selectedSubtitleTrackIsBitmap", flag(r.selected_subtitle_track_is_bitmap)},
      {"requiresHdrBitmapSubtitleCompositionContract",
       flag(r.requires_hdr_bitmap_subtitle_composition_contract)}};
  const CoreDiagnostics& d = projection.diagnostics;
  OrderedJson diagnostics = OrderedJson::object();
  diagnostics["videoPacketQueueCount"] = d.core.video_packet_queue_count;
  diagnostics["audioPacketQueueCount"] = d.core.audio_packet_queue_count;
  diagnostics["readThreadRunning"] = flag(d.core.read_thread_running);
  diagnostics["videoDecodeThreadRunning"] = flag(d.core.video_decode_thread_running);
  diagnostics["audioDecodeThreadRunning"] = flag(d.core.audio_decode_thread_running);
  diagnostics["seekRequestPending"] = flag(d.core.seek_request_pending);
  diagnostics["ioErrorCount"] = d.core.io_error_count;
  diagnostics["lastEvent"] = optional_value(d.last_event);
  diagnostics["nativeVideoAcceptedFrames"] = 0;
  diagnostics["nativeVideoPresentedFrames"] = 0;
  diagnostics["nativeVideoDroppedFrames"] = 0;
  diagnostics["nativeVideoRendererFailures"] = 0;
  diagnostics["nativeVideoPendingFrames"] = 0;
  diagnostics["nativeVideoDropRate"] = 0.0;
  diagnostics["nativeVideoPresentedFps"] = nullptr;
  diagnostics["avDriftMs"] = nullptr;
  diagnostics["sourceResolveMs"] = optional_value(d.source_resolve_ms);
  diagnostics["coreOpenMs"] = optional_value(d.core_open_ms);
  diagnostics["startupFirstVideoMs"] = optional_value(d.startup_first_video_ms);
  diagnostics["lastSeekLatencyMs"] = optional_value(d.last_seek_latency_ms);
  diagnostics["bufferingCount"] = d.buffering_count;
  diagnostics["bufferingDurationMs"] = d.buffering_duration_ms;
  diagnostics["qualityGateStatus"] = d.quality_gate_status;
  diagnostics["qualityGateViolations"] = d.quality_gate_violations;
  json["diagnostics"] = std::move(diagnostics);
  if (projection.disc_info) {
    const CoreDiscInfo& disc = *projection.disc_info;
    OrderedJson titles = OrderedJson::array();
    for (const auto& t : disc.titles) {
      titles.push_back(OrderedJson{{"index", t.index},
                                   {"duration", t.duration},
                                   {"chapterCount", t.chapter_count},
                                   {"angleCount", t.angle_count},
                                   {"name", t.name}});
    }
    json["discInfo"] = OrderedJson{{"discType", disc.disc_type},
                                   {"titleCount", disc.title_count},
                                   {"currentTitle", disc.current_title},
                                   {"titles", std::move(titles)}};
  } else {
    json["discInfo"] = nullptr;
  }
}

void to_json(OrderedJson& json, const PlaybackCoreStatus& status) {
  json = OrderedJson::object();
  json["available"] = status.available;
  json["state"] = status.state;
  json["mediaPath"] = optional_value(status.media_path);
  json["currentTime"] = finite_or_zero(status.current_time);
  json["duration"] = finite_or_zero(status.duration);
  json["rate"] = status.rate;
  json["bufferingPercent"] = optional_value(status.buffering_percent);
  json["prepareStage"] = optional_value(status.prepare_stage);
  json["prepareProgress"] = optional_value(status.prepare_progress);
  json["downloadSpeedBps"] = optional_value(status.download_speed_bps);
  json["bufferedUntil"] = optional_value(status.buffered_until);
  json["lastError"] = optional_value(status.last_error);
  json["firstVideoFrame"] = status.first_video_frame;
  json["nativeVideoFrame"] = status.native_video_frame;
  json["firstAudioFrame"] = status.first_audio_frame;
  if (status.active_quality) {
    json["activeQuality"] = *status.active_quality;
  } else {
    json["activeQuality"] = nullptr;
  }
  json["libraryPath"] = optional_value(status.library_path);
  json["message"] = optional_value(status.message);
  json["projection"] = status.projection;
}

}  // namespace zoz::coreqel
