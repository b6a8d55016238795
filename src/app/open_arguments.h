// Launch arguments: those of a later launch arrive through the
// single-instance hand-over; the page takes the recorded ones.
#pragma once

#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "support/command_error.h"
#include "support/guarded.h"

namespace zoz::app {

inline constexpr const char* kOpenArgumentsEvent = "zoziveded:open-arguments";

// Launch arguments waiting to be taken by the page, and those of the first
// launch refused because they are not valid UTF-8 (shown as
// platform::refused_input_text shows them) with the application that tells
// the main window of them once its page takes the arguments.
struct PendingOpenArguments : support::Guarded<std::vector<std::string>> {
  struct Refused {
    std::vector<std::string> inputs;
    platform::AppHandle* app = nullptr;
  };
  support::Guarded<Refused> refused;
};

// Brings the main window to the front, records the arguments (the program
// path first) in `pending` (when there is one) and sends them to every
// window. Arguments that are not valid UTF-8 are left out and named to
// every window in platform::kRefusedInputsEvent instead: the pages could
// not open them again. Every failure is ignored. The working folder is not
// used.
void emit_open_arguments(platform::AppHandle& app, PendingOpenArguments* pending,
                         const std::vector<std::string>& arguments,
                         const std::string& working_folder);

// Appends to the pending list unless it is poisoned; arguments that are
// not valid UTF-8 go to the refused list, which `app` tells the main window
// of when its page takes the arguments.
void record_open_arguments(platform::AppHandle& app, PendingOpenArguments& pending,
                           const std::vector<std::string>& arguments);

// The pending arguments in order, leaving the list empty.
support::CommandResult<std::vector<std::string>> take_open_arguments(PendingOpenArguments& pending);

}  // namespace zoz::app
