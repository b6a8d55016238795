/*
 * Runs queued tasks on threads that start on demand and leave after an idle wait. submit queues a
 * task and may add a thread, worker_loop takes tasks in order of arrival, and a later submit or
 * thread_count joins the threads that left. TaskRuntime keeps two such pools, so tasks of one
 * cannot use up the other's threads.
 */
#include "support/task_runtime.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace zoz::support {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
  }
  // Workers drain the queue before they end.
  for (;;) {
    // The joins run without the lock, since workers need it to finish. A draining task may submit
    // more and start a new thread, so this repeats until the list is found empty.
    std::unique_lock lock(mutex_);
    if (threads_.empty()) break;
    threads.splice(threads.end(), threads_);
    lock.unlock();
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
}

void ThreadPool::submit(Task task) {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  queue_.push_back(std::move(task));
  // A notified worker counts as idle until it wakes, so the queue length is compared: one idle
  // worker and two queued tasks give 1 < 2 and a new thread.
  if (idle_ < queue_.size() && threads_.size() < max_threads_) start_thread_locked();
  work_.notify_one();
}

std::size_t ThreadPool::thread_count() {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  return threads_.size();
}

void ThreadPool::start_thread_locked() {
  try {
    threads_.emplace_back([this] { worker_loop(); });
  } catch (const std::system_error& error) {
    if (threads_.empty()) {
      std::fprintf(stderr, "cannot start a worker thread (%s): %s\n", name_.c_str(), error.what());
      std::abort();
    }
    // The running threads take the task when they come free.
  }
}

void ThreadPool::reap_finished_locked() {
  // A worker cannot join itself, so it leaves its id here as its last act under the lock. It never
  // takes the lock again, so joining while holding it cannot deadlock.
  for (auto id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        it->join();
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

void ThreadPool::worker_loop() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_;
      bool woke = work_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) {
        // Idle too long: leave, unless this is the last thread of a busy pool.
        if (queue_.empty() && !stopping_) {
          finished_.push_back(std::this_thread::get_id());
          return;
        }
      }
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // Destroys the captures before the lock is taken again; a destructor that calls submit would
    // otherwise deadlock on mutex_.
    task = Task();
    lock.lock();
  }
}

TaskRuntime::TaskRuntime(std::size_t max_workers, std::size_t max_blocking)
    : workers_("zoz-worker", max_workers), blocking_("zoz-blocking", max_blocking) {}

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: tasks may still run while the process exits.
  static TaskRuntime* runtime = new TaskRuntime(256, 128);
  return *runtime;
}

void TaskRuntime::spawn(Task task) {
  workers_.submit(std::move(task));
}
void TaskRuntime::spawn_blocking(Task task) {
  blocking_.submit(std::move(task));
}

}  // namespace zoz::support
