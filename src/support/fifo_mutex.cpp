/*
 * Queues blocked threads in order of arrival and passes ownership straight from the releasing
 * holder to the first in line. The inner mutex guards the flag and the queue for short steps, not
 * for as long as a caller holds the lock.
 */
#include "support/fifo_mutex.h"

namespace zoz::support {

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return;
  }
  Waiter self;
  queue_.push_back(&self);
  self.wake.wait(lock, [&] { return self.granted; });
}

bool FifoMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_ || !queue_.empty()) return false;
  held_ = true;
  return true;
}

bool FifoMutex::try_lock_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return true;
  }
  Waiter self;
  auto place = queue_.insert(queue_.end(), &self);
  if (self.wake.wait_for(lock, timeout, [&] { return self.granted; })) return true;
  // Not granted while the inner mutex is held means that unlock has not popped this entry, so the
  // iterator is still valid.
  queue_.erase(place);
  return false;
}

void FifoMutex::unlock() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // Hand the mutex straight to the first waiter, so nobody can overtake it.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  // Notified under the inner mutex: the Waiter lives on the sleeping thread's stack and could be
  // gone once that thread can run. held_ stays true throughout the handover.
  next->wake.notify_one();
}

std::size_t FifoMutex::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace zoz::support
