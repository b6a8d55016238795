/*
 * Looks at the display's top-level windows from outside the programs that own them, over a fresh X
 * connection for each question. A shared walk visits the viewable children of the root window and
 * reads their titles; listing and closing are callbacks on that walk. The window manager check
 * reads a property of the root window instead. An unreachable display gives an empty list or
 * false.
 */
#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

namespace zoz::testing {
namespace {

std::string title_of(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is counted in 32-bit units, so up to 16 KiB of title are read. A window without
  // this property gives an empty title.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                         &count, &left, &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  // Xlib allocates the buffer even when the format is not the wanted one, so it is freed outside
  // the branch.
  if (data != nullptr) XFree(data);
  return title;
}

// Calls `each` with every mapped child of the root window and its title
// (without a window manager, top-level windows are the root's children).
bool for_each_shown(const std::function<void(Display*, Window, const std::string&)>& each) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      // Skips windows that are unmapped or whose attributes cannot be read.
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable)
        continue;
      each(display, children[i], title_of(display, children[i]));
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return true;
}

}  // namespace

std::vector<std::string> shown_window_titles() {
  std::vector<std::string> titles;
  // Windows without a title are listed too, as empty strings.
  for_each_shown([&](Display*, Window, const std::string& title) { titles.push_back(title); });
  return titles;
}

bool close_shown_window_titled(const std::string& title) {
  bool asked = false;
  for_each_shown([&](Display* display, Window window, const std::string& shown) {
    if (shown != title) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 means the data is passed as an array of long, whatever the size of long.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // The walk closes the connection after the last window; flushing here sends the request at
    // once. True means asked, not closed: the program decides what to do with it.
    XFlush(display);
    asked = true;
  });
  return asked;
}

bool window_manager_running() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  bool running =
      XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
      data != nullptr && count == 1;
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return running;
}

}  // namespace zoz::testing
