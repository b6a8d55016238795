/*
 * Queues launch arguments behind a lock in the shared state until a command takes them, and
 * announces them to the windows as an event; the window is raised even when there are no
 * arguments.
 */
#include "lib/open_arguments.h"

#include "lib/app_context.h"

namespace zoz::app {

void record_open_arguments(RuntimeState& state, const std::vector<std::string>& arguments) {
  if (auto pending = state.pending_open_arguments.lock())
    (*pending)->insert((*pending)->end(), arguments.begin(), arguments.end());
}

void emit_open_arguments(platform::AppHandle& app, RuntimeState* state,
                         const std::vector<std::string>& arguments, const std::string&) {
  if (app.has_window(kMainWindowLabel)) {
    (void)app.show(kMainWindowLabel);
    (void)app.unminimize(kMainWindowLabel);
    (void)app.set_focus(kMainWindowLabel);
  }
  if (arguments.empty()) return;
  // Recorded before the event goes out, so a page that answers it by taking the list finds them
  // there.
  if (state != nullptr) record_open_arguments(*state, arguments);
  support::Json payload = arguments;
  (void)app.emit(kOpenArgumentsEvent, support::write_json(payload));
}

CommandResult<std::vector<std::string>> take_open_arguments(const CommandContext& context) {
  auto pending = context.state().pending_open_arguments.lock();
  if (!pending) return std::vector<std::string>{};
  // Swapped under the lock, so no argument is handed out twice.
  return std::exchange(**pending, {});
}

}  // namespace zoz::app
