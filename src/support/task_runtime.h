// The task runtime: a worker pool for asynchronous commands, which grows
// while its tasks block (blocking I/O inside a task is fine), and a separate
// blocking pool for playback-core calls, image work and AI jobs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace zoz::support {

// A move-only callable without arguments or result.
class Task {
 public:
  Task() = default;
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>, int> = 0>
  Task(F&& f) : body_(std::make_unique<Body<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const { return body_ != nullptr; }
  void operator()() { body_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Body final : Base {
    explicit Body(F&& f) : f(std::move(f)) {}
    explicit Body(const F& f) : f(f) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> body_;
};

// A pool that starts a thread whenever a task arrives and no thread is idle,
// up to `max_threads`; threads idle for `idle_timeout` end. Destroying the
// pool runs every queued task and joins every thread.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads,
             std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(Task task);

  std::size_t thread_count();

 private:
  void worker_loop();
  void start_thread_locked();
  void reap_finished_locked();

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Task> queue_;
  std::list<std::thread> threads_;
  std::list<std::thread::id> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class TaskRuntime {
 public:
  TaskRuntime(std::size_t max_workers, std::size_t max_blocking);

  // The runtime of the process, created on first use, never destroyed.
  static TaskRuntime& shared();

  // Runs the task on the worker pool; nothing waits for it.
  void spawn(Task task);
  // Runs the task on the blocking pool; nothing waits for it.
  void spawn_blocking(Task task);

  // Runs `f` on the blocking pool; the future holds its result.
  template <class F>
  auto spawn_blocking_with_result(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::promise<R> promise;
    auto future = promise.get_future();
    spawn_blocking([f = std::forward<F>(f), promise = std::move(promise)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        promise.set_value();
      } else {
        promise.set_value(f());
      }
    });
    return future;
  }

  // Runs `f` on the blocking pool and waits for its result.
  template <class F>
  auto run_blocking(F&& f) -> std::invoke_result_t<std::decay_t<F>> {
    return spawn_blocking_with_result(std::forward<F>(f)).get();
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace zoz::support
