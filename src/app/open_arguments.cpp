#include "app/open_arguments.h"

#include "app/app_context.h"

namespace zoz::app {

void record_open_arguments(PendingOpenArguments& pending,
                           const std::vector<std::string>& arguments) {
  if (auto held = pending.lock())
    (*held)->insert((*held)->end(), arguments.begin(), arguments.end());
}

void emit_open_arguments(platform::AppHandle& app, PendingOpenArguments* pending,
                         const std::vector<std::string>& arguments, const std::string&) {
  if (app.has_window(kMainWindowLabel)) {
    (void)app.show(kMainWindowLabel);
    (void)app.unminimize(kMainWindowLabel);
    (void)app.set_focus(kMainWindowLabel);
  }
  if (arguments.empty()) return;
  if (pending != nullptr) record_open_arguments(*pending, arguments);
  support::Json payload = arguments;
  (void)app.emit(kOpenArgumentsEvent, support::write_json(payload));
}

support::CommandResult<std::vector<std::string>> take_open_arguments(
    PendingOpenArguments& pending) {
  auto held = pending.lock();
  if (!held) return std::vector<std::string>{};
  return std::exchange(**held, {});
}

namespace commands {

support::CommandResult<std::vector<std::string>> take_open_arguments(
    const command::CommandContext& context) {
  return app::take_open_arguments(context.area<PendingOpenArguments>());
}

}  // namespace commands
}  // namespace zoz::app
