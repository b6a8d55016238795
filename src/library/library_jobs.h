// The video library's share of the application state: the ids of the
// sources whose one-source scan runs (a second scan of one of them is
// refused) and the cancel request of the running scrape. Shared handles, so
// a scan or a scrape may keep them after the command that started it has
// answered.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>

#include "support/guarded.h"

namespace zoz::library {

using RunningScans = support::Guarded<std::unordered_set<std::string>>;

struct LibraryJobs {
  std::shared_ptr<RunningScans> scans = std::make_shared<RunningScans>();
  std::shared_ptr<std::atomic<bool>> scrape_cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zoz::library
