// Launch arguments: those of a later launch arrive through the
// single-instance hand-over; the page takes the recorded ones.
#pragma once

#include <string>
#include <vector>

#include "command/command.h"
#include "platform/app_handle.h"
#include "support/guarded.h"

namespace zoz::app {

inline constexpr const char* kOpenArgumentsEvent = "zoziveded:open-arguments";

// Launch arguments waiting to be taken by the page.
struct PendingOpenArguments : support::Guarded<std::vector<std::string>> {};

// Brings the main window to the front, records the arguments (the program
// path first) in `pending` (when there is one) and sends them to every
// window. Every failure is ignored. The working folder is not used.
void emit_open_arguments(platform::AppHandle& app, PendingOpenArguments* pending,
                         const std::vector<std::string>& arguments,
                         const std::string& working_folder);

// Appends to the pending list unless it is poisoned.
void record_open_arguments(PendingOpenArguments& pending,
                           const std::vector<std::string>& arguments);

// The pending arguments in order, leaving the list empty.
support::CommandResult<std::vector<std::string>> take_open_arguments(PendingOpenArguments& pending);

namespace commands {

support::CommandResult<std::vector<std::string>> take_open_arguments(
    const command::CommandContext& context);

}  // namespace commands
}  // namespace zoz::app
