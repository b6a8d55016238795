/*
 * Completes local renames and rollbacks of library videos that a stopped program left half done.
 * An intent goes into one shared journal before files move and is struck off afterwards; at
 * start-up the journal hands back intents whose video has moved, and `finish` brings the rest into
 * line. It works in a fixed order: companions, then the entry, then the history, since the later
 * steps record which companions really moved.
 */
#include "library/rename_intents.h"

#include "library/library_store.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

using support::CommandError;
using support::CommandResult;

// The journal's failures in the library's words.
const support::JournalErrors kLibraryJournalErrors = {
    .read_failed = [] { return library_storage_read_failed(); },
    .invalid = [] { return library_storage_invalid(); },
    .write_failed = [] { return library_storage_write_failed("影库数据保存失败"); },
    .create_failed = [] { return library_storage_write_failed("影库数据目录创建失败"); },
};

// Built on the first call and then shared, so beginning, ending and settling work on the same
// journal object.
support::RenameJournal<LibraryRenameIntent>& library_journal() {
  static support::RenameJournal<LibraryRenameIntent> intents("library-rename-intents.json",
                                                             kLibraryJournalErrors);
  return intents;
}

// The companions' moves made before the kill, and the others made now.
SidecarMoves finish_sidecars(const std::vector<support::PlannedMove>& planned) {
  SidecarMoves done;
  std::vector<LibrarySidecarMove> left;
  for (const support::PlannedMove& move : planned) {
    // A companion that is neither finished nor still the planned file at its old path goes into
    // neither list, so a different file that now has that name is not moved.
    if (support::move_finished(move)) {
      done.moved.push_back(LibrarySidecarMove{move.from, move.to});
    } else if (support::holds_moved(move.from, move)) {
      left.push_back(LibrarySidecarMove{move.from, move.to});
    }
  }
  // Moves found done come first, then those made now: with a.srt already at b.srt and a.nfo still
  // waiting, `moved` holds the srt pair, then the nfo pair.
  SidecarMoves now = move_sidecars(left);
  done.moved.insert(done.moved.end(), now.moved.begin(), now.moved.end());
  done.kept = std::move(now.kept);
  return done;
}

// Brings the entry and the history to a rename or rollback whose file has
// moved.
support::Result<void, CommandError> finish(const LibraryRenameIntent& intent) {
  SidecarMoves done = finish_sidecars(intent.sidecars);
  LibraryRenameOperation op = intent.operation;
  // An error from the entry step returns before the history is touched, so the history never gains
  // a change that the entry failed to take.
  if (intent.kind == kRenameIntent) {
    if (auto recorded =
            record_entry_rename(op.entry_id, op.new_file_name, op.new_source_path, done.moved);
        !recorded) {
      return std::move(recorded).error();
    }
    // The planned list gives way to the moves that happened, because a later rollback moves back
    // what the record names. `done.moved` may be given away only here, after the entry has used
    // it.
    op.sidecars = std::move(done.moved);
    // A stop after the history was written but before the intent was struck off brings the same
    // operation here again; adding it once avoids a duplicate record.
    return remember_library_rename_once(std::move(op));
  }
  // A rollback carries the original record, so its old name and path are where the video is now.
  if (auto recorded =
          record_entry_rename(op.entry_id, op.old_file_name, op.old_source_path, done.moved);
      !recorded) {
    return std::move(recorded).error();
  }
  return mark_library_rename_reverted(op.id);
}

}  // namespace

const support::RecordTable<LibraryRenameIntent>& record_table(
    support::RecordTag<LibraryRenameIntent>) {
  using I = LibraryRenameIntent;
  using support::field;
  static const support::RecordTable<I> table("LibraryRenameIntent",
                                             {
                                                 field<&I::kind>("kind"),
                                                 field<&I::operation>("operation"),
                                                 field<&I::file>("file"),
                                                 field<&I::sidecars>("sidecars"),
                                             });
  return table;
}

fs::path library_rename_intents_path() {
  return library_journal().path();
}

support::Result<void, CommandError> begin_rename_intent(const LibraryRenameIntent& intent) {
  return library_journal().begin(intent);
}

void end_rename_intent(std::string_view kind, std::string_view operation_id) {
  // A rename and its rollback share an operation id, so the kind must match too, or ending one
  // could strike off the other.
  library_journal().end([&](const LibraryRenameIntent& intent) {
    return intent.kind == kind && intent.operation.id == operation_id;
  });
}

std::vector<std::string> settle_library_rename_intents() {
  return library_journal().settle(
      [](const LibraryRenameIntent& intent) -> const support::PlannedMove& { return intent.file; },
      finish,
      [](const LibraryRenameIntent& intent) {
        return intent.kind == kRenameIntent ? "启动时补全了中断的改名: "
                                            : "启动时补全了中断的改名回滚: ";
      },
      {.unreadable = "影库改名记录无法读取，未能补全中断的改名: ",
       .failed = "影库改名补全失败，下次启动再试: ",
       .unsaved = "影库改名记录无法更新: "});
}

}  // namespace zoz::library
