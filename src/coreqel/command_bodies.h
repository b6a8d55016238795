// The bodies of the playback core's rows (coreqel_commands.cpp): one-line
// adapters that hand the calling window's label, the registry of core
// sessions, the task runtime and the cloud state to the logic of the
// core's own files (window_playback.h, cloud_open.h). Only the table, its
// tests and the benchmarks that call a body directly include this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/command.h"
#include "coreqel/cloud_open.h"
#include "coreqel/window_playback.h"

namespace zoz::coreqel::commands {

using command::CommandContext;

// The registry the logic acts on: the area state of the playback core.
inline PlaybackCoreRegistry& registry_of(const CommandContext& context) {
  // Returns a reference, so the bodies work on the shared registry itself and not on a copy of it.
  return context.area<PlaybackCoreRegistry>();
}

CommandResult<bool> initialize_native_video(const CommandContext& context);
CommandResult<bool> get_native_video_available(const CommandContext& context);
CommandResult<void> set_native_video_visible(const CommandContext& context, bool visible);
// The row names x, y, width and height in this order. All four are doubles, so swapping two
// parameters here would still compile while the values changed places.
CommandResult<void> set_native_video_frame(const CommandContext& context, double x, double y,
                                           double width, double height);
CommandResult<void> set_native_video_gravity(const CommandContext& context, std::int32_t mode);
// The last value is called hueDegrees in the row and hue_degrees here; the two spellings are
// joined by position, so a new parameter needs its name at the same place in the row.
CommandResult<void> set_native_video_color_adjustments(const CommandContext& context,
                                                       double brightness, double contrast,
                                                       double saturation, double hue_degrees);
// Its row asks for neither state nor window, as does the getter's, so this setting is not
// addressed to one window the way volume and rate are.
CommandResult<bool> set_hardware_acceleration_enabled(const CommandContext& context, bool enabled);
CommandResult<bool> get_hardware_acceleration_enabled(const CommandContext& context);

CommandResult<PlaybackCoreStatus> pause_playback_core(const CommandContext& context);
CommandResult<PlaybackCoreStatus> play_playback_core(const CommandContext& context);
CommandResult<PlaybackCoreStatus> set_playback_core_volume(const CommandContext& context,
                                                           float volume);
CommandResult<PlaybackCoreStatus> set_playback_core_rate(const CommandContext& context, float rate);
// The index is signed, so the type itself admits negative values; the same holds for the two track
// selections below.
CommandResult<PlaybackCoreStatus> seek_playback_core_chapter(const CommandContext& context,
                                                             std::int32_t index);
CommandResult<PlaybackCoreStatus> select_playback_core_audio_track(const CommandContext& context,
                                                                   std::int32_t index);
CommandResult<PlaybackCoreStatus> select_playback_core_subtitle_track(const CommandContext& context,
                                                                      std::int32_t index);
CommandResult<PlaybackCoreStatus> load_playback_core_external_subtitle(
    const CommandContext& context, std::string path);

// The row runs this one asynchronously, while pause and play are synchronous.
CommandResult<PlaybackCoreStatus> open_playback_core_media(const CommandContext& context,
                                                           std::string path);
CommandResult<PlaybackCoreStatus> get_playback_core_status(const CommandContext& context);
CommandResult<CoreMediaInfo> get_playback_core_media_info(const CommandContext& context);
CommandResult<CoreProjection> get_playback_core_projection(const CommandContext& context);
// Stopping and closing are both asynchronous rows with the same signature, so only the function
// named in the row tells them apart.
CommandResult<PlaybackCoreStatus> stop_playback_core(const CommandContext& context);
CommandResult<PlaybackCoreStatus> close_playback_core(const CommandContext& context);

// The type of `bands` sets no length, so the number of values is not guaranteed by the signature.
CommandResult<PlaybackCoreStatus> set_playback_core_audio_processing(const CommandContext& context,
                                                                     std::string mode,
                                                                     bool equalizer_enabled,
                                                                     std::vector<float> bands);
// Takes three fixed bands and no mode or enabled flag, unlike set_playback_core_audio_processing,
// which takes a list with both.
CommandResult<PlaybackCoreStatus> set_playback_core_equalizer(const CommandContext& context,
                                                              float bass, float mid, float treble);
CommandResult<CoreAudioSpectrum> get_playback_core_audio_spectrum(const CommandContext& context);

// Asynchronous in the table, whereas seeking by chapter is synchronous.
CommandResult<PlaybackCoreStatus> seek_playback_core(const CommandContext& context,
                                                     double position);
// The optional inside the result keeps two outcomes apart: an error means that the command failed,
// an empty optional that it succeeded without a frame.
CommandResult<std::optional<CoreVideoFrame>> get_playback_core_video_frame(
    const CommandContext& context);
// The return type has no optional around the bytes, so it offers no separate value for a missing
// frame as the structured variant does.
CommandResult<Bytes> get_playback_core_video_frame_binary(const CommandContext& context,
                                                          std::optional<double> delivery_ms);
// Works from a path alone: its row requests neither state nor window, in contrast to the thumbnail
// command, which takes a position and asks for both.
CommandResult<std::optional<CoreVideoFrame>> get_local_media_core_frame(
    const CommandContext& context, std::string path);
CommandResult<std::optional<CoreVideoFrame>> get_playback_core_thumbnail(
    const CommandContext& context, double position);
// An absent offset stays distinct from an offset of 0 up to the body, because the parameter is
// optional.
CommandResult<std::optional<CoreSubtitleEvent>> get_playback_core_subtitle(
    const CommandContext& context, std::optional<double> offset_seconds);


// Cloud videos and cloud music (cloud_open.h).
CommandResult<PlaybackCoreStatus> open_playback_core_music(
    const CommandContext& context, std::string pick_code, std::string file_name,
    std::optional<bool> refresh_source, std::optional<double> start_position);
// CloudOpenArguments holds a plain bool and a plain double for the last two values, with defaults
// of false and 0, so their optionals must be settled before the open. The quality id stays
// optional there, and a blank one counts as none.
CommandResult<PlaybackCoreStatus> open_playback_core_cloud_media(
    const CommandContext& context, std::string pick_code, std::string file_name,
    std::optional<std::string> quality_id, std::optional<bool> refresh_source,
    std::optional<double> start_position);

}  // namespace zoz::coreqel::commands
