/*
 * Splits launch arguments into valid UTF-8 texts and refused ones, then queues or broadcasts them.
 * Recording only queues both kinds; emitting raises the main window, announces the refused ones at
 * once, and both queues and sends the texts. Taking empties the text queue. Texts and refused
 * inputs have separate guards, and neither is held while the other is locked.
 */
#include "app/open_arguments.h"

#include "app/app_context.h"
#include "platform/dropped_inputs.h"
#include "support/text.h"

namespace zoz::app {
namespace {

// The arguments that are text; the others, as shown, into `refused`.
std::vector<std::string> text_arguments(const std::vector<std::string>& arguments,
                                        std::vector<std::string>& refused) {
  std::vector<std::string> kept;
  for (const std::string& argument : arguments) {
    if (support::is_valid_utf8(argument)) {
      kept.push_back(argument);
    } else {
      refused.push_back(platform::refused_input_text(argument));
    }
  }
  return kept;
}

void append(support::Guarded<std::vector<std::string>>& list,
            const std::vector<std::string>& items) {
  if (items.empty()) return;
  // One insert under one lock keeps a launch's arguments together and in order; if the lock fails
  // they are dropped without a report.
  if (auto held = list.lock()) (*held)->insert((*held)->end(), items.begin(), items.end());
}

}  // namespace

void record_open_arguments(platform::AppHandle& app, PendingOpenArguments& pending,
                           const std::vector<std::string>& arguments) {
  std::vector<std::string> refused;
  append(pending, text_arguments(arguments, refused));
  if (refused.empty()) return;
  if (auto held = pending.refused.lock()) {
    (*held)->inputs.insert((*held)->inputs.end(), refused.begin(), refused.end());
    (*held)->app = &app;
  }
}

void emit_open_arguments(platform::AppHandle& app, PendingOpenArguments* pending,
                         const std::vector<std::string>& arguments, const std::string&) {
  if (app.has_window(kMainWindowLabel)) {
    (void)app.show(kMainWindowLabel);
    (void)app.unminimize(kMainWindowLabel);
    (void)app.set_focus(kMainWindowLabel);
  }
  if (arguments.empty()) return;
  std::vector<std::string> refused;
  std::vector<std::string> texts = text_arguments(arguments, refused);
  if (!refused.empty())
    (void)app.emit(platform::kRefusedInputsEvent, platform::refused_inputs_payload(refused));
  if (texts.empty()) return;
  // Queued before the event goes out, so a page that answers the event by taking the arguments
  // finds them there.
  if (pending != nullptr) append(*pending, texts);
  support::Json payload = texts;
  (void)app.emit(kOpenArgumentsEvent, support::write_json(payload));
}

support::CommandResult<std::vector<std::string>> take_open_arguments(
    PendingOpenArguments& pending) {
  auto held = pending.lock();
  // A poisoned list answers as an empty success, not as an error.
  if (!held) return std::vector<std::string>{};
  // Reading and emptying happen under the same lock, so nothing appended in between is lost.
  return std::exchange(**held, {});
}

}  // namespace zoz::app
