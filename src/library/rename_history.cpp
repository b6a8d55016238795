/*
 * Keeps a stored history of library file renames, moves a file's companions (subtitles, posters,
 * NFO) along with it, and undoes a recorded rename. A plan made from the old and new stems is
 * carried out by a move step that never replaces a file; what really moved is then used to correct
 * the paths in the library entry. Changes to the history load the whole list, alter it and write
 * it back under one mutex, while entries have a store lock of their own. A rollback first checks
 * the record against the entry, then renames on disk or in the cloud, then updates the entry, and
 * marks the record reverted last. A local move is bracketed by an intent begun before the first
 * rename and ended after the last write.
 */
#include "library/rename_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "cloudqel/cloud_files.h"
#include "library/entry_builder.h"
#include "library/release_name.h"
#include "library/rename_intents.h"
#include "library/sidecar_files.h"
#include "support/app_data_dir.h"
#include "support/clock.h"
#include "support/failure_text.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

using support::CommandError;
using support::CommandResult;

// Guards the history file within this process. It must be recursive: remember_library_rename_once
// holds it while calling remember_library_rename, which holds it while calling load and save, and
// these lock it again. A plain mutex would deadlock there.
std::recursive_mutex history_mutex;

// The cloud file id of an entry's source path.
std::string cloud_file_id(const std::string& source_path) {
  constexpr std::string_view kPrefix = "cloud://";
  return source_path.starts_with(kPrefix) ? source_path.substr(kPrefix.size()) : std::string();
}

// The folder of a local path text and its last component; none for a path
// that is not absolute or has no name.
std::optional<std::pair<std::string, std::string>> split_path(std::string_view path) {
  // A NUL inside the text would cut the path short once it is passed to the system as a C string,
  // so such a path is refused here.
  if (!path.starts_with("/") || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash + 1);
  // A path ending in "/" has an empty last component and is refused like "." and "..", since none
  // of them names a file.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // «/tv/a.mkv» gives «/tv» and «a.mkv». For «/a.mkv» the slash is at 0 and the text before it
  // would be empty, so the folder is given as "/".
  return std::pair{std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash)),
                   std::string(name)};
}

// A name without its last extension ("." first in the name is no
// extension's).
std::string_view name_stem(std::string_view name) {
  // «Show.S01E02.mkv» gives «Show.S01E02», while «.nfo» stays whole. The result is a view into the
  // argument, whose text must outlive it.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Turns the errno value returned by rename_without_replacing into the text shown for a companion
// left behind. Errors without a wording of their own carry the system's reason.
std::string kept_reason(int error) {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY:
      return "目标文件名已被占用";
    case EACCES:
    case EPERM:
      return "没有权限";
    case ENOENT:
      return "文件已不存在";
    default:
      return "无法移动：" + support::file_failure_reason(error);
  }
}

// The recorded companion moves of a rollback, checked: each one's old place
// beside the old file, its new one beside the file now.
bool sound_sidecar_moves(const LibraryRenameOperation& op, const std::string& current_path) {
  const auto old_file = split_path(op.old_source_path);
  const auto now_file = split_path(current_path);
  // With a main path that cannot be split there is no folder to compare with, so the record passes
  // only if it lists no companions.
  if (!old_file || !now_file) return op.sidecars.empty();
  for (const LibrarySidecarMove& move : op.sidecars) {
    const auto from = split_path(move.from);
    const auto to = split_path(move.to);
    // Directions are those of the original rename: `from` is the old place and `to` the present
    // one. For a file moved from «/a» to «/b», a companion must go from «/a» to «/b» as well; any
    // other folder rejects the whole record, so that a rollback cannot move files elsewhere.
    if (!from || !to || from->first != old_file->first || to->first != now_file->first)
      return false;
  }
  return true;
}

}  // namespace

// Uses lstat, so a symbolic link counts as present even when its target is gone: its name is taken
// all the same. Any lstat failure reads as absent.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

const support::RecordTable<LibrarySidecarMove>& record_table(
    support::RecordTag<LibrarySidecarMove>) {
  using M = LibrarySidecarMove;
  using support::field;
  // The table is built at the first call and shared from then on; the reference returned stays
  // valid until the program ends.
  static const support::RecordTable<M> table("LibrarySidecarMove",
                                             {field<&M::from>("from"), field<&M::to>("to")},
                                             {.duplicate_keys = support::DuplicateKeys::keep_last});
  return table;
}

const support::RecordTable<LibraryKeptSidecar>& record_table(
    support::RecordTag<LibraryKeptSidecar>) {
  using K = LibraryKeptSidecar;
  using support::field;
  static const support::RecordTable<K> table(
      "LibraryKeptSidecar", {field<&K::path>("path"), field<&K::reason>("reason")});
  return table;
}

const support::RecordTable<LibraryRenameAnswer>& record_table(
    support::RecordTag<LibraryRenameAnswer>) {
  using A = LibraryRenameAnswer;
  using S = LibrarySnapshot;
  using support::field;
  // The snapshot's fields are reached through two member pointers, so they stand at the top level
  // of the answer beside keptSidecars and not inside a nested object.
  static const support::RecordTable<A> table("LibraryRenameAnswer",
                                             {
                                                 field<&A::snapshot, &S::sources>("sources"),
                                                 field<&A::snapshot, &S::entries>("entries"),
                                                 field<&A::snapshot, &S::tmdb>("tmdb"),
                                                 field<&A::snapshot, &S::group_order>("groupOrder"),
                                                 field<&A::kept_sidecars>("keptSidecars"),
                                             });
  return table;
}

std::string library_rename_answer_json(const LibraryRenameAnswer& answer) {
  JsonWriter out(false);
  write_record(out, answer);
  return out.take();
}

// A companion that fails does not stop the others: it goes into `kept` under its present path with
// the reason. Only pairs in `moved` may be used to rewrite stored paths, as those files really are
// at their new place.
SidecarMoves move_sidecars(const std::vector<LibrarySidecarMove>& planned) {
  SidecarMoves done;
  for (const LibrarySidecarMove& move : planned) {
    if (const int error = rename_without_replacing(move.from, move.to); error != 0) {
      done.kept.push_back(LibraryKeptSidecar{move.from, kept_reason(error)});
    } else {
      done.moved.push_back(move);
    }
  }
  return done;
}

// Works out the new companion paths without touching the disk. For «/tv/Old.mkv» becoming
// «/tv/New.mkv», «/tv/Old.zh.srt» is planned as «/tv/New.zh.srt». Paths that cannot be split give
// an empty plan.
std::vector<LibrarySidecarMove> plan_sidecar_moves(const std::string& path,
                                                   const std::string& target) {
  const auto old_file = split_path(path);
  const auto new_file = split_path(target);
  if (!old_file || !new_file) return {};
  const std::string_view old_stem = name_stem(old_file->second);
  const std::string_view new_stem = name_stem(new_file->second);
  // With equal stems, as when only the extension changes, the companions already fit the new name.
  if (old_stem == new_stem || !support::is_valid_utf8(path)) return {};
  std::vector<LibrarySidecarMove> moves;
  for (const std::string& companion :
       find_companion_files(path, list_regular_files(media_folder(path)))) {
    const auto found = split_path(companion);
    // The size is checked first so that the comparison covers the whole stem. ASCII case is
    // ignored, so «old.zh.srt» still goes with «Old.mkv»; companions in another folder or with
    // another beginning stay where they are.
    if (!found || found->first != old_file->first || found->second.size() < old_stem.size() ||
        !support::ascii_iequals(std::string_view(found->second).substr(0, old_stem.size()),
                                old_stem)) {
      continue;
    }
    // Whatever follows the old stem is kept byte for byte, so language tags and extensions
    // survive. The cut fits because the matched prefix has the same number of bytes as the stem.
    std::string name = std::string(new_stem) + found->second.substr(old_stem.size());
    moves.push_back(LibrarySidecarMove{
        companion, new_file->first == "/" ? "/" + name : new_file->first + "/" + name});
  }
  return moves;
}

// Writes a finished rename into the library entry: name, path, numbers and the companion paths in
// its metadata. `moved` must hold the moves that succeeded. An unknown id is no error but an empty
// optional, and nothing is saved then.
CommandResult<std::optional<LibraryEntry>> record_entry_rename(
    std::string_view entry_id, const std::string& name, const std::string& path,
    const std::vector<LibrarySidecarMove>& moved) {
  // Replaces a value only when it equals a move's `from` exactly, and stops at the first match, so
  // one value is never carried through two moves. URLs and files that did not move stay as they
  // are.
  const auto moved_to = [&](std::optional<std::string>& value) {
    if (!value) return;
    for (const LibrarySidecarMove& move : moved) {
      if (*value == move.from) {
        value = move.to;
        return;
      }
    }
  };
  // Held from loading to saving, so that a change by another holder of this lock cannot fall
  // between the two and be overwritten.
  StoreLock lock = lock_library_entries();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  auto at = find_entry_position(*entries, entry_id);
  if (!at) return std::optional<LibraryEntry>();
  LibraryEntry& entry = (*entries)[*at];
  // Numbers the old name gave follow the new one; those of the episode's
  // own NFO (which differ from its name's) stay.
  const auto old_reading = library_season_episode(entry.file_name, entry.directory);
  // Must be worked out before the name is replaced below. An entry at season 1, episode 5 whose
  // old name says S01E05 is read anew; one at season 2, episode 3 with that same name keeps its
  // numbers. An entry without an episode is read anew too.
  const bool named = !entry.episode || (old_reading && entry.season == old_reading->first &&
                                        entry.episode == old_reading->second);
  entry.file_name = name;
  entry.source_path = path;
  if (named) read_entry_numbers(entry);
  LibraryMetadata& metadata = entry.metadata;
  for (std::string& subtitle : metadata.sidecar_subtitles) {
    // The helper takes an optional, so the text passes through one; it is never emptied there,
    // which makes the dereference valid.
    std::optional<std::string> value = subtitle;
    moved_to(value);
    subtitle = *value;
  }
  // New names can sort differently from the old ones, so the order is restored after the
  // replacement.
  std::sort(metadata.sidecar_subtitles.begin(), metadata.sidecar_subtitles.end());
  moved_to(metadata.sidecar_poster);
  moved_to(metadata.nfo_path);
  moved_to(entry.poster_url);
  moved_to(entry.backdrop_url);
  if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
  return std::optional<LibraryEntry>(entry);
}

// Lists the file names with their reasons, joined by "、"; a path that cannot be split is shown
// whole. No kept files give an empty text, so the result can be appended without a check.
std::string kept_sidecars_note(const std::vector<LibraryKeptSidecar>& kept) {
  if (kept.empty()) return {};
  std::string note = "；以下附属文件未随之改名：";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) note += "、";
    const auto split = split_path(kept[i].path);
    note += (split ? split->second : kept[i].path) + "（" + kept[i].reason + "）";
  }
  return note;
}

const support::RecordTable<LibraryRenameOperation>& record_table(
    support::RecordTag<LibraryRenameOperation>) {
  using R = LibraryRenameOperation;
  using support::field;
  static const support::RecordTable<R> table(
      "LibraryRenameOperation",
      {
          field<&R::id>("id"),
          field<&R::entry_id>("entryId"),
          field<&R::source_id>("sourceId"),
          field<&R::source_type>("sourceType"),
          field<&R::old_file_name>("oldFileName"),
          field<&R::new_file_name>("newFileName"),
          field<&R::old_source_path>("oldSourcePath"),
          field<&R::new_source_path>("newSourcePath"),
          field<&R::cloud_parent_id>("cloudParentId"),
          field<&R::created_at>("createdAt"),
          field<&R::reverted_at>("revertedAt"),
          field<&R::sidecars>("sidecars", support::Presence::may_be_absent),
      },
      {.duplicate_keys = support::DuplicateKeys::keep_last});
  return table;
}

fs::path library_rename_history_path() { return support::app_data_dir() / kRenameHistoryFile; }

// Makes a new id at each call, even for equal arguments, so it cannot be used to find an earlier
// operation again: keep the id with the record.
std::string new_rename_operation_id(std::string_view entry_id, std::string_view old_name,
                                    std::string_view new_name) {
  support::SipHasher13 hasher;
  hasher.write_text(entry_id);
  hasher.write_text(old_name);
  hasher.write_text(new_name);
  const std::uint64_t now = support::unix_now_seconds();
  hasher.write_u64_le(now);
  // The same rename made again within a second (renamed, rolled back and
  // renamed again) is another operation: the wall clock's nanoseconds and
  // this process's count of operations keep the ids apart.
  static std::atomic<std::uint64_t> made{0};
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  hasher.write_u64_le(static_cast<std::uint64_t>(nanoseconds.count()));
  // Relaxed order is enough, since only the distinctness of the counts matters and no other data
  // depends on them.
  hasher.write_u64_le(made.fetch_add(1, std::memory_order_relaxed));
  return "rename:" + support::hex16(hasher.finish());
}

// A missing file is an empty history, but one that cannot be read or parsed is an error. Callers
// that add or mark return on that error before saving, so a damaged history is not replaced by a
// nearly empty one.
CommandResult<std::vector<LibraryRenameOperation>> load_library_rename_history() {
  std::lock_guard lock(history_mutex);
  auto read = support::read_file_if_exists(library_rename_history_path());
  if (!read) return flagged("library_storage_read_failed", "影库数据读取失败", true);
  std::vector<LibraryRenameOperation> history;
  if (!*read) return history;
  if (support::read_json_text(**read, history)) {
    return flagged("library_storage_invalid", "影库数据格式无法识别", true);
  }
  return history;
}

// Replaces the whole stored list, so the caller must pass all records and not a filtered selection
// such as list_library_rename_history may return.
support::Result<void, CommandError> save_library_rename_history(
    const std::vector<LibraryRenameOperation>& history) {
  std::lock_guard lock(history_mutex);
  const fs::path path = library_rename_history_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return flagged("library_storage_write_failed", "影库数据目录创建失败", true);
  JsonWriter out(true);
  write_record_list(out, history);
  if (!support::write_file_through_temp(path, out.take())) {
    return flagged("library_storage_write_failed", "影库数据保存失败", true);
  }
  return support::Ok{};
}

support::Result<void, CommandError> remember_library_rename(LibraryRenameOperation operation) {
  std::lock_guard lock(history_mutex);
  auto history = load_library_rename_history();
  if (!history) return std::move(history).error();
  history->push_back(std::move(operation));
  if (history->size() > kMaxRenameRecords) {
    // New records are appended, so the oldest stand at the front and are dropped first. One record
    // over the limit removes one; a longer stored list is cut down to the limit in one go.
    history->erase(history->begin(), history->begin() + static_cast<std::ptrdiff_t>(history->size() - kMaxRenameRecords));
  }
  return save_library_rename_history(*history);
}

// Adds the operation unless its id is stored already, which makes a repeated call harmless. The
// lock spans the check and the addition, so two threads cannot both find the id missing.
support::Result<void, CommandError> remember_library_rename_once(LibraryRenameOperation operation) {
  std::lock_guard lock(history_mutex);
  auto history = load_library_rename_history();
  if (!history) return std::move(history).error();
  for (const LibraryRenameOperation& stored : *history) {
    if (stored.id == operation.id) return support::Ok{};
  }
  return remember_library_rename(std::move(operation));
}

support::Result<void, CommandError> mark_library_rename_reverted(std::string_view id) {
  std::lock_guard lock(history_mutex);
  auto current = load_library_rename_history();
  if (!current) return std::move(current).error();
  for (LibraryRenameOperation& stored : *current) {
    // Records already reverted are passed over: a second call keeps the first time, and where two
    // records share an id the one still open is marked. Finding none to mark counts as success.
    if (stored.id != id || stored.reverted_at) continue;
    stored.reverted_at = support::unix_now_seconds();
    return save_library_rename_history(*current);
  }
  return support::Ok{};
}

CommandResult<std::vector<LibraryRenameOperation>> list_library_rename_history(
    const std::optional<std::vector<std::string>>& entry_ids) {
  std::set<std::string> wanted;
  if (entry_ids) wanted.insert(entry_ids->begin(), entry_ids->end());
  auto history = load_library_rename_history();
  if (!history) return std::move(history).error();
  std::vector<LibraryRenameOperation> kept;
  for (LibraryRenameOperation& op : *history) {
    // No list and an empty list both mean the whole history, not an empty result. The records are
    // moved out of a loaded copy, so the stored list is unaffected.
    if (wanted.empty() || wanted.contains(op.entry_id)) kept.push_back(std::move(op));
  }
  // Newest first. Times are whole seconds, and records of the same second keep their stored order:
  // stored times 100, 200, 200 come out as the second, the third and then the first record.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return kept;
}

// The position holds only for this vector, and only until elements are inserted, removed or
// reordered.
std::optional<std::size_t> find_entry_position(const std::vector<LibraryEntry>& entries,
                                               std::string_view id) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == id) return i;
  }
  return std::nullopt;
}

// Returns 0 on success and an errno value otherwise; EEXIST means the target name is taken. The
// kernel checks and renames in one step, which a separate path_exists call could not guarantee.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL can mean that the file system does not support the flag and ENOSYS that the kernel
  // lacks the call; only these lead to the fallback. Other errors, such as EEXIST, are final.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE here: a hard link fails on an existing target too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    // Saved before the new link is taken away again, because that second unlink may change errno.
    // Removing the link leaves the file under its old name alone.
    const int error = errno;
    (void)::unlink(to.c_str());
    return error;
  }
  return errno;
}

CommandResult<LibrarySnapshot> rollback_library_rename(cloudqel::CloudState& cloud,
                                                       std::string_view operation_id,
                                                       std::vector<LibraryKeptSidecar>* kept) {
  auto history = load_library_rename_history();
  if (!history) return std::move(history).error();
  // Histories written before the ids were kept apart may name two
  // operations alike: the one not yet rolled back is the one meant.
  auto record = std::find_if(history->begin(), history->end(), [&](const auto& op) {
    return op.id == operation_id && !op.reverted_at;
  });
  if (record == history->end()) {
    record = std::find_if(history->begin(), history->end(),
                          [&](const auto& op) { return op.id == operation_id; });
  }
  if (record == history->end()) return flagged("library_rename_history_missing", "找不到改名记录");
  if (record->reverted_at) return flagged("library_rename_already_reverted", "该次改名已经回滚");
  // A copy, so the steps below do not depend on the history vector or the iterator.
  const LibraryRenameOperation op = *record;

  LibraryEntry entry;
  {
    auto entries = load_library_entries();
    if (!entries) return std::move(entries).error();
    auto at = find_entry_position(*entries, op.entry_id);
    if (!at) return flagged("library_entry_missing", "影库中找不到对应文件，无法回滚");
    entry = (*entries)[*at];
  }
  // Only the latest state can be undone. After A to B and then B to C, rolling back the first is
  // refused because the entry is named C; once the second is rolled back the name is B again and
  // the first can follow.
  if (entry.file_name != op.new_file_name) {
    return flagged("library_rename_state_changed", "文件名在本次改名后又发生了变化，请先刷新影库再处理");
  }
  // The cloud branch leaves this path and the empty companion list as they are: its path carries a
  // file id, not the name, so only the entry's file name changes.
  std::string new_path = entry.source_path;
  std::vector<LibrarySidecarMove> moved_back;
  bool intent = false;
  if (op.source_type == "cloudqel") {
    if (auto renamed = cloudqel::rename_cloud_file(cloud, cloud_file_id(entry.source_path),
                                                   op.old_file_name, op.cloud_parent_id);
        !renamed) {
      return std::move(renamed).error();
    }
  } else {
    auto failed = [](int error) {
      return flagged("library_file_rename_failed",
                     "本地文件名回滚失败：" + support::file_failure_reason(error), true);
    };
    const CommandError occupied =
        flagged("library_file_rename_conflict", "原文件名已经被其他文件占用，无法回滚");
    // The recorded old path must be a file path of this very name, and each
    // companion must go back beside it from beside the file.
    const std::string& old_path = op.old_source_path;
    // The slash before the name matters: for «A.mkv», «/tv/A.mkv» passes but «/tv/BA.mkv» does
    // not. All of this is checked before anything on disk is touched.
    const bool sound = old_path.starts_with("/") && old_path.find('\0') == std::string::npos &&
                       !op.old_file_name.empty() && old_path.ends_with("/" + op.old_file_name) &&
                       sound_sidecar_moves(op, entry.source_path);
    if (!sound) {
      return flagged("library_file_rename_failed", "本地文件名回滚失败：改名记录中的路径无效",
                     true);
    }
    // When the file is already at its old path there is nothing to move, and only the entry and
    // the history are updated.
    if (old_path != entry.source_path) {
      // Gives the clear conflict answer before an intent is written. A file that appears after
      // this check is still caught by the rename itself, which reports EEXIST.
      if (path_exists(old_path)) return occupied;
      LibraryRenameIntent planned;
      planned.kind = std::string(kRollbackIntent);
      planned.operation = op;
      if (!support::identify_move(entry.source_path, old_path, planned.file)) return failed(errno);
      std::vector<LibrarySidecarMove> back;
      for (const LibrarySidecarMove& move : op.sidecars) {
        support::PlannedMove one;
        if (!support::identify_move(move.to, move.from, one)) continue;  // gone since: nothing to bring back
        planned.sidecars.push_back(one);
        // The recorded move is turned round: its `to` is where the companion is now, its `from`
        // where it returns.
        back.push_back(LibrarySidecarMove{move.to, move.from});
      }
      // Begun before the first rename, with the file and the companions to be moved; if it cannot
      // be begun, no file has moved yet.
      if (auto begun = begin_rename_intent(planned); !begun) return std::move(begun).error();
      intent = true;
      if (const int error = rename_without_replacing(entry.source_path, old_path); error != 0) {
        // The main file did not move and no companion has been tried, so the intent has nothing
        // left to cover.
        end_rename_intent(kRollbackIntent, op.id);
        return error == EEXIST ? occupied : failed(error);
      }
      // Companions follow only after the main file is back. One that cannot move does not fail the
      // rollback; it is reported through `kept` when the caller passed a list.
      SidecarMoves done = move_sidecars(back);
      moved_back = std::move(done.moved);
      if (kept != nullptr) kept->insert(kept->end(), done.kept.begin(), done.kept.end());
    }
    new_path = old_path;
  }
  // Only companions that did move back are passed on, so the entry keeps the present path of those
  // left behind.
  if (auto recorded = record_entry_rename(op.entry_id, op.old_file_name, new_path, moved_back);
      !recorded) {
    return std::move(recorded).error();
  }
  if (auto marked = mark_library_rename_reverted(op.id); !marked) return std::move(marked).error();
  // Ended only once both the entry and the history are saved; the error returns just above leave
  // the intent in place.
  if (intent) end_rename_intent(kRollbackIntent, op.id);
  return load_library_snapshot();
}

}  // namespace zoz::library
