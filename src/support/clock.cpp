/*
 * Puts the operating system's clocks and a hand-moved clock behind one interface, with a
 * process-wide pointer that selects the clock in use. Callers go through process_clock, which
 * falls back to the system clock while no other is installed. The virtual clock keeps its times,
 * its log of sleeps and its count of waiters under one mutex, and a condition variable wakes the
 * sleepers when time moves.
 */
#include "support/clock.h"

#include <atomic>
#include <thread>

namespace zoz::support {
namespace {

SystemClock system_clock_instance;
// Not owned; null stands for the system clock.
std::atomic<Clock*> installed_clock{nullptr};

}  // namespace

void Clock::sleep_until(MonotonicTime deadline) {
  auto now = monotonic_now();
  if (deadline > now) sleep_for(deadline - now);
}

Clock::WallTime SystemClock::wall_now() {
  return std::chrono::system_clock::now();
}
Clock::MonotonicTime SystemClock::monotonic_now() {
  return std::chrono::steady_clock::now();
}
void SystemClock::sleep_for(Duration duration) {
  if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

Clock& process_clock() {
  Clock* clock = installed_clock.load(std::memory_order_acquire);
  return clock ? *clock : system_clock_instance;
}

void set_process_clock(Clock* clock) {
  installed_clock.store(clock, std::memory_order_release);
}

std::uint64_t unix_seconds(Clock::WallTime time) {
  // The cast rounds towards zero, and the test below turns earlier times into 0 instead of letting
  // a negative count wrap to a huge unsigned one.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::uint64_t unix_now_seconds(Clock& clock) {
  return unix_seconds(clock.wall_now());
}

std::uint64_t unix_now_millis(Clock& clock) {
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
          .count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

// Monotonic time starts at one hour, so subtracting an age of up to an hour from it does not go
// below zero.
VirtualClock::VirtualClock(bool auto_advance, WallTime wall_start)
    : auto_advance_(auto_advance), wall_(wall_start), monotonic_(std::chrono::hours(1)) {}

Clock::WallTime VirtualClock::wall_now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::MonotonicTime VirtualClock::monotonic_now() {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void VirtualClock::sleep_for(Duration duration) {
  std::unique_lock lock(mutex_);
  // Recorded before the test for zero, so sleeps() lists zero and negative requests too.
  sleeps_.push_back(duration);
  if (duration <= Duration::zero()) return;
  if (auto_advance_) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    monotonic_ += duration;
    moved_.notify_all();
    return;
  }
  // Fixed in monotonic time, so set_wall cannot end a sleep. A sleep of 5 s outlasts one advance
  // of 3 s and ends with the second.
  MonotonicTime deadline = monotonic_ + duration;
  ++sleepers_;
  moved_.notify_all();
  moved_.wait(lock, [&] { return monotonic_ >= deadline; });
  --sleepers_;
}

void VirtualClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
  monotonic_ += duration;
  moved_.notify_all();
}

void VirtualClock::set_wall(WallTime time) {
  std::lock_guard lock(mutex_);
  wall_ = time;
}

std::vector<Clock::Duration> VirtualClock::sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::size_t VirtualClock::sleepers() {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace zoz::support
