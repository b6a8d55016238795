// The bodies of the application's rows (app_commands.cpp): one-line
// adapters that hand the arguments, the window's label and the area's
// states to the logic of the application's own files. Only the table and
// the tests that call a body directly include this.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/legacy_migration.h"
#include "app/open_playback_window.h"
#include "app/playback_window_registry.h"
#include "command/command.h"
#include "support/json.h"

namespace zoz::app::commands {

using command::CommandContext;
using support::CommandResult;

// The greeting, "Hello, " + name + "! You've been greeted from C++!".
CommandResult<std::string> greet(const CommandContext& context, std::string name);
// Ends the event loop with exit code 0.
CommandResult<void> exit_application(const CommandContext& context);

CommandResult<support::Json> read_client_state(const CommandContext& context, std::string name);
CommandResult<void> write_client_state(const CommandContext& context, std::string name,
                                       support::Json value);
CommandResult<void> upsert_recent_history(const CommandContext& context, support::Json entry);

CommandResult<MigrationStatus> get_migration_status(const CommandContext& context);

// Also tells the main window of the first launch's refused arguments.
CommandResult<std::vector<std::string>> take_open_arguments(const CommandContext& context);

CommandResult<OpenedPlaybackWindow> open_playback_window(const CommandContext& context,
                                                         PlaybackWindowMedia media,
                                                         std::optional<std::string> presentation);
CommandResult<PlaybackWindowMedia> get_playback_window_media(const CommandContext& context);
CommandResult<void> replace_playback_window_media(const CommandContext& context,
                                                  PlaybackWindowMedia media,
                                                  std::optional<std::string> label);
CommandResult<void> configure_playback_window(const CommandContext& context, double video_width,
                                              double video_height, bool resize_to_video);
CommandResult<void> set_playback_window_controls_visible(const CommandContext& context,
                                                         bool visible);

}  // namespace zoz::app::commands
