/*
 * Two command bodies: a greeting made from its argument alone, and an exit request passed to the
 * application handle.
 */
#include "lib/shell_commands.h"

namespace zoz::app {

CommandResult<std::string> greet(const CommandContext&, std::string name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}

CommandResult<Null> exit_application(const CommandContext& context) {
  context.app().request_exit(0);
  return Null{};
}

}  // namespace zoz::app
