// A fair mutex: waiters acquire it in the order they asked for it. This is
// the "asynchronous mutex" of the system: a task may hold it across a
// request or a wait (a plain std::mutex never is).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace zoz::support {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock();
  bool try_lock();
  // Gives up after `timeout`; a waiter that gives up loses its place.
  bool try_lock_for(std::chrono::nanoseconds timeout);
  void unlock();

  // Threads queued behind the holder (for tests and diagnostics).
  std::size_t waiting();

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
  };

  std::mutex mutex_;
  bool held_ = false;
  std::list<Waiter*> queue_;
};

}  // namespace zoz::support
