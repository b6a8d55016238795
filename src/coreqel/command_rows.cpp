/*
 * Ties the name of each listed playback command to the function that carries it out. A row joins
 * four things: the function as a template argument, the name it is called by, whether it runs
 * synchronously or asynchronously, and the context it needs, followed by the names of its
 * arguments if it has any. The rows sit in one constant array that command_rows hands to the
 * command table. Nothing is executed here; the functions run only when a command is dispatched
 * through its row.
 */
#include "coreqel/command_rows.h"

#include "coreqel/playback_core_commands.h"

namespace zoz::coreqel {
namespace {

using namespace command;

// The names in braces stand for the function's parameters after the context, in the same order:
// set_native_video_frame takes x, y, width and height, and its row lists those four. Renaming a
// string changes what callers must send, while renaming the C++ parameter does not. Opening,
// stopping, closing, seeking to a position, the thumbnail and the local frame are async; the other
// rows are sync. The hardware acceleration pair and the local frame use kNone, and the remaining
// rows ask for both state and window, so a body that starts to use either needs its flags changed
// too.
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
    row<&commands::get_playback_core_video_frame_binary>("get_playback_core_video_frame_binary",
                                                         Mode::sync, kState | kWindow),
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

}  // namespace

// The array has static storage, so a result that refers to it stays valid after the return and for
// the rest of the program. It is const but not constexpr, so its initialization before the static
// initializers of other source files is not promised by this declaration; call this once the
// program has started. The order of the rows is the order in the array.
CommandRows command_rows() {
  return kRows;
}

}  // namespace zoz::coreqel
