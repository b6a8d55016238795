// For the tests that drive the real desktop window from a thread of their
// own: running GTK calls on the shell's main thread, and waiting there for
// a state; the top-level GTK windows of the process.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace zoz::testing {

// Runs `f` on the main thread and hands back what it returns.
template <class F>
auto on_main(F f) -> decltype(f()) {
  using R = decltype(f());
  auto promise = std::make_shared<std::promise<R>>();
  platform::post_to_main([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
  return promise->get_future().get();
}

// Polls `holds` on the main thread until it is true (a test failure when
// it never is, after `attempts` looks `pause` apart: a bound for a hang).
bool until_main(const std::string& what, const std::function<bool()>& holds, int attempts = 1800,
                std::chrono::milliseconds pause = std::chrono::milliseconds(50));

// The top-level windows of the process (on the main thread).
std::vector<GtkWindow*> toplevels();
// The first top-level window titled `title`, else null.
GtkWindow* titled(const std::string& title);
bool exists(GtkWindow* window);

}  // namespace zoz::testing
