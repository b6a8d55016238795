// The checkpoint of a cloud scan: the resume state of one source's
// breadth-first walk, one file per source in "library-scan-checkpoints",
// named by the SipHash-1-3 of the source id. It is written through the
// writer's own temporary sibling ("<digits>.json.<tag>.tmp") and a rename
// after every folder, so a crash leaves the old checkpoint or the new one.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/library_records.h"
#include "support/command_error.h"

namespace zoz::library {

struct CloudScanCheckpoint {
  std::uint64_t version = 1;
  std::string source_id;
  std::optional<std::string> root_id;
  std::string root;
  std::vector<CloudScanDirectory> pending;
  std::vector<std::string> visited;
  std::vector<CloudMedia> files;
  std::uint64_t started_at = 0;
  std::uint64_t updated_at = 0;
};

// Its field table: every member is required (`rootId` may be null).
const support::RecordTable<CloudScanCheckpoint>& record_table(
    support::RecordTag<CloudScanCheckpoint>);

inline constexpr const char* kCheckpointFolder = "library-scan-checkpoints";

// "<16 hex digits>.json" in the checkpoint folder; no disk access.
std::filesystem::path library_checkpoint_path(std::string_view source_id);

// The checkpoint file is there as a regular file (not a folder, not a link).
bool cloud_checkpoint_exists(std::string_view source_id);

// The source's checkpoint, or nothing when there is none. A checkpoint
// that does not parse, is not version 1 or belongs to another source id,
// root id or root is deleted (a failure to delete is answered).
support::CommandResult<std::optional<CloudScanCheckpoint>> load_cloud_scan_checkpoint(
    const LibrarySource& source);

support::Result<void, support::CommandError> save_cloud_scan_checkpoint(
    const LibrarySource& source, const std::deque<CloudScanDirectory>& pending,
    const std::unordered_set<std::string>& visited, const std::vector<CloudMedia>& files,
    std::uint64_t started_at);

// Deletes the checkpoint and the temporary siblings that writers now gone
// left beside it; a missing checkpoint is fine.
support::Result<void, support::CommandError> clear_cloud_scan_checkpoint(std::string_view source_id);

// The checkpoint's text as written (pretty, two spaces).
std::string cloud_scan_checkpoint_text(const CloudScanCheckpoint& checkpoint);
// Parses a checkpoint's text; nothing when it does not read.
std::optional<CloudScanCheckpoint> parse_cloud_scan_checkpoint(std::string_view text);

}  // namespace zoz::library
