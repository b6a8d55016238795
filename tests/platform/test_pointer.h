// The pointer of the test's virtual display, moved by the X server's test
// extension (kept apart: the X headers' macros clash with other headers).
#pragma once

namespace zoz::testing {

// Presses the first button at `from`, moves in steps to `to` and releases,
// as a user's hand would. False when the display cannot be reached.
bool drag_with_pointer(int from_x, int from_y, int to_x, int to_y);

}  // namespace zoz::testing
