// The application's own commands: the greeting and ending the application.
#pragma once

#include <string>

#include "command/command.h"
#include "platform/app_handle.h"

namespace zoz::app {

// "Hello, " + name + "! You've been greeted from C++!"
std::string greeting(const std::string& name);

// Ends the event loop with exit code 0.
void exit_application(platform::AppHandle& app);

namespace commands {

support::CommandResult<std::string> greet(const command::CommandContext& context, std::string name);
support::CommandResult<void> exit_application(const command::CommandContext& context);

}  // namespace commands
}  // namespace zoz::app
