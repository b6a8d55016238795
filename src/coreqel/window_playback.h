// What a playback window does with its core session: each operation acts
// on the session slot of the window `window` in `registry`; the parts that
// may block (open, seek, stop, close, thumbnails) run their core calls on
// the blocking pool of `runtime`. The command bodies (command_bodies.h)
// hand over the registry (the area state), the calling window's label and
// the runtime from the command context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/invocation.h"
#include "coreqel/audio_processing.h"
#include "coreqel/media_info.h"
#include "coreqel/playback_core_registry.h"
#include "coreqel/playback_status.h"
#include "support/task_runtime.h"

namespace zoz::coreqel {

using command::Bytes;

// Native video surface (there is none) and the hardware-acceleration switch.
CommandResult<bool> initialize_native_video();
CommandResult<bool> get_native_video_available(PlaybackCoreRegistry& registry,
                                               std::string_view window);
CommandResult<void> set_native_video_visible(PlaybackCoreRegistry& registry,
                                             std::string_view window, bool visible);
CommandResult<void> set_native_video_frame(double x, double y, double width, double height);
CommandResult<void> set_native_video_gravity(PlaybackCoreRegistry& registry,
                                             std::string_view window, std::int32_t mode);
CommandResult<void> set_native_video_color_adjustments(PlaybackCoreRegistry& registry,
                                                       std::string_view window, double brightness,
                                                       double contrast, double saturation,
                                                       double hue_degrees);
CommandResult<bool> set_hardware_acceleration_enabled(bool enabled);
CommandResult<bool> get_hardware_acceleration_enabled();

// Transport and tracks.
CommandResult<PlaybackCoreStatus> pause_playback_core(PlaybackCoreRegistry& registry,
                                                      std::string_view window);
CommandResult<PlaybackCoreStatus> play_playback_core(PlaybackCoreRegistry& registry,
                                                     std::string_view window);
CommandResult<PlaybackCoreStatus> set_playback_core_volume(PlaybackCoreRegistry& registry,
                                                           std::string_view window, float volume);
CommandResult<PlaybackCoreStatus> set_playback_core_rate(PlaybackCoreRegistry& registry,
                                                         std::string_view window, float rate);
CommandResult<PlaybackCoreStatus> seek_playback_core_chapter(PlaybackCoreRegistry& registry,
                                                             std::string_view window,
                                                             std::int32_t index);
CommandResult<PlaybackCoreStatus> select_playback_core_audio_track(PlaybackCoreRegistry& registry,
                                                                   std::string_view window,
                                                                   std::int32_t index);
CommandResult<PlaybackCoreStatus> select_playback_core_subtitle_track(
    PlaybackCoreRegistry& registry, std::string_view window, std::int32_t index);
CommandResult<PlaybackCoreStatus> load_playback_core_external_subtitle(
    PlaybackCoreRegistry& registry, std::string_view window, std::string path);

// Opening, status, media info, projection, stop and close.
CommandResult<PlaybackCoreStatus> open_playback_core_media(PlaybackCoreRegistry& registry,
                                                           std::string_view window,
                                                           support::TaskRuntime& runtime,
                                                           std::string path);
CommandResult<PlaybackCoreStatus> get_playback_core_status(PlaybackCoreRegistry& registry,
                                                           std::string_view window);
CommandResult<CoreMediaInfo> get_playback_core_media_info(PlaybackCoreRegistry& registry,
                                                          std::string_view window);
CommandResult<CoreProjection> get_playback_core_projection(PlaybackCoreRegistry& registry,
                                                           std::string_view window);
CommandResult<PlaybackCoreStatus> stop_playback_core(PlaybackCoreRegistry& registry,
                                                     std::string_view window,
                                                     support::TaskRuntime& runtime);
CommandResult<PlaybackCoreStatus> close_playback_core(PlaybackCoreRegistry& registry,
                                                      std::string_view window,
                                                      support::TaskRuntime& runtime);

// Sound.
CommandResult<PlaybackCoreStatus> set_playback_core_audio_processing(PlaybackCoreRegistry& registry,
                                                                     std::string_view window,
                                                                     std::string mode,
                                                                     bool equalizer_enabled,
                                                                     std::vector<float> bands);
CommandResult<PlaybackCoreStatus> set_playback_core_equalizer(PlaybackCoreRegistry& registry,
                                                              std::string_view window, float bass,
                                                              float mid, float treble);
CommandResult<CoreAudioSpectrum> get_playback_core_audio_spectrum(PlaybackCoreRegistry& registry,
                                                                  std::string_view window);

// Seeking, frames, previews and subtitles.
CommandResult<PlaybackCoreStatus> seek_playback_core(PlaybackCoreRegistry& registry,
                                                     std::string_view window,
                                                     support::TaskRuntime& runtime,
                                                     double position);
CommandResult<std::optional<CoreVideoFrame>> get_playback_core_video_frame(
    PlaybackCoreRegistry& registry, std::string_view window);
// `delivery_ms`: the page's report of how long after its take the picture
// it drew last reached the canvas (video_frames.h, note_picture_taken).
CommandResult<Bytes> get_playback_core_video_frame_binary(PlaybackCoreRegistry& registry,
                                                          std::string_view window,
                                                          std::optional<double> delivery_ms);
// The first picture of a local file, from a muted instance of its own.
CommandResult<std::optional<CoreVideoFrame>> get_local_media_core_frame(
    support::TaskRuntime& runtime, std::string path);
CommandResult<std::optional<CoreVideoFrame>> get_playback_core_thumbnail(
    PlaybackCoreRegistry& registry, std::string_view window, support::TaskRuntime& runtime,
    double position);
CommandResult<std::optional<CoreSubtitleEvent>> get_playback_core_subtitle(
    PlaybackCoreRegistry& registry, std::string_view window, std::optional<double> offset_seconds);

// Levels that are not finite as null.
const support::RecordTable<CoreAudioSpectrum>& record_table(support::RecordTag<CoreAudioSpectrum>);

}  // namespace zoz::coreqel
