#include "lib/command_table.h"

#include "cloudqel/session_commands.h"
#include "lib/client_state_store.h"
#include "lib/legacy_migration.h"
#include "lib/open_playback_window.h"
#include "lib/playback_window_registry.h"
#include "lib/shell_commands.h"

namespace zoz::app {
namespace {

// One row per command: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kCommands[] = {
    command<&greet>("greet", Mode::sync, kNone, {"name"}),
    command<&get_migration_status>("get_migration_status", Mode::sync, kState),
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
    command<&cloudqel::commands::begin_qel_login>("begin_qel_login", Mode::async, kState,
                                                  {"forceRefresh"}),
    command<&cloudqel::commands::poll_qel_login>("poll_qel_login", Mode::async, kState),
    command<&cloudqel::commands::restore_qel_session>("restore_qel_session", Mode::async, kState),
    command<&cloudqel::commands::get_qel_session>("get_qel_session", Mode::async, kState),
    command<&cloudqel::commands::logout_qel>("logout_qel", Mode::async, kState),
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zoz::app
