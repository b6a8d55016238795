// The application's command bodies beside its rows: one-line adapters that
// hand the arguments, the window's label and the area's states to the
// logic of the application's own files.
#include "app/command_bodies.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/client_state_store.h"
#include "app/command_rows.h"
#include "app/legacy_migration.h"
#include "app/open_arguments.h"
#include "app/open_playback_window.h"
#include "app/playback_window_registry.h"
#include "platform/dropped_inputs.h"

namespace zoz::app {
namespace commands {

// Needs nothing from the context, which is why its row asks for `kNone`.
support::CommandResult<std::string> greet(const command::CommandContext&, std::string name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}

// Requests the exit with code 0 and then returns success as any other command does.
support::CommandResult<void> exit_application(const command::CommandContext& context) {
  context.app().request_exit(0);
  return {};
}

// The `app::` is needed: inside this namespace the bare name would find this body first. A state
// file that does not exist yet comes back as JSON null, not as an error.
support::CommandResult<support::Json> read_client_state(const command::CommandContext&,
                                                        std::string name) {
  return app::read_client_state(name);
}

// The value replaces the whole file. Names outside the fixed list are refused by the store, not
// here.
CommandResult<void> write_client_state(const command::CommandContext&, std::string name,
                                       support::Json value) {
  return app::write_client_state(name, value);
}

// Unlike `write_client_state`, this merges a single record into the stored history. An entry
// without a recognisable identity is refused before the file is touched.
CommandResult<void> upsert_recent_history(const command::CommandContext&, support::Json entry) {
  return app::upsert_recent_history(entry);
}

// Reads its time state from the context's area, hence `kState` in its row.
CommandResult<MigrationStatus> get_migration_status(const command::CommandContext& context) {
  return app::get_migration_status(context.area<MigrationStatusTime>());
}

// Returns the pending open arguments and, on the way, reports the refused inputs to the main
// window. Refused inputs are announced first, the arguments returned second.
support::CommandResult<std::vector<std::string>> take_open_arguments(
    const command::CommandContext& context) {
  PendingOpenArguments& pending = context.area<PendingOpenArguments>();
  PendingOpenArguments::Refused refused;
  // The exchange leaves an empty record behind, so a second call does not announce the same inputs
  // again. The lock ends with this statement and is not held while the event is sent. When it is
  // not obtained, `refused` stays empty and the call goes on.
  if (auto held = pending.refused.lock()) refused = std::exchange(**held, {});
  // Needs both the inputs and the application they were recorded with. A failed emit is dropped on
  // purpose, so the arguments below are returned all the same.
  if (!refused.inputs.empty() && refused.app != nullptr)
    (void)refused.app->emit_to(kMainWindowLabel, platform::kRefusedInputsEvent,
                               platform::refused_inputs_payload(refused.inputs));
  return app::take_open_arguments(pending);
}

// The one row in the table marked `Mode::async`; the others are `Mode::sync`. It needs the
// registry and the application handle, so the row asks for `kState | kApp`.
CommandResult<OpenedPlaybackWindow> open_playback_window(const command::CommandContext& context,
                                                         PlaybackWindowMedia media,
                                                         std::optional<std::string> presentation) {
  return app::open_playback_window(context.area<PlaybackWindowRegistry>(), context.app(),
                                   std::move(media), presentation);
}

// The window is identified by the label in its context. The command takes no label argument, so a
// page asks for its own media and cannot name another window.
CommandResult<PlaybackWindowMedia> get_playback_window_media(
    const command::CommandContext& context) {
  return app::get_playback_window_media(context.area<PlaybackWindowRegistry>(),
                                        context.window_label());
}

// Passes two labels on: the one of the calling window, taken from the context, and the optional
// one sent by the page. Which window is meant is settled in the logic behind it.
CommandResult<void> replace_playback_window_media(const command::CommandContext& context,
                                                  PlaybackWindowMedia media,
                                                  std::optional<std::string> label) {
  return app::replace_playback_window_media(context.area<PlaybackWindowRegistry>(), context.app(),
                                            context.window_label(), std::move(media), label);
}

// Works from the window's label alone, without registry or handle. Width and height have the same
// type, so swapping them here or in the row's keys would compile and silently exchange them.
CommandResult<void> configure_playback_window(const command::CommandContext& context,
                                              double video_width, double video_height,
                                              bool resize_to_video) {
  return app::configure_playback_window(context.window_label(), video_width, video_height,
                                        resize_to_video);
}

// The window's controls are drawn by its page; there is nothing to change.
CommandResult<void> set_playback_window_controls_visible(const command::CommandContext&, bool) {
  return {};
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

// The table is a constant at namespace scope, so the result stays valid even where it merely
// refers to the rows.
command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::app
