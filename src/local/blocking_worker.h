// Running a worker on the blocking pool and telling a worker that ended by
// an exception (the "worker failed" answers) from one that answered.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "support/task_runtime.h"

namespace zoz::local {

// Runs `work` on the blocking pool and waits for it; nothing when it threw.
template <class F>
auto run_blocking_worker(support::TaskRuntime& runtime, F&& work)
    -> std::optional<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  return runtime.run_blocking([work = std::forward<F>(work)]() mutable -> std::optional<R> {
    try {
      return std::optional<R>(work());
    } catch (...) {
      return std::nullopt;
    }
  });
}

}  // namespace zoz::local
