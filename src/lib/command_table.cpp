/*
 * Binds the command names that callers use to the C++ functions that carry them out, as one
 * constant array handed out through a read-only span. Each row ties a function, fixed at compile
 * time as a template argument, to its name, its sync or async mode, the context it needs and its
 * argument keys. Context flags combine with |, so kState | kWindow asks for both, while kNone asks
 * for neither. Key order matters: set_native_video_frame lists x, y, width, height, and swapping
 * two keys would still compile but hand the values over crossed. Opening, seeking, stopping,
 * closing and thumbnails are async because their core calls may block.
 */
#include "lib/command_table.h"

#include "ai_subtitles/runtime_capability.h"
#include "cache/cache_commands.h"
#include "cloudqel/session_commands.h"
#include "coreqel/playback_core_commands.h"
#include "lib/client_state_store.h"
#include "lib/legacy_migration.h"
#include "lib/open_arguments.h"
#include "lib/open_playback_window.h"
#include "lib/playback_window_registry.h"
#include "lib/shell_commands.h"
#include "local/local_commands.h"

namespace zoz::app {
namespace {

// One row per command: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kCommands[] = {
    command<&greet>("greet", Mode::sync, kNone, {"name"}),
    command<&get_migration_status>("get_migration_status", Mode::sync, kState),
    command<&exit_application>("exit_application", Mode::sync, kApp),
    command<&take_open_arguments>("take_open_arguments", Mode::sync, kState),
    command<&read_client_state>("read_client_state", Mode::sync, kNone, {"name"}),
    command<&write_client_state>("write_client_state", Mode::sync, kNone, {"name", "value"}),
    command<&upsert_recent_history>("upsert_recent_history", Mode::sync, kNone, {"entry"}),
    command<&open_playback_window>("open_playback_window", Mode::async, kState | kApp,
                                   {"media", "presentation"}),
    command<&configure_playback_window>("configure_playback_window", Mode::sync, kWindow,
                                        {"videoWidth", "videoHeight", "resizeToVideo"}),
    command<&set_playback_window_controls_visible>("set_playback_window_controls_visible",
                                                   Mode::sync, kWindow, {"visible"}),
    command<&get_playback_window_media>("get_playback_window_media", Mode::sync, kState | kWindow),
    command<&replace_playback_window_media>("replace_playback_window_media", Mode::sync,
                                            kState | kWindow | kApp, {"media", "label"}),
    command<&coreqel::initialize_native_video>("initialize_native_video", Mode::sync,
                                               kState | kWindow),
    command<&coreqel::get_native_video_available>("get_native_video_available", Mode::sync,
                                                  kState | kWindow),
    command<&coreqel::set_native_video_visible>("set_native_video_visible", Mode::sync,
                                                kState | kWindow, {"visible"}),
    command<&coreqel::set_native_video_frame>("set_native_video_frame", Mode::sync,
                                              kState | kWindow, {"x", "y", "width", "height"}),
    command<&coreqel::set_native_video_gravity>("set_native_video_gravity", Mode::sync,
                                                kState | kWindow, {"mode"}),
    command<&coreqel::set_native_video_color_adjustments>(
        "set_native_video_color_adjustments", Mode::sync, kState | kWindow,
        {"brightness", "contrast", "saturation", "hueDegrees"}),
    command<&coreqel::pause_playback_core>("pause_playback_core", Mode::sync, kState | kWindow),
    command<&coreqel::play_playback_core>("play_playback_core", Mode::sync, kState | kWindow),
    command<&coreqel::open_playback_core_media>("open_playback_core_media", Mode::async,
                                                kState | kWindow, {"path"}),
    command<&coreqel::set_hardware_acceleration_enabled>("set_hardware_acceleration_enabled",
                                                         Mode::sync, kNone, {"enabled"}),
    command<&coreqel::get_hardware_acceleration_enabled>("get_hardware_acceleration_enabled",
                                                         Mode::sync, kNone),
    command<&coreqel::get_playback_core_projection>("get_playback_core_projection", Mode::sync,
                                                    kState | kWindow),
    command<&coreqel::get_playback_core_subtitle>("get_playback_core_subtitle", Mode::sync,
                                                  kState | kWindow, {"offsetSeconds"}),
    command<&coreqel::get_local_media_core_frame>("get_local_media_core_frame", Mode::async,
                                                  kNone, {"path"}),
    command<&coreqel::get_playback_core_thumbnail>("get_playback_core_thumbnail", Mode::async,
                                                   kState | kWindow, {"position"}),
    command<&coreqel::get_playback_core_video_frame_binary>(
        "get_playback_core_video_frame_binary", Mode::sync, kState | kWindow),
    command<&coreqel::get_playback_core_video_frame>("get_playback_core_video_frame", Mode::sync,
                                                     kState | kWindow),
    command<&coreqel::get_playback_core_status>("get_playback_core_status", Mode::sync,
                                                kState | kWindow),
    command<&coreqel::get_playback_core_media_info>("get_playback_core_media_info", Mode::sync,
                                                    kState | kWindow),
    command<&coreqel::select_playback_core_subtitle_track>(
        "select_playback_core_subtitle_track", Mode::sync, kState | kWindow, {"index"}),
    command<&coreqel::get_playback_core_audio_spectrum>("get_playback_core_audio_spectrum",
                                                        Mode::sync, kState | kWindow),
    command<&coreqel::close_playback_core>("close_playback_core", Mode::async, kState | kWindow),
    command<&coreqel::load_playback_core_external_subtitle>(
        "load_playback_core_external_subtitle", Mode::sync, kState | kWindow, {"path"}),
    command<&coreqel::seek_playback_core_chapter>("seek_playback_core_chapter", Mode::sync,
                                                  kState | kWindow, {"index"}),
    command<&coreqel::select_playback_core_audio_track>("select_playback_core_audio_track",
                                                        Mode::sync, kState | kWindow, {"index"}),
    command<&coreqel::set_playback_core_audio_processing>(
        "set_playback_core_audio_processing", Mode::sync, kState | kWindow,
        {"mode", "equalizerEnabled", "bands"}),
    command<&coreqel::set_playback_core_equalizer>("set_playback_core_equalizer", Mode::sync,
                                                   kState | kWindow, {"bass", "mid", "treble"}),
    command<&coreqel::set_playback_core_volume>("set_playback_core_volume", Mode::sync,
                                                kState | kWindow, {"volume"}),
    command<&coreqel::set_playback_core_rate>("set_playback_core_rate", Mode::sync,
                                              kState | kWindow, {"rate"}),
    command<&coreqel::seek_playback_core>("seek_playback_core", Mode::async, kState | kWindow,
                                          {"position"}),
    command<&coreqel::stop_playback_core>("stop_playback_core", Mode::async, kState | kWindow),
    command<&local::scan_local_source>("scan_local_source", Mode::async, kApp, {"sourceId"}),
    command<&local::remove_local_entry>("remove_local_entry", Mode::sync, kNone, {"entryId"}),
    command<&local::remove_local_sources>("remove_local_sources", Mode::sync, kNone,
                                          {"sourceIds"}),
    command<&local::remove_local_source>("remove_local_source", Mode::sync, kNone, {"sourceId"}),
    command<&local::add_local_source>("add_local_source", Mode::sync, kNone, {"path"}),
    command<&local::list_local_media_siblings>("list_local_media_siblings", Mode::sync, kNone,
                                               {"path"}),
    command<&local::get_local_catalog>("get_local_catalog", Mode::sync, kNone),
    command<&local::capture_native_video_frame>("capture_native_video_frame", Mode::async,
                                                kState | kWindow),
    command<&local::is_local_playback_media_available>("is_local_playback_media_available",
                                                       Mode::sync, kNone, {"path"}),
    command<&local::get_local_media_poster>("get_local_media_poster", Mode::async, kNone,
                                            {"path"}),
    command<&local::get_cached_image_color>("get_cached_image_color", Mode::async, kNone,
                                            {"path"}),
    command<&local::get_local_media_thumbnail>("get_local_media_thumbnail", Mode::async, kNone,
                                               {"path", "position"}),
    command<&cache::cache_poster_data>("cache_poster_data", Mode::sync, kNone, {"dataUrl"}),
    command<&cache::get_cache_info>("get_cache_info", Mode::sync, kNone),
    command<&cache::clear_media_cache>("clear_media_cache", Mode::sync, kNone),
    command<&cache::clear_cache_category>("clear_cache_category", Mode::sync, kNone,
                                          {"category"}),
    command<&cloudqel::commands::begin_qel_login>("begin_qel_login", Mode::async, kState,
                                                  {"forceRefresh"}),
    command<&cloudqel::commands::poll_qel_login>("poll_qel_login", Mode::async, kState),
    command<&cloudqel::commands::restore_qel_session>("restore_qel_session", Mode::async, kState),
    command<&cloudqel::commands::get_qel_session>("get_qel_session", Mode::async, kState),
    command<&cloudqel::commands::logout_qel>("logout_qel", Mode::async, kState),
    command<&ai_subtitles::get_ai_subtitle_capability>("get_ai_subtitle_capability", Mode::sync,
                                                       kApp),
};

}  // namespace

// The span refers to kCommands without copying it. The array has static storage, so the view and
// the rows behind it stay valid until the program ends, and a caller may keep the span but can't
// change a row through it. The length comes from the array's type, so a row added above is
// included with no count to update. kCommands sits in an unnamed namespace, which makes this
// function the way in for other source files. Rows are grouped by subject, not sorted by name:
// pause_playback_core stands before open_playback_core_media, so a binary search by name over the
// span would miss rows.
std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zoz::app
