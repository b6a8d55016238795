/*
 * Tells by device and inode whether a planned rename took place, and reads and writes the text of
 * the journal that records such plans. identify_move takes the identity before the rename, and
 * move_finished later looks for it at the new path through holds_moved. The journal_detail
 * functions turn file failures into the store's own errors for the RenameJournal template.
 */
#include "support/rename_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "support/json_store.h"

namespace zoz::support {
namespace fs = std::filesystem;

const RecordTable<PlannedMove>& record_table(RecordTag<PlannedMove>) {
  using M = PlannedMove;
  static const RecordTable<M> table("PlannedMove", {
                                                       field<&M::from>("from"),
                                                       field<&M::to>("to"),
                                                       field<&M::device>("device"),
                                                       field<&M::inode>("inode"),
                                                   });
  return table;
}

bool identify_move(const std::string& from, const std::string& to, PlannedMove& out) {
  struct stat st {};
  // lstat does not follow a link, so a moved symlink is known by its own inode, not its target's.
  // On failure out keeps what it held.
  if (::lstat(from.c_str(), &st) != 0) return false;
  out = PlannedMove{from, to, static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool holds_moved(const std::string& path, const PlannedMove& move) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == move.device &&
         static_cast<std::uint64_t>(st.st_ino) == move.inode;
}

bool move_finished(const PlannedMove& move) {
  if (!holds_moved(move.to, move)) return false;
  if (holds_moved(move.from, move)) {
    struct stat st {};
    if (::lstat(move.from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      (void)::unlink(move.from.c_str());
  }
  return true;
}

namespace journal_detail {

CommandResult<std::optional<std::string>> read_text(const fs::path& path,
                                                    const JournalErrors& errors) {
  auto read = read_file_if_exists(path);
  if (!read) return errors.read_failed();
  return std::move(*read);
}

CommandResult<void> write_text(const fs::path& path, const std::string& text,
                               const JournalErrors& errors) {
  std::error_code ec;
  // save() passes an empty text once no intent is left. fs::remove sets no error for a file that
  // is already gone, so clearing an absent journal succeeds.
  if (text.empty()) {
    fs::remove(path, ec);
    if (ec) return errors.write_failed();
    return Ok{};
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) return errors.create_failed();
  if (!write_file_through_temp(path, text)) return errors.write_failed();
  return Ok{};
}

}  // namespace journal_detail
}  // namespace zoz::support
