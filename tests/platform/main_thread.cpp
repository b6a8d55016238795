/*
 * Lets a test thread watch the GTK windows of the process; until_main() checks on the main thread
 * but sleeps on the caller's.
 */
#include "main_thread.h"

#include <gtest/gtest.h>

namespace zoz::testing {

// With the defaults, 1800 looks 50 ms apart, it gives up after about 90 seconds.
bool until_main(const std::string& what, const std::function<bool()>& holds, int attempts,
                std::chrono::milliseconds pause) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (on_main(holds)) return true;
    std::this_thread::sleep_for(pause);
  }
  ADD_FAILURE() << "never: " << what;
  return false;
}

std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> windows;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item != nullptr; item = item->next)
    windows.push_back(GTK_WINDOW(item->data));
  // Frees the list only; the windows belong to GTK.
  g_list_free(list);
  return windows;
}

GtkWindow* titled(const std::string& title) {
  for (GtkWindow* window : toplevels()) {
    const char* own = gtk_window_get_title(window);
    if (own != nullptr && title == own) return window;
  }
  return nullptr;
}

// Compares addresses without following the pointer, so a destroyed window may be asked about.
bool exists(GtkWindow* window) {
  auto all = toplevels();
  return std::find(all.begin(), all.end(), window) != all.end();
}

}  // namespace zoz::testing
