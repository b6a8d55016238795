// The library scans: the one-source scan worker behind `scan_library_source`
// and the scan queue, the whole-library scan behind `scan_library`, and the
// queue worker that resumes cloud scans an earlier run left unfinished.
//
// A scan reads the stores, finds its media without holding any store lock
// (the walk of a folder, the listing of the cloud drive), and only at the
// moment of writing takes the entries' and the sources' locks, reads both
// again and replaces the scanned source's entries and scan members. So an
// entry removed, a source removed or a group order saved while a scan runs
// stays as the user left it, and a source removed during its scan gets no
// entries.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "library/cloud_scan.h"
#include "library/library_jobs.h"
#include "library/library_snapshot.h"
#include "platform/app_handle.h"
#include "support/clock.h"
#include "support/guarded.h"

namespace zoz::library {

// What the scans need of the program.
struct LibraryScanEnv {
  // The ids of the sources whose worker scan runs.
  std::shared_ptr<RunningScans> running;
  CloudScanServices cloud;
  // Where progress events go; none sends none.
  platform::AppHandle* app = nullptr;
  // The queue worker's clock (its first wait).
  support::Clock* clock = nullptr;
};

// The scans' environment in the program: the running-scan set of the jobs,
// the cloud scan lock and the paced folder listing of the cloud session.
LibraryScanEnv library_scan_env(const LibraryJobs& jobs, cloudqel::CloudState& cloud,
                                platform::AppHandle* app);

// Holds a source id in the running-scan set while it lives.
class LibraryScanGuard {
 public:
  LibraryScanGuard(std::string source_id, std::shared_ptr<RunningScans> set)
      : source_id_(std::move(source_id)), set_(std::move(set)) {}
  LibraryScanGuard(LibraryScanGuard&& other) noexcept = default;
  LibraryScanGuard& operator=(LibraryScanGuard&&) = delete;
  ~LibraryScanGuard();

  const std::string& source_id() const { return source_id_; }

 private:
  std::string source_id_;
  std::shared_ptr<RunningScans> set_;
};

// "library_scan_busy" while the id is in the set, "library_scan_state_unavailable"
// when the set is poisoned.
support::CommandResult<LibraryScanGuard> begin_library_scan(std::shared_ptr<RunningScans> set,
                                                            std::string_view source_id);

// Scans one source with progress events; `resumed` changes only the wording
// of the first message and of a stored error.
//
// A local source whose root is unavailable (support/source_root.h: not
// there, not listed, empty while entries are stored, or a mount point whose
// drive went away) keeps every entry as it is: the source becomes
// "unavailable", its scanError says why and how many entries were kept,
// the last event has the state "unavailable", and the scan answers
// "library_source_unavailable" with that message. A later scan with the
// drive back merges its entries as any rescan does. A library.json that
// no longer reads is moved aside first (set_aside_unreadable_library_entries)
// and the scan builds it anew, saying so in the source's scanError.
support::CommandResult<LibrarySnapshot> scan_library_source_worker(const LibraryScanEnv& env,
                                                                   std::string_view source_id,
                                                                   bool resumed);

// Scans every source in turn without events; a failing source is marked
// "error", an unavailable one "unavailable" with its entries kept, and the
// others are stored.
support::CommandResult<LibrarySnapshot> scan_library(const LibraryScanEnv& env);

// Waits 0.9 s, then resumes, one after another, every cloud source with a
// checkpoint or left "running", and ends.
void library_scan_queue_worker(const LibraryScanEnv& env);

// At start-up, before any scan or scrape of this process: what a stored
// "running" of the last process really is, since nothing runs now. A
// local source left "running" becomes "error" with "扫描被中断，请重新扫描"
// (scannable again; a cloud one stays for the queue worker to resume), and
// a scrape left "running" gets the summary of its entries, "pending" with
// "刮削被中断，剩余 N 个文件待处理" while entries still need it. Store
// failures leave the stores as they are.
void settle_interrupted_library_jobs();

// Starts the queue worker as a task of the shared runtime (on its blocking
// pool: the worker waits and lists), without keeping its handle. The cloud
// state and the application handle must outlive the process's tasks.
void start_library_scan_queue_worker(const LibraryJobs& jobs, cloudqel::CloudState& cloud,
                                     platform::AppHandle& app);

// Sorts entries by the Unicode lower case of their file names, compared as
// bytes; equal names keep their order.
void sort_library_entries(std::vector<LibraryEntry>& entries);

}  // namespace zoz::library
