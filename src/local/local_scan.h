// The scan of one catalogue source and its progress event
// "local:scan-progress".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/local_catalog.h"
#include "platform/app_handle.h"

namespace zoz::local {

inline constexpr std::string_view kLocalScanProgressEvent = "local:scan-progress";

// The event's payload.
struct LocalScanProgress {
  std::string source_id;
  std::string state;
  std::uint64_t scanned = 0;
  std::optional<std::string> current_path;
  std::optional<std::string> message;
};

const support::RecordTable<LocalScanProgress>& record_table(
    support::RecordTag<LocalScanProgress>);

// Sends {sourceId, state, scanned, currentPath, message} to every page; a
// failure to send is ignored.
void emit_local_scan_progress(platform::AppHandle& app, std::string_view source_id,
                              std::string_view state, std::uint64_t scanned,
                              const std::optional<std::string>& current_path,
                              const std::optional<std::string>& message);

// Walks the source's root depth first (names in byte order, links
// skipped) and answers its media files in walk order. Folders and media
// files whose names are no UTF-8 are refused (no text would name them:
// their paths as text are paths that do not exist, and two of them could
// be one entry); their path texts go into `refused` when given. Runs on the
// blocking pool and sends the "running" events from there.
CommandResult<std::vector<LocalMediaEntry>> run_local_scan(
    const LocalSource& source, platform::AppHandle& app,
    std::vector<std::string>* refused = nullptr);

// Test seam: called when the walk has ended, before anything is stored
// (`walked`), and while the finishing scan holds both store locks, after
// loading the stores and before saving them (`storing`).
enum class ScanStage { walked, storing };
using ScanHook = void (*)(ScanStage stage);
void set_scan_hook(ScanHook hook);

}  // namespace zoz::local
