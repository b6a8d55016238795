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
#include "support/source_root.h"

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

// What a walk passed over, as path texts in the order met, and what its
// root was like.
struct LocalScanNotes {
  std::vector<std::string> refused;     // folders and media files named in no UTF-8
  std::vector<std::string> unreadable;  // folders below the root that could not be listed
  support::RootProbe root;
};

// Walks the source's root depth first (names in byte order, links
// skipped) and answers its media files in walk order. A folder below the
// root that cannot be listed is passed over and the rest is walked; only
// a root that cannot be had fails the walk. Folders and media files whose
// names are no UTF-8 are refused (no text would name them: their paths as
// text are paths that do not exist, and two of them could be one entry).
// Both go into `notes` when given, with the probe of the root. Runs on the
// blocking pool and sends the "running" events from there.
CommandResult<std::vector<LocalMediaEntry>> run_local_scan(const LocalSource& source,
                                                           platform::AppHandle& app,
                                                           LocalScanNotes* notes = nullptr);

// At start-up, before any scan of this process: a source a killed process
// left "running" becomes "error" with "扫描被中断，请重新扫描" (its entries
// as the last finished scan left them). A store failure leaves it as it is.
void settle_interrupted_local_scans();

// Test seam: called when the walk has ended, before anything is stored
// (`walked`), and while the finishing scan holds both store locks, after
// loading the stores and before saving them (`storing`).
enum class ScanStage { walked, storing };
using ScanHook = void (*)(ScanStage stage);
void set_scan_hook(ScanHook hook);

}  // namespace zoz::local
