// The rename history: every file rename a re-match made, in
// `library-rename-history.json` (oldest first, at most 1000), so that the
// user can see the renames of entries and undo one.
//
// Renames never replace a file: a target that exists, or appears between
// the check and the rename, is a conflict and both files stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudqel/cloud_state.h"
#include "library/library_snapshot.h"

namespace zoz::library {

inline constexpr const char* kRenameHistoryFile = "library-rename-history.json";
inline constexpr std::size_t kMaxRenameRecords = 1000;

struct LibraryRenameOperation {
  std::string id;
  std::string entry_id;
  std::string source_id;
  std::string source_type;
  std::string old_file_name;
  std::string new_file_name;
  std::string old_source_path;
  std::string new_source_path;
  std::optional<std::string> cloud_parent_id;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> reverted_at;

  friend bool operator==(const LibraryRenameOperation&, const LibraryRenameOperation&) = default;
};

// Stored and answered as {id, entryId, sourceId, sourceType, oldFileName,
// newFileName, oldSourcePath, newSourcePath, cloudParentId, createdAt,
// revertedAt}; read from objects only (other keys skipped, of a key named
// twice the last taken).
const support::RecordTable<LibraryRenameOperation>& record_table(
    support::RecordTag<LibraryRenameOperation>);

std::filesystem::path library_rename_history_path();

// "rename:" and the SipHash-1-3 of the entry id, the two names and the
// current time.
std::string new_rename_operation_id(std::string_view entry_id, std::string_view old_name,
                                    std::string_view new_name);

// Missing: empty; unreadable: "library_storage_read_failed"; one bad
// record: "library_storage_invalid" (and the file is left alone).
support::CommandResult<std::vector<LibraryRenameOperation>> load_library_rename_history();
support::Result<void, support::CommandError> save_library_rename_history(
    const std::vector<LibraryRenameOperation>& history);
// Appends under the history's lock, dropping the oldest past 1000.
support::Result<void, support::CommandError> remember_library_rename(LibraryRenameOperation operation);

// The records of the entries (all for none), newest first, file order
// among equal times.
support::CommandResult<std::vector<LibraryRenameOperation>> list_library_rename_history(
    const std::optional<std::vector<std::string>>& entry_ids);

support::CommandResult<LibrarySnapshot> rollback_library_rename(cloudqel::CloudState& cloud,
                                                               std::string_view operation_id);

// The position of the first entry with exactly this id.
std::optional<std::size_t> find_entry_position(const std::vector<LibraryEntry>& entries,
                                               std::string_view id);

// Renames `from` to `to` unless something is at `to` (renameat2 with
// RENAME_NOREPLACE; link and unlink where the file system refuses it).
// 0, EEXIST for an existing target, or the system's error number.
int rename_without_replacing(const std::string& from, const std::string& to);

}  // namespace zoz::library
