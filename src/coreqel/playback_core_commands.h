// The playback-core commands of the dispatcher's table. Every command acts
// on the calling window's session slot; the ones that may block (open, seek,
// stop, close, thumbnails) run their core calls on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coreqel/audio_processing.h"
#include "coreqel/media_info.h"
#include "coreqel/playback_status.h"
#include "lib/command.h"

namespace zoz::coreqel {

using app::CommandContext;

// Native video surface (there is none) and the hardware-acceleration switch.
CommandResult<bool> initialize_native_video(const CommandContext& context);
CommandResult<bool> get_native_video_available(const CommandContext& context);
// app::Null stands for an answer without a value: the caller learns only whether the command
// failed.
CommandResult<app::Null> set_native_video_visible(const CommandContext& context, bool visible);
// Four doubles in a row: swapped arguments still compile, so callers must keep the order x, y,
// width, height.
CommandResult<app::Null> set_native_video_frame(const CommandContext& context, double x, double y,
                                                double width, double height);
// The mode is a plain signed integer, so the signature itself rules out no value, negative ones
// included.
CommandResult<app::Null> set_native_video_gravity(const CommandContext& context, std::int32_t mode);
CommandResult<app::Null> set_native_video_color_adjustments(const CommandContext& context,
                                                            double brightness, double contrast,
                                                            double saturation, double hue_degrees);
CommandResult<bool> set_hardware_acceleration_enabled(const CommandContext& context, bool enabled);
CommandResult<bool> get_hardware_acceleration_enabled(const CommandContext& context);

// Transport and tracks.
CommandResult<PlaybackCoreStatus> pause_playback_core(const CommandContext& context);
// Like most commands here this answers a whole PlaybackCoreStatus, so a field added to that record
// and to its table in playback_status.cpp reaches all of these answers at once.
CommandResult<PlaybackCoreStatus> play_playback_core(const CommandContext& context);
CommandResult<PlaybackCoreStatus> set_playback_core_volume(const CommandContext& context,
                                                           float volume);
// A rate does not carry over to the next medium: open_core_media sets both the audio output and
// the core back to 1.0.
CommandResult<PlaybackCoreStatus> set_playback_core_rate(const CommandContext& context, float rate);
CommandResult<PlaybackCoreStatus> seek_playback_core_chapter(const CommandContext& context,
                                                             std::int32_t index);
// Track and chapter indexes share one integer type, so the compiler does not notice an audio index
// passed where a subtitle index belongs.
CommandResult<PlaybackCoreStatus> select_playback_core_audio_track(const CommandContext& context,
                                                                   std::int32_t index);
CommandResult<PlaybackCoreStatus> select_playback_core_subtitle_track(const CommandContext& context,
                                                                      std::int32_t index);
// The path comes by value: the command owns its text and can move it into work that outlives the
// caller's string.
CommandResult<PlaybackCoreStatus> load_playback_core_external_subtitle(
    const CommandContext& context, std::string path);

// Opening, status, media info, projection, stop and close.
CommandResult<PlaybackCoreStatus> open_playback_core_media(const CommandContext& context,
                                                           std::string path);
CommandResult<PlaybackCoreStatus> get_playback_core_status(const CommandContext& context);
CommandResult<CoreMediaInfo> get_playback_core_media_info(const CommandContext& context);
// The same record is part of every PlaybackCoreStatus, where refresh_playback_core_status builds
// it anew; a caller that already has a fresh status holds a projection too.
CommandResult<CoreProjection> get_playback_core_projection(const CommandContext& context);
CommandResult<PlaybackCoreStatus> stop_playback_core(const CommandContext& context);
CommandResult<PlaybackCoreStatus> close_playback_core(const CommandContext& context);

// Sound.
CommandResult<PlaybackCoreStatus> set_playback_core_audio_processing(const CommandContext& context,
                                                                     std::string mode,
                                                                     bool equalizer_enabled,
                                                                     std::vector<float> bands);
// Three fixed gains of one type, told apart by their order alone;
// set_playback_core_audio_processing takes a list of bands instead.
CommandResult<PlaybackCoreStatus> set_playback_core_equalizer(const CommandContext& context,
                                                              float bass, float mid, float treble);
CommandResult<CoreAudioSpectrum> get_playback_core_audio_spectrum(const CommandContext& context);

// Seeking, frames, previews and subtitles.
CommandResult<PlaybackCoreStatus> seek_playback_core(const CommandContext& context,
                                                     double position);
CommandResult<support::OrderedJson> get_playback_core_video_frame(const CommandContext& context);
// Answers app::Bytes where get_playback_core_video_frame answers JSON, so the two are not
// interchangeable for a caller.
CommandResult<app::Bytes> get_playback_core_video_frame_binary(const CommandContext& context);
// Takes a path of its own, unlike the frame commands above, which name no medium.
CommandResult<support::OrderedJson> get_local_media_core_frame(const CommandContext& context,
                                                               std::string path);
CommandResult<support::OrderedJson> get_playback_core_thumbnail(const CommandContext& context,
                                                                double position);
// An absent offset is distinct from 0: the command can tell that none was given from a request for
// no shift.
CommandResult<support::OrderedJson> get_playback_core_subtitle(
    const CommandContext& context, std::optional<double> offset_seconds);

// Fills the json it is given and returns nothing; the type of the second argument selects this
// overload.
void to_json(support::OrderedJson& json, const CoreAudioSpectrum& spectrum);

}  // namespace zoz::coreqel
