// The pacing gate of the cloud client: consecutive paced requests stay at
// least a gap apart (never less than 210 ms), and at most five are admitted
// within any one second. One gate per process, shared by every paced
// request of the open-platform, passport and QR-status APIs.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "support/clock.h"
#include "support/fifo_mutex.h"

namespace zoz::cloudqel {

struct CloudState;

inline constexpr std::chrono::nanoseconds kMinimumRequestGap = std::chrono::milliseconds(210);
inline constexpr std::chrono::nanoseconds kCloudWriteGap = std::chrono::milliseconds(1500);
inline constexpr std::chrono::nanoseconds kCloudLoginGap = std::chrono::milliseconds(1200);
inline constexpr std::size_t kAdmissionsPerSecond = 5;

// The gate's record of past admissions.
struct RequestAdmissions {
  std::deque<support::Clock::MonotonicTime> recent_admissions;  // oldest first, at most 5
  std::optional<support::Clock::MonotonicTime> last_admission;
};

// Waits until a request with `gap` may go out and records its admission.
// The caller holds the gate's mutex for the whole call.
void wait_request_slot(RequestAdmissions& admissions, support::Clock& clock,
                       std::chrono::nanoseconds gap);

class CloudRequestLimiter {
 public:
  // Queues for the gate (first come, first served), waits for a slot and
  // leaves the gate before the request goes out.
  void admit(support::Clock& clock, std::chrono::nanoseconds gap);

 private:
  support::FifoMutex mutex_;
  RequestAdmissions admissions_;
};

// Fixed-gap waits before a request that is then sent once.
void throttle_cloud_write(CloudState& state);  // 1.5 s: file changes
void throttle_cloud_login(CloudState& state);  // 1.2 s: the QR-code login's requests

}  // namespace zoz::cloudqel
