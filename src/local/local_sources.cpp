// The catalogue's sources and entries as the page changes them, and the
// local file checks. None of them touches media files or folders on disk.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "local/local_media.h"
#include "local/local_paths.h"
#include "support/clock.h"
#include "support/directory_listing.h"
#include "support/text.h"

namespace zoz::local {
namespace fs = std::filesystem;

namespace {

// Follows links, so a link to a folder counts as one; a path that cannot be examined answers
// false, the same as a plain file.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The common body of both removal commands.
CommandResult<LocalCatalog> remove_local_sources_from_store(const std::vector<std::string>& ids) {
  // An empty request is answered before any lock is taken or any store loaded.
  if (ids.empty()) return local_catalog();
  // The set drops repeated ids and gives both passes below the same quick lookup.
  const std::set<std::string, std::less<>> removed(ids.begin(), ids.end());
  {
    // The sources lock comes before the media lock, as in `remove_local_entry`; taking them in the
    // opposite order in one place could deadlock two threads. It is held until the block ends, so
    // it also covers the media update.
    auto sources_lock = lock_local_sources();
    auto sources = load_local_sources();
    if (!sources) return std::move(sources).error();
    const bool any = std::any_of(sources->begin(), sources->end(),
                                 [&](const LocalSource& s) { return removed.contains(s.id); });
    // When none of the ids is known, neither store is rewritten.
    if (!any) return local_catalog();
    std::erase_if(*sources, [&](const LocalSource& s) { return removed.contains(s.id); });
    if (auto saved = save_local_sources(std::move(*sources)); !saved) {
      return std::move(saved).error();
    }

    auto media_lock = lock_local_media();
    auto entries = load_local_media();
    if (!entries) return std::move(entries).error();
    // Entries are tied to a source only by `source_id`, so they have to be removed here by the
    // same ids.
    std::erase_if(*entries,
                  [&](const LocalMediaEntry& e) { return removed.contains(e.source_id); });
    if (auto saved = save_local_media(std::move(*entries)); !saved) {
      return std::move(saved).error();
    }
  }
  return local_catalog();
}

// ASCII letters folded, everything else compared as bytes.
bool sibling_less(const LocalMediaSibling& a, const LocalMediaSibling& b) {
  // "a.mp4" comes before "B.mp4", although 'B' is the smaller byte. Names that differ only in
  // case, such as "A.mp4" and "a.mp4", count as equal, and the caller's sort decides their order.
  return support::ascii_lowercase(a.file_name) < support::ascii_lowercase(b.file_name);
}

}  // namespace

const support::RecordTable<LocalMediaSibling>& record_table(support::RecordTag<LocalMediaSibling>) {
  using support::field;
  static const support::RecordTable<LocalMediaSibling> table(
      "LocalMediaSibling", {
                               field<&LocalMediaSibling::path>("path"),
                               field<&LocalMediaSibling::file_name>("fileName"),
                               field<&LocalMediaSibling::media_type>("mediaType"),
                           });
  return table;
}

// Registers a folder without scanning it. The checks run from existence to kind to name, so each
// failure gets its own message, and no lock is taken until the path has passed them all.
CommandResult<LocalCatalog> add_local_source(std::string path) {
  std::optional<fs::path> canonical = canonical_path(std::string(support::trim(path)));
  if (!canonical) {
    return flagged("local_source_missing", "本地目录不存在或当前账号没有访问权限", false);
  }
  if (!is_folder(*canonical)) {
    return flagged("local_source_not_directory", "请选择一个文件夹", false);
  }
  // A root whose path (its links resolved) is no UTF-8 has no text that
  // names it: stored with its bytes replaced it would name no folder.
  if (!support::is_valid_utf8(canonical->native())) {
    return flagged("local_source_path_invalid", kRootNotTextMessage, false);
  }
  const std::string root = path_text(*canonical);
  {
    auto sources_lock = lock_local_sources();
    auto sources = load_local_sources();
    if (!sources) return std::move(sources).error();
    const std::string id = local_source_id(root);
    // The id is derived from the canonical root, so adding the same folder again, even through a
    // link, finds the existing source and answers the unchanged catalogue instead of storing a
    // duplicate.
    if (find_local_source(*sources, id) != nullptr) return local_catalog();

    const std::string last = canonical->filename().native();
    LocalSource source;
    source.id = id;
    // The root "/" has an empty last component, so it gets the fallback name.
    source.name = !last.empty() && support::is_valid_utf8(last) ? last : "本地目录";
    source.root = root;
    source.added_at = support::unix_now_seconds();
    source.scan_state = "idle";
    sources->push_back(std::move(source));
    if (auto saved = save_local_sources(std::move(*sources)); !saved) {
      return std::move(saved).error();
    }
  }
  return local_catalog();
}

CommandResult<LocalCatalog> remove_local_source(std::string source_id) {
  return remove_local_sources_from_store({std::move(source_id)});
}

CommandResult<LocalCatalog> remove_local_sources(const std::vector<std::string>& source_ids) {
  return remove_local_sources_from_store(source_ids);
}

// Removes one entry and brings the item counts of the sources in line with what remains. Both
// locks are taken at the start, sources first.
CommandResult<LocalCatalog> remove_local_entry(std::string entry_id) {
  {
    auto sources_lock = lock_local_sources();
    auto media_lock = lock_local_media();
    auto entries = load_local_media();
    if (!entries) return std::move(entries).error();
    const auto removed =
        std::erase_if(*entries, [&](const LocalMediaEntry& entry) { return entry.id == entry_id; });
    // An unknown id is no error: the catalogue is answered and neither store is written.
    if (removed == 0) return local_catalog();
    // The entries are passed without a move because the counting below still reads them.
    if (auto saved = save_local_media(*entries); !saved) return std::move(saved).error();
    // The media store is finished with at this point; the counts come from the list in memory,
    // while the sources lock stays held for the second store.
    media_lock.unlock();

    auto sources = load_local_sources();
    if (!sources) return std::move(sources).error();
    // Every source is recounted from the list, not just lowered by one, so a count that had
    // drifted is corrected as well.
    for (LocalSource& source : *sources) {
      source.item_count = static_cast<std::uint64_t>(std::count_if(
          entries->begin(), entries->end(),
          [&](const LocalMediaEntry& entry) { return entry.source_id == source.id; }));
    }
    if (auto saved = save_local_sources(std::move(*sources)); !saved) {
      return std::move(saved).error();
    }
  }
  return local_catalog();
}

// Lists the media files in the folder of the given file, the file itself included when it
// qualifies. The path is resolved first, so for a link this is the folder of its target.
CommandResult<std::vector<LocalMediaSibling>> list_local_media_siblings(std::string path) {
  std::optional<fs::path> canonical = canonical_path(std::string(support::trim(path)));
  if (!canonical) {
    return flagged("local_media_unavailable", "选择的本地媒体已不存在或无法读取", false);
  }
  // Only a bare root such as "/" has no relative part, and it has no folder above it to list.
  if (!canonical->has_relative_path()) {
    return flagged("local_media_parent_missing", "无法读取本地媒体所在目录", false);
  }
  const fs::path parent = canonical->parent_path();
  const auto entries = support::list_directory(parent);
  if (!entries) {
    return flagged("local_media_directory_unavailable", "无法读取本地媒体所在目录", true);
  }
  std::vector<LocalMediaSibling> siblings;
  for (const support::DirectoryEntry& item : *entries) {
    const std::string& name = item.name;
    const fs::path item_path = parent / name;
    struct stat st {};
    // Links are followed: one to a file is kept under its own name, one to a folder or to nothing
    // is skipped.
    if (::stat(item_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // A name that is no UTF-8 is left out because the answer carries names and paths as text.
    if (!is_local_media_file(item_path) || !support::is_valid_utf8(name)) continue;
    siblings.push_back({path_text(item_path), name, local_media_type(item_path)});
  }
  // The stable sort keeps names that differ only in case in the order the listing gave them.
  std::stable_sort(siblings.begin(), siblings.end(), sibling_less);
  return siblings;
}

CommandResult<bool> is_local_playback_media_available(std::string path) {
  const std::string_view trimmed = support::trim(path);
  // A relative or empty path is answered with false, not with an error.
  if (!is_absolute_local_path(trimmed)) return false;
  return is_readable_media_file(std::string(trimmed));
}

}  // namespace zoz::local
