// Work handed to the main thread's GLib main context, which both shells
// run. Handlers and shell calls from other threads come through here.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace zoz::platform {

// Marks the calling thread as the main thread (the shell's run does it).
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main context; at once when already on the main thread.
void post_to_main(std::function<void()> work);

// Runs `f` on the main thread and waits for its result.
template <class F>
auto run_on_main(F f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return f();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  return future.get();
}

}  // namespace zoz::platform
