/*
 * Records which jobs run and lets other threads ask them to stop. Cancelling only sets the shared
 * flag; the entry stays until it is removed, so a cancelled job still counts as running.
 */
#include "ai_subtitles/job_table.h"

#include <utility>

namespace zoz::ai_subtitles {

AiSubtitleJobTable& AiSubtitleJobTable::shared() {
  // Allocated once and not deleted here, so a thread still working at process exit does not meet a
  // destroyed table.
  static AiSubtitleJobTable* table = new AiSubtitleJobTable();
  return *table;
}

AiSubtitleJobTable::Registered AiSubtitleJobTable::register_job(const std::string& request_id,
                                                                AiCancelFlag flag) {
  auto jobs = jobs_->lock();
  if (!jobs) return Registered::unavailable;
  // emplace leaves an existing entry alone, so a duplicate id cannot replace the first job's flag.
  if (!(*jobs)->emplace(request_id, std::move(flag)).second) return Registered::duplicate;
  return Registered::inserted;
}

bool AiSubtitleJobTable::cancel(std::string_view request_id) {
  auto jobs = jobs_->lock();
  if (!jobs) return false;
  auto found = (*jobs)->find(request_id);
  if (found != (*jobs)->end()) found->second->store(true);
  return true;
}

void AiSubtitleJobTable::remove(std::string_view request_id) {
  auto jobs = jobs_->lock();
  if (!jobs) return;
  auto found = (*jobs)->find(request_id);
  if (found != (*jobs)->end()) (*jobs)->erase(found);
}

std::optional<bool> AiSubtitleJobTable::is_running(std::string_view request_id) {
  auto jobs = jobs_->lock();
  if (!jobs) return std::nullopt;
  return (*jobs)->find(request_id) != (*jobs)->end();
}

bool AiSubtitleJobTable::any_running() {
  auto jobs = jobs_->lock();
  // Without the lock nobody can tell, so the answer is the cautious one.
  if (!jobs) return true;
  return !(*jobs)->empty();
}

void AiSubtitleJobTable::poison_for_test() {
  jobs_->poison();
}

void AiSubtitleJobTable::reset_for_test() {
  jobs_ = std::make_unique<support::Guarded<Jobs>>();
}

bool ai_subtitle_jobs_running() {
  return AiSubtitleJobTable::shared().any_running();
}

}  // namespace zoz::ai_subtitles
