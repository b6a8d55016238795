// Pause and play, volume and rate, chapters, audio and subtitle tracks, and
// external subtitle files. Each holds the window's state lock for its whole
// run and answers the refreshed status.
#include <cmath>
#include <filesystem>

#include "coreqel/live_session.h"
#include "coreqel/subtitle_events.h"
#include "coreqel/window_playback.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace {

// Wraps a non-zero code returned by the core; the number appears unchanged in the message.
CommandError command_failed(std::int32_t code) {
  return support::new_flagged_command_error(
      "playback_core_command_failed", "ZoziveDed Core 控制命令失败，错误码 " + std::to_string(code),
      true);
}

// For arguments refused before the window is looked up, so neither the slot nor the core has been
// touched.
CommandError invalid_value(std::string_view code, std::string_view message) {
  return support::new_flagged_command_error(code, message, false);
}

// The display name of a subtitle file: its last component, or "本地字幕".
std::string subtitle_display_name(const std::string& path) {
  std::filesystem::path file(path);
  std::string name = file.filename().string();
  // A path ending in a separator has no last component, and a name that is not valid UTF-8 could
  // not be shown: "/films/a.srt" gives "a.srt", "/films/" gives the fallback.
  if (name.empty() || name == "." || name == ".." || !support::is_valid_utf8(name)) {
    return "本地字幕";
  }
  return name;
}

}  // namespace

// The core and the host's audio output each have their own paused state, so both are switched
// here, and `play_playback_core` must undo both.
CommandResult<PlaybackCoreStatus> pause_playback_core(PlaybackCoreRegistry& registry,
                                                      std::string_view window) {
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  CoreSession& session = *live->session;
  session.library->pqel_pause(session.handle);
  set_core_audio_paused(*session.context->audio, true);
  pass_native_video_barrier(live->slot->native_video);
  return refreshed_status(*live);
}

// The mirror of `pause_playback_core`, with the same order of steps.
CommandResult<PlaybackCoreStatus> play_playback_core(PlaybackCoreRegistry& registry,
                                                     std::string_view window) {
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  CoreSession& session = *live->session;
  session.library->pqel_play(session.handle);
  set_core_audio_paused(*session.context->audio, false);
  pass_native_video_barrier(live->slot->native_video);
  return refreshed_status(*live);
}

CommandResult<PlaybackCoreStatus> set_playback_core_volume(PlaybackCoreRegistry& registry,
                                                           std::string_view window, float volume) {
  // NaN is neither below 0 nor above 1, so the range tests alone would let it through; 0 and 1
  // themselves are allowed.
  if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f) {
    return invalid_value("playback_volume_invalid", "音量必须在 0 到 100% 之间");
  }
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  // The audio output and the core get the same value, so neither is left at an older volume.
  set_core_audio_volume(*live->session->context->audio, volume);
  live->session->library->pqel_set_volume(live->session->handle, volume);
  return refreshed_status(*live);
}

// The limits 0.5 and 4 are inclusive. Unlike pause and play, the audio output changes and the
// barrier is passed before the core is told.
CommandResult<PlaybackCoreStatus> set_playback_core_rate(PlaybackCoreRegistry& registry,
                                                         std::string_view window, float rate) {
  if (!std::isfinite(rate) || rate < 0.5f || rate > 4.0f) {
    return invalid_value("playback_rate_invalid", "播放速度必须在 0.5x 到 4x 之间");
  }
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  set_core_audio_rate(*live->session->context->audio, rate);
  pass_native_video_barrier(live->slot->native_video);
  live->session->library->pqel_set_rate(live->session->handle, rate);
  return refreshed_status(*live);
}

// Only negative indexes are refused here; one past the last chapter is left to the core, whose
// error code is passed on.
CommandResult<PlaybackCoreStatus> seek_playback_core_chapter(PlaybackCoreRegistry& registry,
                                                             std::string_view window,
                                                             std::int32_t index) {
  if (index < 0) return invalid_value("playback_chapter_invalid", "章节索引无效");
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  std::int32_t code = live->session->library->pqel_seek_to_chapter(live->session->handle, index);
  if (code != 0) return command_failed(code);
  return refreshed_status(*live);
}

CommandResult<PlaybackCoreStatus> select_playback_core_audio_track(PlaybackCoreRegistry& registry,
                                                                   std::string_view window,
                                                                   std::int32_t index) {
  if (index < 0) return invalid_value("playback_audio_track_invalid", "音轨索引无效");
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  CoreSession& session = *live->session;
  // This and the reset come before the core's call, so audio the core delivers for the new track
  // during that call is not hit by the reset. The relaxed store orders no other memory access.
  session.context->audio->accepted_generation.store(0, std::memory_order_relaxed);
  reset_core_audio_output(*session.context->audio);
  std::int32_t code = session.library->pqel_select_audio_track(session.handle, index);
  if (code != 0) return command_failed(code);
  return refreshed_status(*live);
}

// -1 is the lowest index let through and goes to the core as it is; -2 is refused.
CommandResult<PlaybackCoreStatus> select_playback_core_subtitle_track(
    PlaybackCoreRegistry& registry, std::string_view window, std::int32_t index) {
  if (index < -1) return invalid_value("playback_subtitle_track_invalid", "字幕轨道索引无效");
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  CoreSession& session = *live->session;
  // Cleared before the selection: clearing afterwards could also remove cues the core has already
  // reported for the new track.
  clear_subtitle_events(*session.context);
  std::int32_t code = session.library->pqel_select_subtitle_track(session.handle, index);
  if (code != 0) return command_failed(code);
  return refreshed_status(*live);
}

// Works in two core calls, loading the file and then selecting the track that the load reports.
CommandResult<PlaybackCoreStatus> load_playback_core_external_subtitle(
    PlaybackCoreRegistry& registry, std::string_view window, std::string path) {
  std::string trimmed(support::trim(path));
  if (trimmed.empty()) return invalid_value("playback_subtitle_path_empty", "字幕文件路径为空");
  // The core gets a C string, which ends at the first NUL: "a.srt", NUL, "x" would otherwise open
  // "a.srt".
  if (trimmed.find('\0') != std::string::npos) {
    return invalid_value("playback_subtitle_path_invalid", "字幕文件路径包含无法读取的字符");
  }
  std::string name = subtitle_display_name(trimmed);
  if (name.find('\0') != std::string::npos) {
    return invalid_value("playback_subtitle_name_invalid", "字幕文件名称无效");
  }
  auto live = live_window_session(registry, window);
  if (!live) return support::fail(std::move(live).error());
  CoreSession& session = *live->session;
  // Starts below any track number the check accepts, so a load that succeeds without writing a
  // track selects nothing.
  std::int32_t track = -1;
  std::int32_t code = session.library->pqel_load_external_subtitle(session.handle, trimmed.c_str(),
                                                                   name.c_str(), "und", &track);
  // The queue is emptied only once there is a track to switch to, so a failed load keeps the
  // current cues.
  if (code == 0 && track > 0) {
    clear_subtitle_events(*session.context);
    // Reuses `code`, so the check below reports a failure of either call.
    code = session.library->pqel_select_external_subtitle(session.handle, track);
  }
  if (code != 0) return command_failed(code);
  return refreshed_status(*live);
}

}  // namespace zoz::coreqel
