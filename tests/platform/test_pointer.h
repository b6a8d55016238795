// The pointer of the test's virtual display, moved by the X server's test
// extension (kept apart: the X headers' macros clash with other headers).
#pragma once

namespace zoz::testing {

// Presses the first button at `from`, moves in steps to `to` and releases,
// as a user's hand would. False when the display cannot be reached.
bool drag_with_pointer(int from_x, int from_y, int to_x, int to_y);

// The first button pressed at a point and held while the test moves the
// pointer; released when it ends (or by `release`).
class HeldPointer {
 public:
  HeldPointer(int x, int y);
  ~HeldPointer();
  HeldPointer(const HeldPointer&) = delete;
  HeldPointer& operator=(const HeldPointer&) = delete;

  // False when the display cannot be reached.
  bool held() const { return display_ != nullptr; }
  void move_to(int x, int y);
  void release();

 private:
  void* display_ = nullptr;
};

}  // namespace zoz::testing
