#include "lib/shell_commands.h"

namespace zoz::app {

CommandResult<std::string> greet(const CommandContext&, std::string name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}

}  // namespace zoz::app
