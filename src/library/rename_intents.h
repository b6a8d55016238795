// The intents of local renames, in the journal of support/rename_journal.h:
// before a re-match renames a local video (and its companions) or a
// rollback renames them back, the whole change is written to
// `library-rename-intents.json` (synced), and it is struck off once the
// entry and the history follow. A program killed in between finds the
// intent at its next start: when the video is at its new place, the
// companions that had not moved yet are moved, the entry and the history
// are brought to the change; when it is still where it was, nothing
// happened and the intent goes. So a rename is either whole on disk, in the
// entry and in the history, or not done, and a later scan finds what it
// expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/rename_history.h"
#include "support/rename_journal.h"

namespace zoz::library {

inline constexpr std::string_view kRenameIntent = "rename";
inline constexpr std::string_view kRollbackIntent = "rollback";

// A re-match's rename ("rename": `operation` is the record to keep) or a
// rollback ("rollback": `operation` is the record rolled back).
struct LibraryRenameIntent {
  std::string kind;
  LibraryRenameOperation operation;
  support::PlannedMove file;
  std::vector<support::PlannedMove> sidecars;

  friend bool operator==(const LibraryRenameIntent&, const LibraryRenameIntent&) = default;
};

// Stored as {kind, operation, file, sidecars}.
const support::RecordTable<LibraryRenameIntent>& record_table(
    support::RecordTag<LibraryRenameIntent>);

std::filesystem::path library_rename_intents_path();

// Writes the intent (synced) before anything is renamed; the rename must
// not start when this fails.
support::Result<void, support::CommandError> begin_rename_intent(const LibraryRenameIntent& intent);
// Strikes the intent off once everything it names is written.
void end_rename_intent(std::string_view kind, std::string_view operation_id);

// At start-up, before anything reads the library: settles every intent a
// killed program left. Answers one line for each rename it finished.
std::vector<std::string> settle_library_rename_intents();

}  // namespace zoz::library
