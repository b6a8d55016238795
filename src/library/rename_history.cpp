#include "library/rename_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "cloudqel/cloud_files.h"
#include "support/app_data_dir.h"
#include "support/clock.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

using support::CommandError;
using support::CommandResult;

std::recursive_mutex history_mutex;

CommandError flagged(std::string_view code, std::string_view message, bool retryable = false) {
  return support::new_flagged_command_error(code, message, retryable);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The cloud file id of an entry's source path.
std::string cloud_file_id(const std::string& source_path) {
  constexpr std::string_view kPrefix = "cloud://";
  return source_path.starts_with(kPrefix) ? source_path.substr(kPrefix.size()) : std::string();
}

}  // namespace

const support::RecordTable<LibraryRenameOperation>& record_table(
    support::RecordTag<LibraryRenameOperation>) {
  using R = LibraryRenameOperation;
  using support::field;
  static const support::RecordTable<R> table("LibraryRenameOperation",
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
                                             },
                                             {.duplicate_keys = support::DuplicateKeys::keep_last});
  return table;
}

fs::path library_rename_history_path() { return support::app_data_dir() / kRenameHistoryFile; }

std::string new_rename_operation_id(std::string_view entry_id, std::string_view old_name,
                                    std::string_view new_name) {
  support::SipHasher13 hasher;
  hasher.write_text(entry_id);
  hasher.write_text(old_name);
  hasher.write_text(new_name);
  const std::uint64_t now = support::unix_now_seconds();
  hasher.write_u64_le(now);
  return "rename:" + support::hex16(hasher.finish());
}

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
    history->erase(history->begin(), history->begin() + static_cast<std::ptrdiff_t>(history->size() - kMaxRenameRecords));
  }
  return save_library_rename_history(*history);
}

CommandResult<std::vector<LibraryRenameOperation>> list_library_rename_history(
    const std::optional<std::vector<std::string>>& entry_ids) {
  std::set<std::string> wanted;
  if (entry_ids) wanted.insert(entry_ids->begin(), entry_ids->end());
  auto history = load_library_rename_history();
  if (!history) return std::move(history).error();
  std::vector<LibraryRenameOperation> kept;
  for (LibraryRenameOperation& op : *history) {
    if (wanted.empty() || wanted.contains(op.entry_id)) kept.push_back(std::move(op));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return kept;
}

std::optional<std::size_t> find_entry_position(const std::vector<LibraryEntry>& entries,
                                               std::string_view id) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == id) return i;
  }
  return std::nullopt;
}

int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE here: a hard link fails on an existing target too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    const int error = errno;
    (void)::unlink(to.c_str());
    return error;
  }
  return errno;
}

CommandResult<LibrarySnapshot> rollback_library_rename(cloudqel::CloudState& cloud,
                                                       std::string_view operation_id) {
  auto history = load_library_rename_history();
  if (!history) return std::move(history).error();
  auto record = std::find_if(history->begin(), history->end(),
                             [&](const auto& op) { return op.id == operation_id; });
  if (record == history->end()) return flagged("library_rename_history_missing", "找不到改名记录");
  if (record->reverted_at) return flagged("library_rename_already_reverted", "该次改名已经回滚");
  const LibraryRenameOperation op = *record;

  LibraryEntry entry;
  {
    auto entries = load_library_entries();
    if (!entries) return std::move(entries).error();
    auto at = find_entry_position(*entries, op.entry_id);
    if (!at) return flagged("library_entry_missing", "影库中找不到对应文件，无法回滚");
    entry = (*entries)[*at];
  }
  if (entry.file_name != op.new_file_name) {
    return flagged("library_rename_state_changed", "文件名在本次改名后又发生了变化，请先刷新影库再处理");
  }
  std::string new_path = entry.source_path;
  if (op.source_type == "cloudqel") {
    if (auto renamed = cloudqel::rename_cloud_file(cloud, cloud_file_id(entry.source_path),
                                                   op.old_file_name, op.cloud_parent_id);
        !renamed) {
      return std::move(renamed).error();
    }
  } else {
    // The recorded old path must be a file path of this very name.
    const std::string& old_path = op.old_source_path;
    const bool sound = old_path.starts_with("/") && old_path.find('\0') == std::string::npos &&
                       !op.old_file_name.empty() && old_path.ends_with("/" + op.old_file_name);
    if (!sound) return flagged("library_file_rename_failed", "本地文件名回滚失败，请检查文件是否被占用", true);
    if (old_path != entry.source_path) {
      if (path_exists(old_path)) {
        return flagged("library_file_rename_conflict", "原文件名已经被其他文件占用，无法回滚");
      }
      if (const int error = rename_without_replacing(entry.source_path, old_path); error != 0) {
        if (error == EEXIST) {
          return flagged("library_file_rename_conflict", "原文件名已经被其他文件占用，无法回滚");
        }
        return flagged("library_file_rename_failed", "本地文件名回滚失败，请检查文件是否被占用", true);
      }
    }
    new_path = old_path;
  }
  {
    StoreLock lock = lock_library_entries();
    auto entries = load_library_entries();
    if (!entries) return std::move(entries).error();
    if (auto at = find_entry_position(*entries, op.entry_id)) {
      (*entries)[*at].file_name = op.old_file_name;
      (*entries)[*at].source_path = new_path;
      if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
    }
  }
  {
    std::lock_guard lock(history_mutex);
    auto current = load_library_rename_history();
    if (!current) return std::move(current).error();
    for (LibraryRenameOperation& stored : *current) {
      if (stored.id == op.id && !stored.reverted_at) {
        stored.reverted_at = support::unix_now_seconds();
        break;
      }
    }
    if (auto saved = save_library_rename_history(*current); !saved) return std::move(saved).error();
  }
  return load_library_snapshot();
}

}  // namespace zoz::library
