#include "app/app_commands.h"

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
}  // namespace zoz::app
