#include "lib/command_table.h"

#include "ai_subtitles/runtime_capability.h"
#include "cache/cache_commands.h"
#include "cloudqel/session_commands.h"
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

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zoz::app
