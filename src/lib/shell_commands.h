// Commands of the shell itself.
#pragma once

#include <string>

#include "lib/command.h"

namespace zoz::app {

// "Hello, " + name + "! You've been greeted from C++!"
CommandResult<std::string> greet(const CommandContext& context, std::string name);

// Ends the event loop with exit code 0 and answers null.
CommandResult<Null> exit_application(const CommandContext& context);

}  // namespace zoz::app
