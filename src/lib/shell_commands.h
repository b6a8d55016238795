// Commands of the shell itself.
#pragma once

#include <string>

#include "lib/command.h"

namespace zoz::app {

// "Hello, " + name + "! You've been greeted from C++!"
CommandResult<std::string> greet(const CommandContext& context, std::string name);

}  // namespace zoz::app
