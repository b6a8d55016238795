/*
 * Plays a user's mouse through the XTest extension, on a connection of its own to the display. One
 * function performs a whole drag with pauses; the class presses in its constructor, keeps the
 * connection open while the test moves the pointer, and releases and disconnects once.
 */
#include "test_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace zoz::testing {

bool drag_with_pointer(int from_x, int from_y, int to_x, int to_y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(display, -1, from_x, from_y, CurrentTime);
  XFlush(display);
  pause(300);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  pause(200);
  constexpr int kSteps = 30;
  for (int step = 1; step <= kSteps; ++step) {
    // Multiplying before dividing keeps the integer steps even: from 100 to 160, step 1 gives 102
    // and step 30 exactly 160.
    XTestFakeMotionEvent(display, -1, from_x + (to_x - from_x) * step / kSteps,
                         from_y + (to_y - from_y) * step / kSteps, CurrentTime);
    XFlush(display);
    pause(40);
  }
  pause(600);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  pause(200);
  XCloseDisplay(display);
  return true;
}

HeldPointer::HeldPointer(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
}

HeldPointer::~HeldPointer() {
  release();
}

void HeldPointer::move_to(int x, int y) {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

void HeldPointer::release() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  // Makes a second release, such as the destructor's after an explicit one, do nothing.
  display_ = nullptr;
}

}  // namespace zoz::testing
