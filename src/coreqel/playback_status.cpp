/*
 * Builds the status record of a window's playback and defines how it is written as JSON.
 * refresh_playback_core_status reads the core's getters and the host's context, replaces unusable
 * numbers and ends with build_core_projection, which gathers the core's records, the timings, the
 * quality gate and the disc titles. The host's values come from locks taken one after the other,
 * so a status is a series of short reads and not one atomic picture. The record_table overloads
 * tie each struct member to its JSON key; a member missing from its table does not appear in the
 * output.
 */
#include "coreqel/playback_status.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "coreqel/media_info.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

// Compares before adding, as the unsigned sum would wrap round: with a two below the maximum and b
// = 5, a is above max - 5 and the answer is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Appends to the violations and clears nothing, so it expects diagnostics with an empty list;
// build_core_projection passes newly made ones.
void run_quality_gate(CoreDiagnostics& diagnostics, bool remote) {
  const std::uint64_t startup_limit = remote ? 5000 : 1500;
  const std::uint64_t seek_limit = remote ? 2000 : 700;
  // A value that was not measured is skipped, and the limit itself still passes: for a remote
  // medium 5000 ms is accepted and 5001 ms is a violation, while a local one fails from 1501 ms.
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
  // There is no passing state: without a violation the status is "collecting", also when nothing
  // has been measured yet.
  diagnostics.quality_gate_status =
      diagnostics.quality_gate_violations.empty() ? "collecting" : "fail";
}

std::optional<CoreDiscInfo> read_disc_info(const PqelDiscInfo& record) {
  // Both signs must be missing for there to be no disc: type 0 with two titles still gives an
  // info, and so does another type without titles.
  if (record.disc_type == 0 && record.title_count < 1) return std::nullopt;
  CoreDiscInfo info;
  info.disc_type = record.disc_type;
  info.title_count = record.title_count;
  info.current_title = record.current_title;
  // The loop is bounded through record_count, while info.title_count keeps the number the core
  // reported; code that walks the list should go by the size of titles.
  for (std::size_t i = 0; i < record_count(record.title_count, PQEL_MAX_DISC_TITLES); ++i) {
    const PqelDiscTitle& t = record.titles[i];
    // The values are matched by position. Reordering the members of CoreDiscTitle without changing
    // this line could swap its integers unnoticed.
    info.titles.push_back({t.index, record_time(t.duration), t.chapter_count, t.angle_count,
                           record_text(t.name, sizeof t.name)});
  }
  return info;
}

}  // namespace

// A projection with no core behind it. The flags set here are on; the policy's other flags, such
// as preserve_audio_when_backgrounded, keep the value the struct starts with.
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

// Everything but the message keeps the struct's starting values. abandon_core_open relies on this
// to wipe what a given-up open had put into the window's status.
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
    // A code outside the list still gives a name, so an unexpected state from the core does not
    // make the status fail.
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
  // Only fetched here and converted at the end, which keeps all core calls of this function ahead
  // of the barrier and of the locks on the host's values.
  const PqelDiscInfo disc = core.pqel_get_disc_info(session.handle);
  pass_native_video_barrier(context.native_video);

  CoreDiagnostics& diagnostics = projection.diagnostics;
  // Stays false when the timing lock cannot be had. The gate is then not run, and the timing
  // fields keep their starting values.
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
    // A stall still going on is added to the finished ones: 1200 ms on record and a stall begun
    // 300 ms ago give 1500 ms. Only the copy in diagnostics grows, so the next status does not
    // count the same stall twice.
    if (t.buffering_started) {
      diagnostics.buffering_duration_ms =
          saturating_add(diagnostics.buffering_duration_ms,
                         whole_millis(std::chrono::steady_clock::now() - *t.buffering_started));
    }
  }
  std::optional<std::string> media_path;
  // Copies the path out, so its lock is free again before the gate runs.
  if (auto path = session.media_path.lock()) media_path = **path;
  if (timings_known) {
    run_quality_gate(diagnostics, is_remote_media_path(media_path));
  } else {
    diagnostics.quality_gate_status = "collecting";
  }
  // When the lock cannot be had, last_event keeps its starting value and the rest of the
  // projection is still delivered.
  if (auto message = context.last_message.lock()) diagnostics.last_event = **message;
  projection.disc_info = read_disc_info(disc);
  return projection;
}

// Overwrites the caller's status in place. status.message is not touched, so a text set before the
// refresh stays.
void refresh_playback_core_status(PlaybackCoreStatus& status, CoreSession& session) {
  const CoreLibrary& core = *session.library;
  CoreHostContext& context = *session.context;
  // Four separate calls: playback may move on between them, so the position need not belong to
  // exactly the moment of the state.
  std::uint32_t state = core.pqel_get_state(session.handle);
  double current = core.pqel_get_current_time(session.handle);
  double duration = core.pqel_get_duration(session.handle);
  float rate = core.pqel_get_rate(session.handle);

  status.available = true;
  status.state = playback_state_name(state);
  status.current_time = sanitized_time(current);
  status.duration = sanitized_time(duration);
  // Only infinities and NaN are replaced; a rate of 0 passes as the core gave it.
  status.rate = std::isfinite(rate) ? rate : 1.0f;
  // If this lock cannot be had, the five fields keep what the previous refresh stored, unlike the
  // quality and the path further down, which are emptied.
  if (auto progress = context.progress.lock()) {
    const CoreProgress& p = **progress;
    status.buffering_percent = p.buffering_fraction;
    status.prepare_stage = p.prepare_stage;
    status.prepare_progress = p.prepare_fraction;
    status.download_speed_bps = p.download_speed_bps;
    status.last_error = p.last_error;
  }
  double frontier = context.frame_frontier.load();
  // Half a second of tolerance lets the position run slightly past the frontier. With a frontier
  // of 30.0, position 12 gives 30.0 and position 30.3 gives 30.3, so the value is never behind the
  // position. At 31 the frontier is taken as out of date and there is no value, as for one that is
  // not finite.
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
    // An empty field rather than the old one: the status may still hold the quality of an earlier
    // medium.
    status.active_quality.reset();
  }
  if (auto path = session.media_path.lock()) {
    status.media_path = **path;
  } else {
    status.media_path.reset();
  }
  status.library_path = session.library_path.string();
  // Replaced as a whole on each refresh, so violations of the quality gate do not pile up from one
  // status to the next.
  status.projection = build_core_projection(session);
}

// The unnamed tag carries no data; its type alone selects the overload for a struct.
const support::RecordTable<CoreDiscTitle>& record_table(support::RecordTag<CoreDiscTitle>) {
  using support::field;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes this first construction safe between threads. The tables below work
  // the same way.
  static const support::RecordTable<CoreDiscTitle> table(
      "CoreDiscTitle", {
                           field<&CoreDiscTitle::index>("index"),
                           field<&CoreDiscTitle::duration>("duration"),
                           field<&CoreDiscTitle::chapter_count>("chapterCount"),
                           field<&CoreDiscTitle::angle_count>("angleCount"),
                           field<&CoreDiscTitle::name>("name"),
                       });
  return table;
}

const support::RecordTable<CoreDiscInfo>& record_table(support::RecordTag<CoreDiscInfo>) {
  using support::field;
  // Both titleCount and titles are written: the first is the core's number, the second the list
  // read_disc_info built, and the two need not agree.
  static const support::RecordTable<CoreDiscInfo> table(
      "CoreDiscInfo", {
                          field<&CoreDiscInfo::disc_type>("discType"),
                          field<&CoreDiscInfo::title_count>("titleCount"),
                          field<&CoreDiscInfo::current_title>("currentTitle"),
                          field<&CoreDiscInfo::titles>("titles"),
                      });
  return table;
}

const support::RecordTable<CoreDiagnostics>& record_table(support::RecordTag<CoreDiagnostics>) {
  using D = CoreDiagnostics;
  using S = PqelDiagnosticsSnapshot;
  using support::field;
  using support::kFlagCodec;
  // The entries with two member pointers reach through core into the snapshot, so its values stand
  // beside the host's own in one flat object and no "core" key appears. kFlagCodec marks the
  // members that mean yes or no; the counters go without it.
  static const support::RecordTable<D> table(
      "CoreDiagnostics",
      {
          field<&D::core, &S::video_packet_queue_count>("videoPacketQueueCount"),
          field<&D::core, &S::audio_packet_queue_count>("audioPacketQueueCount"),
          field<&D::core, &S::read_thread_running>("readThreadRunning", kFlagCodec),
          field<&D::core, &S::video_decode_thread_running>("videoDecodeThreadRunning", kFlagCodec),
          field<&D::core, &S::audio_decode_thread_running>("audioDecodeThreadRunning", kFlagCodec),
          field<&D::core, &S::seek_request_pending>("seekRequestPending", kFlagCodec),
          field<&D::core, &S::io_error_count>("ioErrorCount"),
          field<&D::last_event>("lastEvent"),
          field<&D::native_video_accepted_frames>("nativeVideoAcceptedFrames"),
          field<&D::native_video_presented_frames>("nativeVideoPresentedFrames"),
          field<&D::native_video_dropped_frames>("nativeVideoDroppedFrames"),
          field<&D::native_video_renderer_failures>("nativeVideoRendererFailures"),
          field<&D::native_video_pending_frames>("nativeVideoPendingFrames"),
          field<&D::native_video_drop_rate>("nativeVideoDropRate"),
          field<&D::native_video_presented_fps>("nativeVideoPresentedFps"),
          field<&D::av_drift_ms>("avDriftMs"),
          field<&D::source_resolve_ms>("sourceResolveMs"),
          field<&D::core_open_ms>("coreOpenMs"),
          field<&D::startup_first_video_ms>("startupFirstVideoMs"),
          field<&D::last_seek_latency_ms>("lastSeekLatencyMs"),
          field<&D::buffering_count>("bufferingCount"),
          field<&D::buffering_duration_ms>("bufferingDurationMs"),
          field<&D::quality_gate_status>("qualityGateStatus"),
          field<&D::quality_gate_violations>("qualityGateViolations"),
      });
  return table;
}

namespace {

// The tables of the core's own records, which lookup does not find in the
// core's C header.
const support::RecordLayout& capability_matrix_table() {
  using M = PqelCapabilityMatrix;
  using support::field;
  using support::kFlagCodec;
  // The members from profile to network_model go out as the core's values, with no names attached;
  // the rest are flags. Each string is the key readers of the JSON depend on, so renaming a member
  // must leave its key alone.
  static const support::RecordTable<M> table(
      "PqelCapabilityMatrix",
      {
          field<&M::profile>("profile"),
          field<&M::container_class>("containerClass"),
          field<&M::timing_model>("timingModel"),
          field<&M::seek_model>("seekModel"),
          field<&M::audio_model>("audioModel"),
          field<&M::video_model>("videoModel"),
          field<&M::subtitle_model>("subtitleModel"),
          field<&M::network_model>("networkModel"),
          field<&M::can_open>("canOpen", kFlagCodec),
          field<&M::can_play>("canPlay", kFlagCodec),
          field<&M::can_seek>("canSeek", kFlagCodec),
          field<&M::can_resume>("canResume", kFlagCodec),
          field<&M::can_switch_audio_track>("canSwitchAudioTrack", kFlagCodec),
          field<&M::can_switch_subtitle_track>("canSwitchSubtitleTrack", kFlagCodec),
          field<&M::can_change_rate>("canChangeRate", kFlagCodec),
          field<&M::can_background_resume>("canBackgroundResume", kFlagCodec),
          field<&M::supports_remote_http>("supportsRemoteHttp", kFlagCodec),
      });
  return table;
}

const support::RecordLayout& interaction_policy_table() {
  using P = PqelInteractionPolicy;
  using support::field;
  using support::kFlagCodec;
  // Every member listed is a flag and needs kFlagCodec, including the ones empty_core_projection
  // sets to 1.
  static const support::RecordTable<P> table(
      "PqelInteractionPolicy",
      {
          field<&P::default_enable_subtitle>("defaultEnableSubtitle", kFlagCodec),
          field<&P::default_auto_select_subtitle>("defaultAutoSelectSubtitle", kFlagCodec),
          field<&P::prefer_bilingual_subtitle>("preferBilingualSubtitle", kFlagCodec),
          field<&P::prefer_chinese_subtitle>("preferChineseSubtitle", kFlagCodec),
          field<&P::preserve_audio_when_backgrounded>("preserveAudioWhenBackgrounded", kFlagCodec),
          field<&P::suspend_video_when_backgrounded>("suspendVideoWhenBackgrounded", kFlagCodec),
          field<&P::prefer_picture_in_picture>("preferPictureInPicture", kFlagCodec),
          field<&P::persist_resume_history>("persistResumeHistory", kFlagCodec),
          field<&P::expose_chapter_navigation>("exposeChapterNavigation", kFlagCodec),
          field<&P::expose_audio_track_management>("exposeAudioTrackManagement", kFlagCodec),
          field<&P::expose_subtitle_track_management>("exposeSubtitleTrackManagement", kFlagCodec),
      });
  return table;
}

const support::RecordLayout& render_contract_table() {
  using R = PqelRenderContract;
  using support::field;
  using support::kFlagCodec;
  // The two semantics and the two Dolby Vision numbers are plain values; everything after them is
  // a flag.
  static const support::RecordTable<R> table(
      "PqelRenderContract",
      {
          field<&R::container_semantic>("containerSemantic"),
          field<&R::display_semantic>("displaySemantic"),
          field<&R::dolby_vision_profile>("dolbyVisionProfile"),
          field<&R::dolby_vision_bl_signal_compatibility_id>("dolbyVisionBlSignalCompatibilityId"),
          field<&R::allow_controlled_hdr_sdr_fallback>("allowControlledHdrSdrFallback", kFlagCodec),
          field<&R::prefer_display_layer_extended_dynamic_range_content>(
              "preferDisplayLayerExtendedDynamicRangeContent", kFlagCodec),
          field<&R::prefer_pure_original_hdr_path>("preferPureOriginalHdrPath", kFlagCodec),
          field<&R::prefer_dolby_vision_original_path>("preferDolbyVisionOriginalPath", kFlagCodec),
          field<&R::force_original_hdr_color_metadata_override>(
              "forceOriginalHdrColorMetadataOverride", kFlagCodec),
          field<&R::has_bitmap_subtitle_tracks>("hasBitmapSubtitleTracks", kFlagCodec),
          field<&R::selected_subtitle_track_is_bitmap>("selectedSubtitleTrackIsBitmap", kFlagCodec),
          field<&R::requires_hdr_bitmap_subtitle_composition_contract>(
              "requiresHdrBitmapSubtitleCompositionContract", kFlagCodec),
      });
  return table;
}

}  // namespace

const support::RecordTable<CoreProjection>& record_table(support::RecordTag<CoreProjection>) {
  using P = CoreProjection;
  using support::field;
  using support::record_codec;
  // The three core records name their tables through record_codec, as the functions above return
  // them without the tag that a record_table overload has. CoreDiagnostics and CoreDiscInfo have
  // such overloads, so their fields need no codec here.
  static const support::RecordTable<P> table(
      "CoreProjection",
      {
          field<&P::capability_matrix>(
              "capabilityMatrix", record_codec<PqelCapabilityMatrix>(&capability_matrix_table)),
          field<&P::interaction_policy>(
              "interactionPolicy", record_codec<PqelInteractionPolicy>(&interaction_policy_table)),
          field<&P::render_contract>("renderContract",
                                     record_codec<PqelRenderContract>(&render_contract_table)),
          field<&P::diagnostics>("diagnostics"),
          field<&P::disc_info>("discInfo"),
      });
  return table;
}

const support::RecordTable<PlaybackCoreStatus>& record_table(
    support::RecordTag<PlaybackCoreStatus>) {
  using S = PlaybackCoreStatus;
  using support::field;
  using support::kFiniteOrZeroCodec;
  // JSON has no form for NaN or infinity, so the two times carry a codec for it even though
  // refresh_playback_core_status already passes them through sanitized_time: a status can also be
  // filled by other code. The rate has no such codec and depends on the refresh putting 1.0 in
  // place of a value that is not finite.
  static const support::RecordTable<S> table(
      "PlaybackCoreStatus", {
                                field<&S::available>("available"),
                                field<&S::state>("state"),
                                field<&S::media_path>("mediaPath"),
                                field<&S::current_time>("currentTime", kFiniteOrZeroCodec),
                                field<&S::duration>("duration", kFiniteOrZeroCodec),
                                field<&S::rate>("rate"),
                                field<&S::buffering_percent>("bufferingPercent"),
                                field<&S::prepare_stage>("prepareStage"),
                                field<&S::prepare_progress>("prepareProgress"),
                                field<&S::download_speed_bps>("downloadSpeedBps"),
                                field<&S::buffered_until>("bufferedUntil"),
                                field<&S::last_error>("lastError"),
                                field<&S::first_video_frame>("firstVideoFrame"),
                                field<&S::native_video_frame>("nativeVideoFrame"),
                                field<&S::first_audio_frame>("firstAudioFrame"),
                                field<&S::active_quality>("activeQuality"),
                                field<&S::library_path>("libraryPath"),
                                field<&S::message>("message"),
                                field<&S::projection>("projection"),
                            });
  return table;
}

}  // namespace zoz::coreqel
