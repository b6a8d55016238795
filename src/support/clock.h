// Time as the system sees it: wall time, monotonic time and sleeping, behind
// one interface so that pacing, back-offs, cache ages and time-outs can be
// tested on a virtual clock instead of by sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zoz::support {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonotonicTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual WallTime wall_now() = 0;
  virtual MonotonicTime monotonic_now() = 0;
  virtual void sleep_for(Duration duration) = 0;

  void sleep_until(MonotonicTime deadline);
};

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  WallTime wall_now() override;
  MonotonicTime monotonic_now() override;
  void sleep_for(Duration duration) override;
};

// The clock of the process: the system clock unless a test installed
// another one. The installed clock must outlive its use.
Clock& process_clock();
void set_process_clock(Clock* clock);

// Whole seconds since 1970 (0 before it).
std::uint64_t unix_seconds(Clock::WallTime time);
std::uint64_t unix_now_seconds(Clock& clock = process_clock());
std::uint64_t unix_now_millis(Clock& clock = process_clock());

// A clock that moves only when told to. In auto-advance mode a sleep moves
// the clock forward by its duration and returns at once; otherwise a sleep
// waits until `advance` has moved the clock past its end.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(bool auto_advance = true,
                        WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)));

  WallTime wall_now() override;
  MonotonicTime monotonic_now() override;
  void sleep_for(Duration duration) override;

  void advance(Duration duration);
  void set_wall(WallTime time);
  // Every sleep requested so far, in order.
  std::vector<Duration> sleeps();
  // Number of threads waiting in sleep_for (manual mode).
  std::size_t sleepers();

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  bool auto_advance_;
  WallTime wall_;
  MonotonicTime monotonic_;
  std::vector<Duration> sleeps_;
  std::size_t sleepers_ = 0;
};

}  // namespace zoz::support
