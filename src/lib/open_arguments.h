// Launch arguments: those of a later launch arrive through the
// single-instance hand-over; the page takes the recorded ones.
#pragma once

#include <string>
#include <vector>

#include "lib/command.h"
#include "lib/runtime_state.h"
#include "platform/app_handle.h"

namespace zoz::app {

inline constexpr const char* kOpenArgumentsEvent = "zoziveded:open-arguments";

// Brings the main window to the front, records the arguments (the program
// path first) and sends them to every window. Every failure is ignored.
// The working folder is not used.
void emit_open_arguments(platform::AppHandle& app, RuntimeState* state,
                         const std::vector<std::string>& arguments,
                         const std::string& working_folder);

// Appends to the pending list unless it is poisoned.
void record_open_arguments(RuntimeState& state, const std::vector<std::string>& arguments);

// The command: the pending arguments in order, leaving the list empty.
CommandResult<std::vector<std::string>> take_open_arguments(const CommandContext& context);

}  // namespace zoz::app
