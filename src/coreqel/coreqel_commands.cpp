// The playback core's command bodies beside its rows: one-line adapters that
// hand the calling window's label, the registry of core sessions, the
// task runtime and the cloud state to the logic of the core's own files.
#include <optional>
#include <string>
#include <utility>

#include "cloudqel/cloud_state.h"
#include "coreqel/blocking_work.h"
#include "coreqel/cloud_open.h"
#include "coreqel/command_bodies.h"
#include "coreqel/command_rows.h"
#include "coreqel/live_session.h"
#include "coreqel/open_coordinator.h"
#include "coreqel/subtitle_events.h"
#include "coreqel/video_frames.h"
#include "coreqel/window_playback.h"
#include "support/text.h"

namespace zoz::coreqel {
namespace commands {

// The path arrives by value and is moved on, so the adapter makes no copy of its own. Its row is
// async, as are the rows of all the bodies here that hand on the task runtime; the bodies that do
// not are listed as sync.
CommandResult<PlaybackCoreStatus> open_playback_core_media(const CommandContext& context,
                                                           std::string path) {
  return coreqel::open_playback_core_media(registry_of(context), context.window_label(),
                                           context.runtime(), std::move(path));
}

// The window is identified by the context and not by an argument, so the row has no keys and the
// caller cannot choose whose status it gets.
CommandResult<PlaybackCoreStatus> get_playback_core_status(const CommandContext& context) {
  return coreqel::get_playback_core_status(registry_of(context), context.window_label());
}

// Returns a type of its own, separate from the PlaybackCoreStatus that the control commands answer
// with, so a caller that wants both makes two calls.
CommandResult<CoreMediaInfo> get_playback_core_media_info(const CommandContext& context) {
  return coreqel::get_playback_core_media_info(registry_of(context), context.window_label());
}

// Like the other reads by window, it passes on only the registry and the label, and its row is
// sync with no argument keys.
CommandResult<CoreProjection> get_playback_core_projection(const CommandContext& context) {
  return coreqel::get_playback_core_projection(registry_of(context), context.window_label());
}

// Takes the same inputs as close_playback_core and answers with the same type; the two differ only
// in the function they call, so keep each adapter paired with its namesake.
CommandResult<PlaybackCoreStatus> stop_playback_core(const CommandContext& context) {
  return coreqel::stop_playback_core(registry_of(context), context.window_label(),
                                     context.runtime());
}

// Hands on the runtime and therefore has an async row, unlike pause_playback_core, which needs
// only the registry and the label.
CommandResult<PlaybackCoreStatus> close_playback_core(const CommandContext& context) {
  return coreqel::close_playback_core(registry_of(context), context.window_label(),
                                      context.runtime());
}

// The context is unnamed because neither window nor registry is used, although the row still lists
// both. The coreqel qualifier matters here: the bare name would find this adapter, which needs a
// context, and the call would not compile.
CommandResult<bool> initialize_native_video(const CommandContext&) {
  return coreqel::initialize_native_video();
}

// Unlike the initialisation, this question is asked for one window. A false is a successful answer
// and stays distinct from an error carried by the CommandResult.
CommandResult<bool> get_native_video_available(const CommandContext& context) {
  return coreqel::get_native_video_available(registry_of(context), context.window_label());
}

// The void result tells the caller only whether the call succeeded; no playback status comes back
// with it.
CommandResult<void> set_native_video_visible(const CommandContext& context, bool visible) {
  return coreqel::set_native_video_visible(registry_of(context), context.window_label(), visible);
}

// No label is passed on, so the rectangle is not tied to a window at this point. All four values
// are doubles, and swapping two of them here or in the row's keys would still compile.
CommandResult<void> set_native_video_frame(const CommandContext&, double x, double y, double width,
                                           double height) {
  return coreqel::set_native_video_frame(x, y, width, height);
}

// The mode goes on as the signed number received, with no mapping or clamping in between. The
// audio processing command also has a key named mode, but there it is a string.
CommandResult<void> set_native_video_gravity(const CommandContext& context, std::int32_t mode) {
  return coreqel::set_native_video_gravity(registry_of(context), context.window_label(), mode);
}

// The four doubles must keep the order of the row's keys, because the compiler cannot tell them
// apart. The last is sent by callers as hueDegrees, while the other three keys match their
// parameter names.
CommandResult<void> set_native_video_color_adjustments(const CommandContext& context,
                                                       double brightness, double contrast,
                                                       double saturation, double hue_degrees) {
  return coreqel::set_native_video_color_adjustments(registry_of(context), context.window_label(),
                                                     brightness, contrast, saturation, hue_degrees);
}

// Involves no window or session, so the context is unnamed and the row asks for kNone. The answer
// is a bool rather than a PlaybackCoreStatus, since there is no session to describe.
CommandResult<bool> set_hardware_acceleration_enabled(const CommandContext&, bool enabled) {
  return coreqel::set_hardware_acceleration_enabled(enabled);
}

// Counterpart of the setter, with the same kNone row, so it can be asked without regard to any
// window's playback.
CommandResult<bool> get_hardware_acceleration_enabled(const CommandContext&) {
  return coreqel::get_hardware_acceleration_enabled();
}

// The bands form a list whose length the type does not fix, so whatever number the caller sends
// reaches the logic. Both the mode text and the list are moved to avoid copying them.
CommandResult<PlaybackCoreStatus> set_playback_core_audio_processing(const CommandContext& context,
                                                                     std::string mode,
                                                                     bool equalizer_enabled,
                                                                     std::vector<float> bands) {
  return coreqel::set_playback_core_audio_processing(registry_of(context), context.window_label(),
                                                     std::move(mode), equalizer_enabled,
                                                     std::move(bands));
}

// The shorter form of the equalizer command: exactly three values in the order bass, mid, treble,
// with neither a mode nor an on/off argument. All three are floats, so a mix-up in their order
// would compile.
CommandResult<PlaybackCoreStatus> set_playback_core_equalizer(const CommandContext& context,
                                                              float bass, float mid, float treble) {
  return coreqel::set_playback_core_equalizer(registry_of(context), context.window_label(), bass,
                                              mid, treble);
}

// Each call fetches one spectrum; nothing is subscribed here, so a display that moves has to keep
// calling.
CommandResult<CoreAudioSpectrum> get_playback_core_audio_spectrum(const CommandContext& context) {
  return coreqel::get_playback_core_audio_spectrum(registry_of(context), context.window_label());
}

// Has a sync row and does not hand on the runtime, and it answers with a status like the other
// transport commands.
CommandResult<PlaybackCoreStatus> pause_playback_core(const CommandContext& context) {
  return coreqel::pause_playback_core(registry_of(context), context.window_label());
}

// Mirrors the pause adapter with identical inputs. It takes no path or position, so it can only
// concern what the window's session already has.
CommandResult<PlaybackCoreStatus> play_playback_core(const CommandContext& context) {
  return coreqel::play_playback_core(registry_of(context), context.window_label());
}

// The volume is passed on exactly as received, without a clamp at this level. It is a float,
// whereas positions are doubles.
CommandResult<PlaybackCoreStatus> set_playback_core_volume(const CommandContext& context,
                                                           float volume) {
  return coreqel::set_playback_core_volume(registry_of(context), context.window_label(), volume);
}

// As with the volume, the number is forwarded unchanged, and the status returned is the one the
// called function gives.
CommandResult<PlaybackCoreStatus> set_playback_core_rate(const CommandContext& context,
                                                         float rate) {
  return coreqel::set_playback_core_rate(registry_of(context), context.window_label(), rate);
}

// The argument is an index and not a time. It needs no runtime, so its row is sync, while the row
// for seeking to a position is async.
CommandResult<PlaybackCoreStatus> seek_playback_core_chapter(const CommandContext& context,
                                                             std::int32_t index) {
  return coreqel::seek_playback_core_chapter(registry_of(context), context.window_label(), index);
}

// The chapter, audio and subtitle commands all use the key index, so the command name alone
// decides which list the number refers to.
CommandResult<PlaybackCoreStatus> select_playback_core_audio_track(const CommandContext& context,
                                                                   std::int32_t index) {
  return coreqel::select_playback_core_audio_track(registry_of(context), context.window_label(),
                                                   index);
}

// The index is signed and not optional: a value such as -1 reaches the logic as it is and is not
// turned into an absent selection here.
CommandResult<PlaybackCoreStatus> select_playback_core_subtitle_track(const CommandContext& context,
                                                                      std::int32_t index) {
  return coreqel::select_playback_core_subtitle_track(registry_of(context), context.window_label(),
                                                      index);
}

// Although it takes a path like the media open, it hands on no runtime and its row is sync. The
// path is moved, being unused afterwards.
CommandResult<PlaybackCoreStatus> load_playback_core_external_subtitle(
    const CommandContext& context, std::string path) {
  return coreqel::load_playback_core_external_subtitle(registry_of(context), context.window_label(),
                                                       std::move(path));
}

// The position is required and is passed as a double without rounding or clamping. The runtime
// comes before it in the call, following the logic function's parameter order.
CommandResult<PlaybackCoreStatus> seek_playback_core(const CommandContext& context,
                                                     double position) {
  return coreqel::seek_playback_core(registry_of(context), context.window_label(),
                                     context.runtime(), position);
}

// Three outcomes reach the caller: an error, a success holding a frame, and a success holding
// nothing. The empty one must not be treated as a failure.
CommandResult<std::optional<CoreVideoFrame>> get_playback_core_video_frame(
    const CommandContext& context) {
  return coreqel::get_playback_core_video_frame(registry_of(context), context.window_label());
}

// The result type is plain Bytes, so unlike the structured variant it has no separate empty case.
// An absent delivery_ms is forwarded as absent and not replaced by 0, which keeps the two apart
// for the logic.
CommandResult<Bytes> get_playback_core_video_frame_binary(const CommandContext& context,
                                                          std::optional<double> delivery_ms) {
  return coreqel::get_playback_core_video_frame_binary(registry_of(context), context.window_label(),
                                                       delivery_ms);
}

// The offset stays optional all the way, so leaving it out differs from sending 0. The result can
// also be a success with no subtitle event in it.
CommandResult<std::optional<CoreSubtitleEvent>> get_playback_core_subtitle(
    const CommandContext& context, std::optional<double> offset_seconds) {
  return coreqel::get_playback_core_subtitle(registry_of(context), context.window_label(),
                                             offset_seconds);
}

// Works from a path alone, with no registry or label, so it does not depend on a window's session.
// The row says kNone although the body uses the runtime, which shows that the runtime is not among
// the things that field requests.
CommandResult<std::optional<CoreVideoFrame>> get_local_media_core_frame(
    const CommandContext& context, std::string path) {
  return coreqel::get_local_media_core_frame(context.runtime(), std::move(path));
}

// Goes through the window's session, in contrast to the local media frame above, which is found by
// path. The position has no default, so a caller must always send one.
CommandResult<std::optional<CoreVideoFrame>> get_playback_core_thumbnail(
    const CommandContext& context, double position) {
  return coreqel::get_playback_core_thumbnail(registry_of(context), context.window_label(),
                                              context.runtime(), position);
}

// The last braced list is positional, and its third slot, which the cloud media open fills with a
// quality, is explicitly empty here. Optional arguments get their defaults at this point: a call
// with only a pick code and a file name passes on false for the refresh and 0 for the start.
CommandResult<PlaybackCoreStatus> open_playback_core_music(const command::CommandContext& context,
                                                           std::string pick_code,
                                                           std::string file_name,
                                                           std::optional<bool> refresh_source,
                                                           std::optional<double> start_position) {
  return coreqel::open_playback_core_music(
      context.area<PlaybackCoreRegistry>(), context.window_label(),
      {context.area<cloudqel::CloudState>(), context.runtime()},
      {std::move(pick_code), std::move(file_name), std::nullopt, refresh_source.value_or(false),
       start_position.value_or(0)});
}

// The quality is forwarded still optional, so the logic can tell that none was chosen, whereas a
// missing refresh becomes false and a missing start becomes 0. Keep the braced values in this
// order: they are matched by position, and the pick code and file name are both strings that could
// be swapped unnoticed.
CommandResult<PlaybackCoreStatus> open_playback_core_cloud_media(
    const command::CommandContext& context, std::string pick_code, std::string file_name,
    std::optional<std::string> quality_id, std::optional<bool> refresh_source,
    std::optional<double> start_position) {
  return coreqel::open_playback_core_cloud_media(
      context.area<PlaybackCoreRegistry>(), context.window_label(),
      {context.area<cloudqel::CloudState>(), context.runtime()},
      {std::move(pick_code), std::move(file_name), std::move(quality_id),
       refresh_source.value_or(false), start_position.value_or(0)});
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::initialize_native_video>("initialize_native_video", Mode::sync,
                                            kState | kWindow),
    row<&commands::get_native_video_available>("get_native_video_available", Mode::sync,
                                               kState | kWindow),
    row<&commands::set_native_video_visible>("set_native_video_visible", Mode::sync,
                                             kState | kWindow, {"visible"}),
    row<&commands::set_native_video_frame>("set_native_video_frame", Mode::sync, kState | kWindow,
                                           {"x", "y", "width", "height"}),
    row<&commands::set_native_video_gravity>("set_native_video_gravity", Mode::sync,
                                             kState | kWindow, {"mode"}),
    row<&commands::set_native_video_color_adjustments>(
        "set_native_video_color_adjustments", Mode::sync, kState | kWindow,
        {"brightness", "contrast", "saturation", "hueDegrees"}),
    row<&commands::pause_playback_core>("pause_playback_core", Mode::sync, kState | kWindow),
    row<&commands::play_playback_core>("play_playback_core", Mode::sync, kState | kWindow),
    row<&commands::open_playback_core_music>(
        "open_playback_core_music", Mode::async, kState | kWindow,
        {"pickCode", "fileName", "refreshSource", "startPosition"}),
    row<&commands::open_playback_core_cloud_media>(
        "open_playback_core_cloud_media", Mode::async, kState | kWindow,
        {"pickCode", "fileName", "qualityId", "refreshSource", "startPosition"}),
    row<&commands::open_playback_core_media>("open_playback_core_media", Mode::async,
                                             kState | kWindow, {"path"}),
    row<&commands::set_hardware_acceleration_enabled>("set_hardware_acceleration_enabled",
                                                      Mode::sync, kNone, {"enabled"}),
    row<&commands::get_hardware_acceleration_enabled>("get_hardware_acceleration_enabled",
                                                      Mode::sync, kNone),
    row<&commands::get_playback_core_projection>("get_playback_core_projection", Mode::sync,
                                                 kState | kWindow),
    row<&commands::get_playback_core_subtitle>("get_playback_core_subtitle", Mode::sync,
                                               kState | kWindow, {"offsetSeconds"}),
    row<&commands::get_local_media_core_frame>("get_local_media_core_frame", Mode::async, kNone,
                                               {"path"}),
    row<&commands::get_playback_core_thumbnail>("get_playback_core_thumbnail", Mode::async,
                                                kState | kWindow, {"position"}),
    row<&commands::get_playback_core_video_frame_binary>(
        "get_playback_core_video_frame_binary", Mode::sync, kState | kWindow, {"deliveryMs"}),
    row<&commands::get_playback_core_video_frame>("get_playback_core_video_frame", Mode::sync,
                                                  kState | kWindow),
    row<&commands::get_playback_core_status>("get_playback_core_status", Mode::sync,
                                             kState | kWindow),
    row<&commands::get_playback_core_media_info>("get_playback_core_media_info", Mode::sync,
                                                 kState | kWindow),
    row<&commands::select_playback_core_subtitle_track>("select_playback_core_subtitle_track",
                                                        Mode::sync, kState | kWindow, {"index"}),
    row<&commands::get_playback_core_audio_spectrum>("get_playback_core_audio_spectrum", Mode::sync,
                                                     kState | kWindow),
    row<&commands::close_playback_core>("close_playback_core", Mode::async, kState | kWindow),
    row<&commands::load_playback_core_external_subtitle>("load_playback_core_external_subtitle",
                                                         Mode::sync, kState | kWindow, {"path"}),
    row<&commands::seek_playback_core_chapter>("seek_playback_core_chapter", Mode::sync,
                                               kState | kWindow, {"index"}),
    row<&commands::select_playback_core_audio_track>("select_playback_core_audio_track", Mode::sync,
                                                     kState | kWindow, {"index"}),
    row<&commands::set_playback_core_audio_processing>("set_playback_core_audio_processing",
                                                       Mode::sync, kState | kWindow,
                                                       {"mode", "equalizerEnabled", "bands"}),
    row<&commands::set_playback_core_equalizer>("set_playback_core_equalizer", Mode::sync,
                                                kState | kWindow, {"bass", "mid", "treble"}),
    row<&commands::set_playback_core_volume>("set_playback_core_volume", Mode::sync,
                                             kState | kWindow, {"volume"}),
    row<&commands::set_playback_core_rate>("set_playback_core_rate", Mode::sync, kState | kWindow,
                                           {"rate"}),
    row<&commands::seek_playback_core>("seek_playback_core", Mode::async, kState | kWindow,
                                       {"position"}),
    row<&commands::stop_playback_core>("stop_playback_core", Mode::async, kState | kWindow),
};

}  // namespace command_row_table

// A command is reachable through this list only if it has a row as well as a body. Keys pair with
// the body's parameters by position after the context: for the cloud open, qualityId is the third
// key and fills quality_id, the third parameter after the context. Inserting a parameter therefore
// means inserting its key at the same place, and renaming a key changes what callers have to send.
// The table has static storage, so its rows last for the whole run.
command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::coreqel
