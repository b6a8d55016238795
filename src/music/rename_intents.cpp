#include "music/rename_intents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "music/renames.h"
#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/json_text.h"

namespace zoz::music {
namespace fs = std::filesystem;
namespace {

std::mutex intents_mutex;

CommandResult<std::vector<MusicRenameIntent>> load_intents() {
  auto read = support::read_file_if_exists(music_rename_intents_path());
  if (!read) return music_storage_read_failed();
  std::vector<MusicRenameIntent> intents;
  if (!*read) return intents;
  if (support::read_json_text(**read, intents)) return music_storage_invalid();
  return intents;
}

CommandResult<void> save_intents(const std::vector<MusicRenameIntent>& intents) {
  const fs::path path = music_rename_intents_path();
  std::error_code ec;
  if (intents.empty()) {
    fs::remove(path, ec);
    if (ec) return music_storage_write_failed();
    return {};
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) return music_storage_create_failed();
  support::JsonWriter out(support::JsonWriter::Form::indented);
  support::print_json(out, intents);
  if (!support::write_file_through_temp(path, out.take())) return music_storage_write_failed();
  return {};
}

// Whether the file or folder went to its new place; a move cut off between
// the link and the unlink of a file system without a no-replace rename
// leaves a file under both names, and loses its old one here.
bool finished(const MusicPlannedMove& move) {
  if (!holds_moved(move.to, move)) return false;
  if (holds_moved(move.from, move)) {
    struct stat st {};
    if (::lstat(move.from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      (void)::unlink(move.from.c_str());
  }
  return true;
}

}  // namespace

const support::RecordTable<MusicPlannedMove>& record_table(support::RecordTag<MusicPlannedMove>) {
  using M = MusicPlannedMove;
  using support::field;
  static const support::RecordTable<M> table("MusicPlannedMove", {
                                                                     field<&M::from>("from"),
                                                                     field<&M::to>("to"),
                                                                     field<&M::device>("device"),
                                                                     field<&M::inode>("inode"),
                                                                 });
  return table;
}

const support::RecordTable<MusicRenameIntent>& record_table(support::RecordTag<MusicRenameIntent>) {
  using I = MusicRenameIntent;
  using support::field;
  static const support::RecordTable<I> table("MusicRenameIntent",
                                             {
                                                 field<&I::kind>("kind"),
                                                 field<&I::move>("move"),
                                                 field<&I::name>("name"),
                                                 field<&I::file_id>("fileId"),
                                                 field<&I::file_ids>("fileIds"),
                                                 field<&I::old_album_id>("oldAlbumId"),
                                                 field<&I::given_album_id>("givenAlbumId"),
                                                 field<&I::sidecars>("sidecars"),
                                             });
  return table;
}

fs::path music_rename_intents_path() {
  return support::app_data_dir() / kRenameIntentsFile;
}

bool identify_music_move(const std::string& from, const std::string& to, MusicPlannedMove& out) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  out = MusicPlannedMove{from, to, static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool holds_moved(const std::string& path, const MusicPlannedMove& move) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == move.device &&
         static_cast<std::uint64_t>(st.st_ino) == move.inode;
}

CommandResult<void> begin_music_rename_intent(const MusicRenameIntent& intent) {
  std::lock_guard lock(intents_mutex);
  auto intents = load_intents();
  if (!intents) return intents.error();
  intents->push_back(intent);
  return save_intents(*intents);
}

void end_music_rename_intent(const MusicRenameIntent& intent) {
  std::lock_guard lock(intents_mutex);
  auto intents = load_intents();
  if (!intents) return;
  auto at = std::find(intents->begin(), intents->end(), intent);
  if (at == intents->end()) return;
  intents->erase(at);
  (void)save_intents(*intents);
}

std::vector<std::string> settle_music_rename_intents() {
  std::vector<std::string> lines;
  std::lock_guard lock(intents_mutex);
  auto intents = load_intents();
  if (!intents) {
    lines.push_back("乐库改名记录无法读取，未能补全中断的改名: " + intents.error().message);
    return lines;
  }
  if (intents->empty()) return lines;
  std::vector<MusicRenameIntent> left;
  for (const MusicRenameIntent& intent : *intents) {
    // Still where it was (or gone): the rename never happened.
    if (!finished(intent.move)) continue;
    const std::string what = intent.move.from + " -> " + intent.move.to;
    CommandResult<void> done = {};
    if (intent.kind == kTrackIntent) {
      if (auto applied = apply_track_rename(intent); !applied) done = applied.error();
    } else if (intent.kind == kAlbumIntent) {
      if (auto applied = apply_album_rename(intent); !applied) done = applied.error();
    }
    if (!done) {
      lines.push_back("乐库改名补全失败，下次启动再试: " + what + ": " + done.error().message);
      left.push_back(intent);
      continue;
    }
    lines.push_back("启动时补全了中断的乐库改名: " + what);
  }
  if (auto saved = save_intents(left); !saved) {
    lines.push_back("乐库改名记录无法更新: " + saved.error().message);
  }
  return lines;
}

}  // namespace zoz::music
