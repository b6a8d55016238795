#include "library/rename_intents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "support/app_data_dir.h"
#include "support/json_store.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

using support::CommandError;
using support::CommandResult;

std::recursive_mutex intents_mutex;

CommandResult<std::vector<LibraryRenameIntent>> load_intents() {
  auto read = support::read_file_if_exists(library_rename_intents_path());
  if (!read) return library_storage_read_failed();
  std::vector<LibraryRenameIntent> intents;
  if (!*read) return intents;
  if (support::read_json_text(**read, intents)) return library_storage_invalid();
  return intents;
}

support::Result<void, CommandError> save_intents(const std::vector<LibraryRenameIntent>& intents) {
  const fs::path path = library_rename_intents_path();
  std::error_code ec;
  if (intents.empty()) {
    fs::remove(path, ec);
    if (ec) return library_storage_write_failed("影库数据保存失败");
    return support::Ok{};
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) return library_storage_write_failed("影库数据目录创建失败");
  JsonWriter out(true);
  write_record_list(out, intents);
  if (!support::write_file_through_temp(path, out.take())) {
    return library_storage_write_failed("影库数据保存失败");
  }
  return support::Ok{};
}

// Whether the file the move names is at `path` (the same device and inode).
bool holds_planned_file(const std::string& path, const LibraryPlannedMove& move) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == move.device &&
         static_cast<std::uint64_t>(st.st_ino) == move.inode;
}

// Whether the file went to its new place; a move cut off between the link
// and the unlink of a file system without a no-replace rename leaves the
// file under both names, and loses its old one here.
bool finished(const LibraryPlannedMove& move) {
  if (!holds_planned_file(move.to, move)) return false;
  if (holds_planned_file(move.from, move)) (void)::unlink(move.from.c_str());
  return true;
}

// The companions' moves made before the kill, and the others made now.
SidecarMoves finish_sidecars(const std::vector<LibraryPlannedMove>& planned) {
  SidecarMoves done;
  std::vector<LibrarySidecarMove> left;
  for (const LibraryPlannedMove& move : planned) {
    if (finished(move)) {
      done.moved.push_back(LibrarySidecarMove{move.from, move.to});
    } else if (holds_planned_file(move.from, move)) {
      left.push_back(LibrarySidecarMove{move.from, move.to});
    }
  }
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
  if (intent.kind == kRenameIntent) {
    if (auto recorded =
            record_entry_rename(op.entry_id, op.new_file_name, op.new_source_path, done.moved);
        !recorded) {
      return std::move(recorded).error();
    }
    op.sidecars = std::move(done.moved);
    return remember_library_rename_once(std::move(op));
  }
  if (auto recorded =
          record_entry_rename(op.entry_id, op.old_file_name, op.old_source_path, done.moved);
      !recorded) {
    return std::move(recorded).error();
  }
  return mark_library_rename_reverted(op.id);
}

}  // namespace

const support::RecordTable<LibraryPlannedMove>& record_table(
    support::RecordTag<LibraryPlannedMove>) {
  using M = LibraryPlannedMove;
  using support::field;
  static const support::RecordTable<M> table("LibraryPlannedMove", {
                                                                       field<&M::from>("from"),
                                                                       field<&M::to>("to"),
                                                                       field<&M::device>("device"),
                                                                       field<&M::inode>("inode"),
                                                                   });
  return table;
}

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
  return support::app_data_dir() / kRenameIntentsFile;
}

bool identify_move(const std::string& from, const std::string& to, LibraryPlannedMove& out) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  out = LibraryPlannedMove{from, to, static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

support::Result<void, CommandError> begin_rename_intent(const LibraryRenameIntent& intent) {
  std::lock_guard lock(intents_mutex);
  auto intents = load_intents();
  if (!intents) return std::move(intents).error();
  intents->push_back(intent);
  return save_intents(*intents);
}

void end_rename_intent(std::string_view kind, std::string_view operation_id) {
  std::lock_guard lock(intents_mutex);
  auto intents = load_intents();
  if (!intents) return;
  auto at = std::find_if(intents->begin(), intents->end(), [&](const LibraryRenameIntent& intent) {
    return intent.kind == kind && intent.operation.id == operation_id;
  });
  if (at == intents->end()) return;
  intents->erase(at);
  (void)save_intents(*intents);
}

std::vector<std::string> settle_library_rename_intents() {
  std::vector<std::string> lines;
  std::lock_guard lock(intents_mutex);
  auto intents = load_intents();
  if (!intents) {
    lines.push_back("影库改名记录无法读取，未能补全中断的改名: " + intents.error().message);
    return lines;
  }
  if (intents->empty()) return lines;
  std::vector<LibraryRenameIntent> left;
  for (const LibraryRenameIntent& intent : *intents) {
    // Still where it was (or gone): the rename never happened.
    if (!finished(intent.file)) continue;
    const std::string what = intent.file.from + " -> " + intent.file.to;
    if (auto done = finish(intent); !done) {
      lines.push_back("影库改名补全失败，下次启动再试: " + what + ": " + done.error().message);
      left.push_back(intent);
      continue;
    }
    lines.push_back(std::string(intent.kind == kRenameIntent ? "启动时补全了中断的改名: "
                                                             : "启动时补全了中断的改名回滚: ") +
                    what);
  }
  if (auto saved = save_intents(left); !saved) {
    lines.push_back("影库改名记录无法更新: " + saved.error().message);
  }
  return lines;
}

}  // namespace zoz::library
