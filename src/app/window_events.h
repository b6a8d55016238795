// The shell's window-event handler: releases what a destroyed window other
// than the main one held.
#pragma once

#include <string>

#include "app/runtime_state.h"
#include "platform/shell.h"

namespace zoz::app {

// Called on the main thread for every event of every window; acts only on
// "destroyed" of a window whose label is not "main". `state` may be null
// (not reachable), which releases nothing.
void handle_window_event(RuntimeState* state, const std::string& label,
                         platform::WindowEvent event);

}  // namespace zoz::app
