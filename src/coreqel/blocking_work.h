// Runs a core call that may block on the task runtime's blocking pool and
// waits for it. A body that escapes by an exception answers the given worker
// error instead, so that no caller waits forever and no pool thread dies.
#pragma once

#include <future>
#include <type_traits>
#include <utility>

#include "support/command_error.h"
#include "support/task_runtime.h"

namespace zoz::coreqel {

template <class F>
auto run_core_blocking(support::TaskRuntime& runtime, F&& body, support::CommandError worker_failed)
    -> std::invoke_result_t<std::decay_t<F>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  std::promise<R> promise;
  auto answer = promise.get_future();
  runtime.spawn_blocking([body = std::forward<F>(body), promise = std::move(promise),
                          failure = std::move(worker_failed)]() mutable {
    try {
      promise.set_value(body());
    } catch (...) {
      promise.set_value(R(std::move(failure)));
    }
  });
  return answer.get();
}

}  // namespace zoz::coreqel
