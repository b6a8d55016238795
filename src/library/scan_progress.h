// The progress event of library scans, "library:scan-progress".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "support/record.h"

namespace zoz::library {

inline constexpr std::string_view kLibraryScanProgressEvent = "library:scan-progress";

struct LibraryScanProgress {
  std::string source_id;
  std::string source_name;
  std::string state;  // "running", "completed" or "error"
  std::uint64_t directories_visited = 0;
  std::uint64_t directories_queued = 0;
  std::uint64_t media_found = 0;
  std::optional<std::string> current_directory;
  std::optional<std::string> message;
};

const support::RecordTable<LibraryScanProgress>& record_table(
    support::RecordTag<LibraryScanProgress>);
// The event's payload: the record, compact.
std::string library_scan_progress_json(const LibraryScanProgress& progress);

// Sends the event to every page; a failure to send is ignored. Nothing is
// sent without an application handle.
void emit_library_scan_progress(platform::AppHandle* app, const LibraryScanProgress& progress);

}  // namespace zoz::library
