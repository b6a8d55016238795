#include "playback_clock.h"

#include <algorithm>
#include <cmath>

namespace pqel {
namespace {

constexpr auto kExternalFreshness = std::chrono::milliseconds(200);
// A host update this close to the clock after a jump is taken as belonging to
// the new position.
constexpr double kJumpAgreement = 0.3;

double seconds_between(PlaybackClock::Steady::time_point a, PlaybackClock::Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

PlaybackClock::PlaybackClock(TimeSource time) : time_(time), anchor_wall_(time()) {}

double PlaybackClock::internal_locked(Steady::time_point t) const {
  if (!running_) return anchor_pos_;
  return anchor_pos_ + std::max(0.0, seconds_between(anchor_wall_, t)) * rate_;
}

bool PlaybackClock::external_fresh_locked(Steady::time_point t) const {
  return external_on_ && output_active_ && external_valid_ && !jump_guard_ &&
         t - external_wall_ < kExternalFreshness;
}

double PlaybackClock::now() {
  std::lock_guard lock(mutex_);
  const auto t = time_();
  double v;
  if (external_fresh_locked(t)) {
    v = external_pos_;
    if (running_) v += std::max(0.0, seconds_between(external_wall_, t)) * rate_;
    // Keep the internal clock with the host's, so that it continues from
    // here when the host's clock goes quiet.
    anchor_pos_ = v;
    anchor_wall_ = t;
  } else {
    v = internal_locked(t);
  }
  v = std::max(v, floor_);
  floor_ = v;
  return v;
}

void PlaybackClock::set_position(double seconds) {
  std::lock_guard lock(mutex_);
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  anchor_pos_ = seconds;
  anchor_wall_ = time_();
  floor_ = seconds;
  external_valid_ = false;
  jump_guard_ = true;
}

void PlaybackClock::set_running(bool running) {
  std::lock_guard lock(mutex_);
  if (running == running_) return;
  const auto t = time_();
  anchor_pos_ = std::max(internal_locked(t), floor_);
  anchor_wall_ = t;
  running_ = running;
}

void PlaybackClock::set_rate(double rate) {
  std::lock_guard lock(mutex_);
  if (!std::isfinite(rate) || rate <= 0) return;
  const auto t = time_();
  anchor_pos_ = std::max(internal_locked(t), floor_);
  anchor_wall_ = t;
  rate_ = rate;
}

double PlaybackClock::rate() {
  std::lock_guard lock(mutex_);
  return rate_;
}

bool PlaybackClock::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

void PlaybackClock::external_update(double seconds) {
  if (!std::isfinite(seconds)) return;
  std::lock_guard lock(mutex_);
  const auto t = time_();
  if (jump_guard_) {
    if (std::fabs(seconds - internal_locked(t)) > kJumpAgreement) return;
    jump_guard_ = false;
  }
  external_pos_ = seconds;
  external_wall_ = t;
  external_valid_ = true;
}

void PlaybackClock::set_external(bool on) {
  std::lock_guard lock(mutex_);
  external_on_ = on;
  if (!on) {
    // The host resets its output whenever it turns its clock off; its next
    // updates start from blocks delivered after now.
    external_valid_ = false;
    jump_guard_ = false;
  }
}

void PlaybackClock::set_output_active(bool on) {
  std::lock_guard lock(mutex_);
  output_active_ = on;
  if (!on) {
    external_valid_ = false;
    jump_guard_ = false;
  }
}

bool PlaybackClock::external_master() {
  std::lock_guard lock(mutex_);
  return external_fresh_locked(time_());
}

}  // namespace pqel
