// The rename history: every file rename a re-match made, in
// `library-rename-history.json` (oldest first, at most 1000), so that the
// user can see the renames of entries and undo one.
//
// Renames never replace a file: a target that exists, or appears between
// the check and the rename, is a conflict and both files stay as they are.
// A local video's companions (its subtitles, NFO and images) move with it
// and are recorded with it; one that cannot move stays, and the answer
// names it. A local rename and a rollback record their intent first
// (rename_intents.h), so that a program killed in the middle finishes them
// at its next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudqel/cloud_state.h"
#include "library/library_snapshot.h"

namespace zoz::library {

// Whether anything is at the path (a link counts as itself).
bool path_exists(const std::string& path);

inline constexpr const char* kRenameHistoryFile = "library-rename-history.json";
inline constexpr std::size_t kMaxRenameRecords = 1000;

// A companion file moved with its video, or back with it.
struct LibrarySidecarMove {
  std::string from;
  std::string to;

  friend bool operator==(const LibrarySidecarMove&, const LibrarySidecarMove&) = default;
};

// Stored as {from, to}.
const support::RecordTable<LibrarySidecarMove>& record_table(
    support::RecordTag<LibrarySidecarMove>);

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
  // The companions that moved with the file (the rollback moves them back).
  std::vector<LibrarySidecarMove> sidecars;

  friend bool operator==(const LibraryRenameOperation&, const LibraryRenameOperation&) = default;
};

// Stored and answered as {id, entryId, sourceId, sourceType, oldFileName,
// newFileName, oldSourcePath, newSourcePath, cloudParentId, createdAt,
// revertedAt, sidecars}; read from objects only (other keys skipped, of a
// key named twice the last taken; a record without `sidecars` moved none).
const support::RecordTable<LibraryRenameOperation>& record_table(
    support::RecordTag<LibraryRenameOperation>);

std::filesystem::path library_rename_history_path();

// "rename:" and the SipHash-1-3 of the entry id, the two names, the
// current time and a count of this process's operations: never the same
// twice, even for the same rename made again within a second.
std::string new_rename_operation_id(std::string_view entry_id, std::string_view old_name,
                                    std::string_view new_name);

// A companion that stayed where it was when its video was renamed (or
// renamed back), and why.
struct LibraryKeptSidecar {
  std::string path;
  std::string reason;

  friend bool operator==(const LibraryKeptSidecar&, const LibraryKeptSidecar&) = default;
};

// Answered as {path, reason}.
const support::RecordTable<LibraryKeptSidecar>& record_table(
    support::RecordTag<LibraryKeptSidecar>);

// The answer of a re-match and of a rollback: the library snapshot and the
// companions that stayed, as {sources, entries, tmdb, groupOrder,
// keptSidecars}.
struct LibraryRenameAnswer {
  LibrarySnapshot snapshot;
  std::vector<LibraryKeptSidecar> kept_sidecars;
};

const support::RecordTable<LibraryRenameAnswer>& record_table(
    support::RecordTag<LibraryRenameAnswer>);

// The compact answer text.
std::string library_rename_answer_json(const LibraryRenameAnswer& answer);

// What moving companions did: the moves made (or found made) and the files
// that stayed.
struct SidecarMoves {
  std::vector<LibrarySidecarMove> moved;
  std::vector<LibraryKeptSidecar> kept;
};

// Moves each file, never replacing anything; one that cannot move stays
// and is told with its reason.
SidecarMoves move_sidecars(const std::vector<LibrarySidecarMove>& planned);

// The moves that take the companions of the local video at `path` to the
// stem of `target` (its name without its last extension); none when the
// stem stays.
std::vector<LibrarySidecarMove> plan_sidecar_moves(const std::string& path,
                                                   const std::string& target);

// The entry named `name` at `path` now, its companions' paths moved as
// `moved` says (in its subtitles, poster, NFO and artwork), numbered by
// what the new name reads in its folder where the old name gave its
// numbers (those of its own NFO stay), written under the entries' lock:
// the entry as stored, or none when it is gone.
support::CommandResult<std::optional<LibraryEntry>> record_entry_rename(
    std::string_view entry_id, const std::string& name, const std::string& path,
    const std::vector<LibrarySidecarMove>& moved);

// "；以下附属文件未随之改名：a（原因）、b（原因）", or nothing when none stayed.
std::string kept_sidecars_note(const std::vector<LibraryKeptSidecar>& kept);

// Missing: empty; unreadable: "library_storage_read_failed"; one bad
// record: "library_storage_invalid" (and the file is left alone).
support::CommandResult<std::vector<LibraryRenameOperation>> load_library_rename_history();
support::Result<void, support::CommandError> save_library_rename_history(
    const std::vector<LibraryRenameOperation>& history);
// Appends under the history's lock, dropping the oldest past 1000.
support::Result<void, support::CommandError> remember_library_rename(LibraryRenameOperation operation);
// The same unless a record of its id is there already.
support::Result<void, support::CommandError> remember_library_rename_once(
    LibraryRenameOperation operation);
// Marks the record of this id rolled back now, unless it is already.
support::Result<void, support::CommandError> mark_library_rename_reverted(std::string_view id);

// The records of the entries (all for none), newest first, file order
// among equal times.
support::CommandResult<std::vector<LibraryRenameOperation>> list_library_rename_history(
    const std::optional<std::vector<std::string>>& entry_ids);

// The companions that stay are added to `kept` when given.
support::CommandResult<LibrarySnapshot> rollback_library_rename(
    cloudqel::CloudState& cloud, std::string_view operation_id,
    std::vector<LibraryKeptSidecar>* kept = nullptr);

// The position of the first entry with exactly this id.
std::optional<std::size_t> find_entry_position(const std::vector<LibraryEntry>& entries,
                                               std::string_view id);

// Renames `from` to `to` unless something is at `to` (renameat2 with
// RENAME_NOREPLACE; link and unlink where the file system refuses it).
// 0, EEXIST for an existing target, or the system's error number.
int rename_without_replacing(const std::string& from, const std::string& to);

}  // namespace zoz::library
