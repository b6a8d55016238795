// The music library's share of the application state: the cancel request
// of the long music jobs (the scan and the cover enrichment clear it when
// they start and end; `music_cancel_scan` and `music_cancel_job` set it)
// and the flag that keeps music scans exclusive. Shared handles, so a task
// may keep them after the command that started it has answered.
#pragma once

#include <atomic>
#include <memory>

namespace zoz::music {

struct MusicJobs {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> scan_running = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zoz::music
