// The windows of the test's virtual display as the X server sees them, for
// tests of a program's windows from outside it (kept apart: the X headers'
// macros clash with other headers).
#pragma once

#include <string>
#include <vector>

namespace zoz::testing {

// The titles of the top-level windows on screen.
std::vector<std::string> shown_window_titles();

// Asks each top-level window on screen titled `title` to close, as a window
// manager's close button does; false when there is none (or no display).
bool close_shown_window_titled(const std::string& title);

// Whether a window manager runs on the display: it names its check window
// on the root window, as window managers of the desktop standards do.
bool window_manager_running();

}  // namespace zoz::testing
