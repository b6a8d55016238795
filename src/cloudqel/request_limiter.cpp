/*
 * Holds a request back until both the gap since the last admission and the one-second window allow
 * it. CloudRequestLimiter::admit keeps the gate's mutex through the sleep, so waiters pass one at
 * a time and each measures its gap from the one before. The throttle functions only choose the
 * gap.
 */
#include "cloudqel/request_limiter.h"

#include <algorithm>
#include <mutex>

#include "cloudqel/cloud_state.h"

namespace zoz::cloudqel {

void wait_request_slot(RequestAdmissions& admissions, support::Clock& clock,
                       std::chrono::nanoseconds gap) {
  using std::chrono::nanoseconds;
  const nanoseconds effective_gap = std::max(gap, kMinimumRequestGap);
  const nanoseconds window = std::chrono::seconds(1);
  while (true) {
    auto now = clock.monotonic_now();
    auto& recent = admissions.recent_admissions;
    // An oldest instant after now (a clock that went backwards) stops the removal.
    while (!recent.empty() && recent.front() <= now && now - recent.front() >= window) {
      recent.pop_front();
    }
    nanoseconds gap_wait{0};
    if (admissions.last_admission) {
      nanoseconds elapsed = std::max(nanoseconds(0), now - *admissions.last_admission);
      // With a gap of 1500 ms and the last admission 400 ms ago, 1100 ms remain.
      gap_wait = std::max(nanoseconds(0), effective_gap - elapsed);
    }
    nanoseconds window_wait{0};
    if (recent.size() >= kAdmissionsPerSecond) {
      nanoseconds age = std::max(nanoseconds(0), now - recent.front());
      window_wait = std::max(nanoseconds(0), window - age);
    }
    // Both waits run from now, so the longer one covers the other.
    nanoseconds wait = std::max(gap_wait, window_wait);
    if (wait == nanoseconds(0)) {
      auto admitted = clock.monotonic_now();
      admissions.last_admission = admitted;
      recent.push_back(admitted);
      while (recent.size() > kAdmissionsPerSecond) recent.pop_front();
      return;
    }
    // The loop measures again after sleeping, so a sleep that ends early cannot let a request
    // through too soon.
    clock.sleep_for(wait);
  }
}

void CloudRequestLimiter::admit(support::Clock& clock, std::chrono::nanoseconds gap) {
  std::lock_guard held(mutex_);
  wait_request_slot(admissions_, clock, gap);
}

void throttle_cloud_write(CloudState& state) {
  state.request_limiter.admit(state.clock(), kCloudWriteGap);
}

void throttle_cloud_login(CloudState& state) {
  state.request_limiter.admit(state.clock(), kCloudLoginGap);
}

}  // namespace zoz::cloudqel
