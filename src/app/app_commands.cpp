#include "app/app_commands.h"
#include "app/client_state_store.h"
#include "app/command_rows.h"
#include "app/legacy_migration.h"
#include "app/open_arguments.h"
#include "app/open_playback_window.h"
#include "app/playback_window_registry.h"

namespace zoz::app {

std::string greeting(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}

void exit_application(platform::AppHandle& app) {
  app.request_exit(0);
}

namespace commands {

support::CommandResult<std::string> greet(const command::CommandContext&, std::string name) {
  return greeting(name);
}

support::CommandResult<command::Null> exit_application(const command::CommandContext& context) {
  app::exit_application(context.app());
  return command::Null{};
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::greet>("greet", Mode::sync, kNone, {"name"}),
    row<&commands::get_migration_status>("get_migration_status", Mode::sync, kState),
    row<&commands::exit_application>("exit_application", Mode::sync, kApp),
    row<&commands::take_open_arguments>("take_open_arguments", Mode::sync, kState),
    row<&commands::read_client_state>("read_client_state", Mode::sync, kNone, {"name"}),
    row<&commands::write_client_state>("write_client_state", Mode::sync, kNone, {"name", "value"}),
    row<&commands::upsert_recent_history>("upsert_recent_history", Mode::sync, kNone, {"entry"}),
    row<&commands::open_playback_window>("open_playback_window", Mode::async, kState | kApp,
                                         {"media", "presentation"}),
    row<&commands::configure_playback_window>("configure_playback_window", Mode::sync, kWindow,
                                              {"videoWidth", "videoHeight", "resizeToVideo"}),
    row<&commands::set_playback_window_controls_visible>("set_playback_window_controls_visible",
                                                         Mode::sync, kWindow, {"visible"}),
    row<&commands::get_playback_window_media>("get_playback_window_media", Mode::sync,
                                              kState | kWindow),
    row<&commands::replace_playback_window_media>("replace_playback_window_media", Mode::sync,
                                                  kState | kWindow | kApp, {"media", "label"}),
};

}  // namespace command_row_table

command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::app
