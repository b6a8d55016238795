// The process-wide table of running AI-subtitle jobs: request id to the
// job's shared cancel flag, behind one lock that is never held across a
// wait, a tool run or a file operation.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/guarded.h"

namespace zoz::ai_subtitles {

// One per job, created false, shared by the table entry, the job and the
// tool runs it starts; set by a cancel or a clear, never cleared.
using AiCancelFlag = std::shared_ptr<std::atomic<bool>>;

inline AiCancelFlag new_cancel_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

class AiSubtitleJobTable {
 public:
  enum class Registered { inserted, duplicate, unavailable };

  // The table of the process, made on first use.
  static AiSubtitleJobTable& shared();

  // Checks and inserts under one lock.
  Registered register_job(const std::string& request_id, AiCancelFlag flag);
  // Sets the flag of the entry, if there is one. False when the lock is
  // poisoned.
  bool cancel(std::string_view request_id);
  // A poisoned lock leaves the table as it is.
  void remove(std::string_view request_id);
  // Nothing when the lock is poisoned.
  std::optional<bool> is_running(std::string_view request_id);
  // True when any job runs or the lock is poisoned (both mean "busy").
  bool any_running();

  // Marks the lock poisoned as a failed holder would, or makes it whole
  // again (tests).
  void poison_for_test();
  void reset_for_test();

 private:
  using Jobs = std::map<std::string, AiCancelFlag, std::less<>>;
  std::unique_ptr<support::Guarded<Jobs>> jobs_ = std::make_unique<support::Guarded<Jobs>>();
};

// Whether the shared table holds a job (or its lock is poisoned); the
// application hands it to the cache clearing.
bool ai_subtitle_jobs_running();

}  // namespace zoz::ai_subtitles
