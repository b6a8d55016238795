/*
 * Adds and removes library sources, removes single entries and stores the group order of the
 * library page. The changes to sources and entries follow one pattern: take the store locks, read
 * the current lists, change them, save them, and load a fresh snapshot as the answer once the
 * locks are released. Where both locks are needed, the entries' lock is taken before the sources'
 * lock; new code must keep that order, or two commands could wait for each other forever.
 */
#include "library/library_sources.h"

#include <sys/stat.h>

#include <unordered_set>

#include "library/local_walk.h"
#include "library/scan_checkpoint.h"
#include "library/scrape_summary.h"
#include "local/local_paths.h"
#include "support/clock.h"
#include "support/text.h"

namespace zoz::library {
namespace {

// Counted in bytes of UTF-8, not characters; a longer key is dropped whole, not cut.
constexpr std::size_t kMaxGroupKeyBytes = 2048;
constexpr std::size_t kMaxGroupKeys = 10000;

}  // namespace

// Adding a folder that is already a source changes nothing: the stored name stays, even if another
// one is given, and the answer is the current snapshot.
CommandResult<LibrarySnapshot> add_cloud_library_source(const std::optional<std::string>& parent_id,
                                                        std::string_view name) {
  std::optional<std::string> folder = parent_id;
  // A blank parent id means the root of the drive, the same as none.
  if (folder && support::trim(*folder).empty()) folder.reset();
  const std::string_view trimmed = support::trim(name);
  const std::string label = trimmed.empty() ? "QelLumo根目录" : std::string(trimmed);
  // The id is derived from the folder, which is what makes a second add find the first. Folder
  // "abc" gives "cloudqel:abc", no folder gives "cloudqel:root".
  const std::string id = folder ? "cloudqel:" + *folder : "cloudqel:root";
  {
    StoreLock lock = lock_library_sources();
    auto sources = load_library_sources();
    if (!sources) return std::move(sources).error();
    if (!find_source_position(*sources, id)) {
      LibrarySource source;
      source.id = id;
      source.name = label;
      source.source_type = kCloudSourceType;
      source.root = label;
      source.root_id = folder;
      source.added_at = support::unix_now_seconds();
      sources->push_back(std::move(source));
      if (auto saved = save_library_sources(*sources); !saved) return std::move(saved).error();
    }
  }
  return load_library_snapshot();
}

CommandResult<LibrarySnapshot> add_local_library_source(std::string_view path) {
  const std::string_view trimmed = support::trim(path);
  // An empty path and one that cannot be resolved end in the same error.
  auto resolved = local::canonical_path(std::filesystem::path(std::string(trimmed)));
  if (trimmed.empty() || !resolved) {
    return support::new_flagged_command_error("local_source_missing",
                                              "本地目录不存在或当前账号没有访问权限", false);
  }
  struct stat st {};
  // The links are already resolved, so lstat looks at the folder itself; a link put in its place
  // since then is refused.
  if (::lstat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return support::new_flagged_command_error("local_source_not_directory", "请选择一个文件夹",
                                              false);
  }
  // A root whose path (its links resolved) is no UTF-8 has no text that
  // names it: stored with its bytes replaced it would name no folder.
  if (!support::is_valid_utf8(resolved->native())) {
    return support::new_flagged_command_error("local_source_path_invalid",
                                              local::kRootNotTextMessage, false);
  }
  const std::string root = local::path_text(*resolved);
  // Built from the resolved path, so different spellings of a folder share one source:
  // "/media/films" and "/media/./films" both give "local:/media/films".
  const std::string id = "local:" + root;
  {
    StoreLock lock = lock_library_sources();
    auto sources = load_library_sources();
    if (!sources) return std::move(sources).error();
    if (!find_source_position(*sources, id)) {
      LibrarySource source;
      source.id = id;
      const std::string name = resolved->filename().native();
      // The root directory "/" has no file name and gets the general label instead.
      source.name = name.empty() || !support::is_valid_utf8(name) ? "本地目录" : name;
      source.source_type = kLocalSourceType;
      source.root = root;
      source.added_at = support::unix_now_seconds();
      sources->push_back(std::move(source));
      if (auto saved = save_library_sources(*sources); !saved) return std::move(saved).error();
    }
  }
  return load_library_snapshot();
}

// Removes the source and its entries under both locks. An unknown id removes no source and is not
// an error.
CommandResult<LibrarySnapshot> remove_library_source(std::string_view source_id) {
  {
    StoreLock entries_lock = lock_library_entries();
    StoreLock sources_lock = lock_library_sources();
    // Entries are read before sources because reading them may restore sources; the list read next
    // then includes those.
    auto entries = load_library_entries();
    auto sources = load_library_sources();
    if (!sources) return std::move(sources).error();
    std::erase_if(*sources, [&](const LibrarySource& source) { return source.id == source_id; });
    if (auto saved = save_library_sources(*sources); !saved) return std::move(saved).error();
    // A failed read of the entries is reported only here, after the shortened source list was
    // saved, so the source is gone even then.
    if (!entries) return std::move(entries).error();
    std::erase_if(*entries, [&](const LibraryEntry& entry) { return entry.source_id == source_id; });
    if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
  }
  // A cloud source with a checkpoint is one the queue worker resumes, so the checkpoint has to go
  // too. An error here comes after the removal was stored and does not undo it.
  if (auto cleared = clear_cloud_scan_checkpoint(source_id); !cleared) {
    return std::move(cleared).error();
  }
  return load_library_snapshot();
}

CommandResult<LibrarySnapshot> remove_library_entries(const std::vector<std::string>& entry_ids) {
  // As a set, repeated ids count once and each entry needs a single lookup. Ids that match no
  // entry are ignored.
  const std::unordered_set<std::string> ids(entry_ids.begin(), entry_ids.end());
  if (ids.empty()) {
    return support::new_flagged_command_error("library_entries_missing", "没有选择要移除的影集",
                                              false);
  }
  {
    StoreLock entries_lock = lock_library_entries();
    StoreLock sources_lock = lock_library_sources();
    auto entries = load_library_entries();
    if (!entries) return std::move(entries).error();
    std::erase_if(*entries, [&](const LibraryEntry& entry) { return ids.contains(entry.id); });
    // Entries are saved before the sources are read, so a later failure leaves the entries removed
    // and the source summaries not yet refreshed.
    if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
    auto sources = load_library_sources();
    if (!sources) return std::move(sources).error();
    // The ids may belong to several sources, so all summaries are worked out again from the
    // entries that remain.
    refresh_all_scrape_summaries(*sources, *entries);
    if (auto saved = save_library_sources(*sources); !saved) return std::move(saved).error();
  }
  return load_library_snapshot();
}

// Keeps the first appearance of each trimmed key in the given order: " a ", "a", "", "b" becomes
// "a", "b".
std::vector<std::string> clean_group_keys(const std::vector<std::string>& group_keys) {
  std::vector<std::string> kept;
  // The views point into group_keys, which does not change during the loop; views into kept could
  // dangle when that vector grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& key : group_keys) {
    // The limit counts kept keys, so blanks and repeats do not use it up; further keys are dropped
    // without an error.
    if (kept.size() >= kMaxGroupKeys) break;
    const std::string_view trimmed = support::trim(key);
    if (trimmed.empty() || trimmed.size() > kMaxGroupKeyBytes || seen.contains(trimmed)) continue;
    seen.insert(trimmed);
    kept.emplace_back(trimmed);
  }
  return kept;
}

// Answers with the cleaned list that was stored, which can be shorter than the one given.
CommandResult<std::vector<std::string>> save_library_group_order(
    const std::vector<std::string>& group_keys) {
  std::vector<std::string> kept = clean_group_keys(group_keys);
  if (auto saved = write_library_group_order(kept); !saved) return std::move(saved).error();
  return kept;
}

CommandResult<LibrarySnapshot> get_library_snapshot() { return load_library_snapshot(); }

}  // namespace zoz::library
