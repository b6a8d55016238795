// The media clock of one core instance. The internal clock runs from an
// anchor at the playback rate while running and stands still otherwise; the
// host's audio clock takes over while the host has it switched on, its output
// active and an update arrived within the last 200 ms. Readings never go
// backwards except through set_position (a seek or a jump).
#pragma once

#include <chrono>
#include <mutex>

namespace pqel {

class PlaybackClock {
 public:
  using Steady = std::chrono::steady_clock;
  // Where the clock reads the time; tests pass a source they move by hand.
  using TimeSource = Steady::time_point (*)();

  explicit PlaybackClock(TimeSource time = &Steady::now);

  double now();
  // Moves the clock to a new position. Host updates are ignored from then on
  // until one agrees with the new position or the host resets its output.
  void set_position(double seconds);
  void set_running(bool running);
  void set_rate(double rate);
  double rate();
  bool running();

  void external_update(double seconds);
  void set_external(bool on);
  void set_output_active(bool on);
  // True while the host's clock drives the position.
  bool external_master();

 private:
  double internal_locked(Steady::time_point t) const;
  bool external_fresh_locked(Steady::time_point t) const;

  const TimeSource time_;
  std::mutex mutex_;
  double anchor_pos_ = 0.0;
  Steady::time_point anchor_wall_;
  bool running_ = false;
  double rate_ = 1.0;
  bool external_on_ = false;
  bool output_active_ = false;
  bool external_valid_ = false;
  bool jump_guard_ = false;
  double external_pos_ = 0.0;
  Steady::time_point external_wall_{};
  double floor_ = 0.0;
};

}  // namespace pqel
