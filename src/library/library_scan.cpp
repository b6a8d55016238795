/*
 * Finds the media of library sources, in local folders or the cloud drive, and merges it into the
 * stored entries and source states. A scan has two phases: find_source_media gathers the finds
 * without a store lock, then a callback of update_library_stores replaces the source's entries.
 * Sources may be removed or entries changed in between, so the callback looks the source up again
 * and judges the finds by what is stored then. A cloud source's checkpoint is cleared after its
 * finds are stored, or when the source is gone, so a scan that stopped earlier can be resumed.
 */
#include "library/library_scan.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "cloudqel/cloud_state.h"
#include "library/entry_builder.h"
#include "library/local_walk.h"
#include "library/scan_checkpoint.h"
#include "library/scan_progress.h"
#include "library/scrape_summary.h"
#include "local/local_paths.h"
#include "support/clock.h"
#include "support/source_root.h"
#include "support/task_runtime.h"

namespace zoz::library {
namespace {

using support::CommandResult;

// One code for a source that is unknown, one removed during its scan and a library without
// sources; the message tells them apart.
CommandError source_missing(std::string_view message, bool retryable = false) {
  return support::new_flagged_command_error("library_source_missing", message, retryable);
}

std::string paused_message(std::string_view message) {
  return "续扫暂停：" + std::string(message) + "。下次启动或重试时会从断点继续";
}

// What finding a source's media gave: its entries, the first of each id
// kept, what a local walk passed over, and for a local source what its
// root was like (a root that could not be listed is not walked).
struct SourceMedia {
  std::vector<LibraryEntry> found;
  // Filled by a local walk only; for a cloud source it stays empty, and so none of its old entries
  // are spared on its account.
  LocalWalkSkips skips;
  // Unset for a cloud source, which is how unavailable_message knows that there is no root to
  // judge.
  std::optional<support::RootProbe> root;
};

CommandResult<SourceMedia> find_source_media(const LibraryScanEnv& env, const LibrarySource& source,
                                             platform::AppHandle* app) {
  SourceMedia media;
  std::vector<LibraryEntry> found;
  if (source.source_type == kLocalSourceType) {
    media.root = support::probe_source_root(source.root);
    // A root that cannot be listed is returned as a result with no finds, not as an error: the
    // caller weighs it against the stored entries and keeps them.
    if (media.root->reach != support::RootReach::listed) return media;
    auto files = collect_local_library_files(source.root, &media.skips);
    if (!files) return std::move(files).error();
    found.reserve(files->size());
    for (const LocalMediaFile& file : *files) found.push_back(local_entry_from_found_file(source, file));
  } else {
    // Cloud trouble comes back as an error instead, and the stored entries are then left alone as
    // well.
    auto listed = scan_cloud_library_folder(source, env.cloud, app);
    if (!listed) return std::move(listed).error();
    found.reserve(listed->size());
    for (const CloudMedia& file : *listed) found.push_back(cloud_entry_from_media(source, file));
  }
  std::unordered_set<std::string> ids;
  media.found.reserve(found.size());
  for (LibraryEntry& entry : found) {
    // The set takes a copy of the id before the entry is moved away. Ids a, b, a leave the first a
    // and b; a repeated id would otherwise be stored twice.
    if (ids.insert(entry.id).second) media.found.push_back(std::move(entry));
  }
  return media;
}

// Why the source's root is unavailable and what stays, judged against the
// entries stored now; none when the scan's finds may replace them.
std::optional<std::string> unavailable_message(const LibrarySource& source,
                                               const SourceMedia& media,
                                               const std::vector<LibraryEntry>& entries) {
  if (!media.root) return std::nullopt;
  // The views point into `media.found`, so this has to run before the finds are moved into the
  // store.
  std::unordered_set<std::string_view> found;
  for (const LibraryEntry& entry : media.found) found.insert(entry.source_path);
  std::size_t kept = 0;
  bool any_found = false;
  for (const LibraryEntry& entry : entries) {
    if (entry.source_id != source.id) continue;
    ++kept;
    // Counts the source's stored entries and notes whether at least one turned up again at its
    // path. With /m/a and /m/b stored and /m/b and /m/c found, `kept` is 2 and `any_found` is
    // true.
    any_found = any_found || found.contains(entry.source_path);
  }
  // The stored device is the one noted by the last scan whose finds were accepted, so it can be
  // compared with the root as it is now.
  if (!support::root_unavailable(*media.root, source.root_device, kept, any_found)) {
    return std::nullopt;
  }
  std::string text(support::unavailable_root_reason(media.root->reach));
  if (kept > 0) text += "，已保留 " + std::to_string(kept) + " 个条目";
  return text;
}

// Marked retryable, unlike a missing source, because a root that is away can come back.
CommandError source_unavailable(const std::string& message) {
  return support::new_flagged_command_error("library_source_unavailable", message, true);
}

// What a rebuilt store tells: the name the damaged file was given.
std::string rebuilt_note(const std::string& aside) {
  return "影库数据文件已损坏，已移至 " + aside + " 并重新建立";
}

// The other sources after their entries went with a damaged store: none
// is scanned now (one being scanned is left to its scan), each asks for a
// scan, and their summaries count what is left.
void mark_rebuilt_sources(std::vector<LibrarySource>& sources, std::string_view scanned,
                          const std::vector<LibraryEntry>& entries) {
  for (LibrarySource& other : sources) {
    // An unset state is not equal to "running", so a source that was never scanned is marked as
    // well.
    if (other.id == scanned || other.scan_state == std::optional<std::string>("running")) continue;
    other.scan_state.reset();
    other.scan_error = "影库数据已重建，请重新扫描此文件源";
    refresh_source_scrape_summary(other, entries);
  }
}

// Two notes of a source as one text.
std::optional<std::string> joined(std::optional<std::string> first,
                                  const std::optional<std::string>& second) {
  // A single note comes back unchanged and two absent ones give none, so the separator appears
  // only between two texts: "a" and "b" give "a；b".
  if (!second) return first;
  if (!first) return second;
  return *first + "；" + *second;
}

// Where the first stored entry of an id, or of a source and path, lies.
class StoredIndex {
 public:
  explicit StoredIndex(const std::vector<LibraryEntry>& stored) : stored_(stored) {
    for (std::size_t i = 0; i < stored.size(); ++i) {
      // try_emplace leaves a key that is already there alone, so among duplicates the first
      // position is the one kept.
      by_id_.try_emplace(stored[i].id, i);
      by_path_.try_emplace(path_key(stored[i]), i);
    }
  }

  // The stored entry that is the same file as `found`.
  std::optional<LibraryEntry> same_file(const LibraryEntry& found) const {
    // The id and the path can lead to two different stored entries; the earlier one wins. With the
    // id at position 7 and the path at 3, entry 3 is taken. Matching by path lets a file whose id
    // differs from the stored one continue its entry.
    auto at = by_id_.find(found.id);
    auto by_path = by_path_.find(path_key(found));
    std::optional<std::size_t> first;
    if (at != by_id_.end()) first = at->second;
    if (by_path != by_path_.end() && (!first || by_path->second < *first)) first = by_path->second;
    if (!first) return std::nullopt;
    // A copy is returned, so the caller can merge it without touching the stored list.
    return stored_[*first];
  }

 private:
  static std::string path_key(const LibraryEntry& entry) {
    // The NUL keeps the two parts apart: without it, source "ab" with path "c" and source "a" with
    // path "bc" would share one key. A path cannot contain that byte.
    std::string key = entry.source_id;
    key.push_back('\0');
    key.append(entry.source_path);
    return key;
  }

  // A reference, not a copy: the vector must outlive the index, and its entries must not move
  // while the index is used, as the maps hold positions.
  const std::vector<LibraryEntry>& stored_;
  std::unordered_map<std::string, std::size_t> by_id_;
  std::unordered_map<std::string, std::size_t> by_path_;
};

// The found entries merged with the stored ones they continue.
std::vector<LibraryEntry> merged_entries(const StoredIndex& index, std::vector<LibraryEntry> found) {
  std::vector<LibraryEntry> merged;
  merged.reserve(found.size());
  for (LibraryEntry& entry : found) {
    // The look-up comes before the move, which may leave `entry` without its id and path. A file
    // not seen before is merged with no stored entry, so each find gives exactly one entry.
    auto stored = index.same_file(entry);
    merged.push_back(merge_scanned_entry(stored, std::move(entry)));
  }
  return merged;
}

// A path below one of the folders (path texts).
bool below_any(std::string_view path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    // The match has to end at a folder boundary: "/m/a" covers "/m/a/x.mkv" but neither
    // "/m/ab/x.mkv" nor "/m/a" itself. A folder text that already ends in a slash, such as "/",
    // needs no further one.
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder.ends_with('/') || path[folder.size()] == '/');
  });
}

// Drops the source's entries, but those below a folder the scan could not
// read: that folder's videos have not gone, and their matches stay.
void drop_source_entries(std::vector<LibraryEntry>& entries, std::string_view source_id,
                         const LocalWalkSkips& skips) {
  // Must run after the finds were merged, or against an index over another copy of the entries,
  // since merging needs the stored entries dropped here.
  std::erase_if(entries, [&](const LibraryEntry& entry) {
    return entry.source_id == source_id && !below_any(entry.source_path, skips.unreadable);
  });
}

// What a scan that found its media tells of what it passed over: none when
// nothing was.
std::optional<std::string> skipped_note(const LocalWalkSkips& skips) {
  // None, not an empty text, so that joined() adds no separator and a source with nothing passed
  // over ends without a scan_error of its own.
  if (skips.empty()) return std::nullopt;
  std::string text = "已跳过";
  if (!skips.unreadable.empty()) {
    text += " " + std::to_string(skips.unreadable.size()) + " 个无法读取的目录";
  }
  if (!skips.refused.empty()) {
    if (!skips.unreadable.empty()) text += "和";
    text += " " + std::to_string(skips.refused.size()) + " 个名称不是 UTF-8 的目录或视频";
  }
  text += "：";
  std::size_t shown = 0;
  // `shown` runs on across both lists, so at most three paths are named, unreadable folders first.
  // The break leaves only the inner loop; the second list then stops at its first path.
  for (const auto* list : {&skips.unreadable, &skips.refused}) {
    for (const std::string& path : *list) {
      if (shown == 3) break;
      text += (shown++ == 0 ? "" : "、") + path;
    }
  }
  // With two unreadable folders and two refused names, three of the four are listed and the text
  // ends in " 等".
  if (skips.unreadable.size() + skips.refused.size() > shown) text += " 等";
  return text;
}

// The closing event of a scan. Its name comes from the copy taken when the scan began, and fields
// not set here keep their defaults.
LibraryScanProgress final_event(const LibrarySource& source, std::string state,
                                std::uint64_t found, std::optional<std::string> message) {
  LibraryScanProgress event;
  event.source_id = source.id;
  event.source_name = source.name;
  event.state = std::move(state);
  event.media_found = found;
  event.message = std::move(message);
  return event;
}

}  // namespace

// The result borrows: it holds the address of the cloud state's mutex, a lister made from that
// state and the bare `app` pointer, so both must outlive it and its copies.
LibraryScanEnv library_scan_env(const LibraryJobs& jobs, cloudqel::CloudState& cloud,
                                platform::AppHandle* app) {
  LibraryScanEnv env;
  env.running = jobs.scans;
  env.cloud.lock = &cloud.cloud_scan_mutex;
  env.cloud.list_folder = cloud_drive_lister(cloud);
  env.app = app;
  return env;
}

LibraryScanGuard::~LibraryScanGuard() {
  // A guard whose set has been moved into another guard has nothing to release.
  if (!set_) return;
  // Without this the source would stay in the set and later scans of it would be refused as busy.
  if (auto held = set_->lock()) (*held)->erase(source_id_);
}

CommandResult<LibraryScanGuard> begin_library_scan(std::shared_ptr<RunningScans> set,
                                                   std::string_view source_id) {
  {
    auto held = set->lock();
    if (!held) {
      return support::new_flagged_command_error("library_scan_state_unavailable",
                                                "影库扫描状态暂时不可用，请稍后重试", true);
    }
    // Testing and claiming are one insertion under the lock, so two callers cannot both start a
    // scan of the same source.
    if (!(*held)->insert(std::string(source_id)).second) {
      return support::new_flagged_command_error("library_scan_busy",
                                                "该文件源正在扫描，将继续使用当前扫描任务", true);
    }
  }
  // The guard is made after the block has given up the lock, because its destructor takes the same
  // lock.
  return LibraryScanGuard(std::string(source_id), std::move(set));
}

void sort_library_entries(std::vector<LibraryEntry>& entries) {
  // Names are lowercased once per entry instead of at each comparison, and the position leads back
  // to the entry.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.emplace_back(local::unicode_lowercase(entries[i].file_name), i);
  }
  // Stable, so names that differ only in case keep their present order: "B.mkv", "a.mkv", "b.mkv"
  // become "a.mkv", "B.mkv", "b.mkv".
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LibraryEntry> sorted;
  sorted.reserve(entries.size());
  // Each position occurs once in `keys`, so no entry is moved out twice.
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  entries = std::move(sorted);
}

CommandResult<LibrarySnapshot> scan_library_source_worker(const LibraryScanEnv& env,
                                                          std::string_view source_id,
                                                          bool resumed) {
  // The guard is held until the function returns, so the claim covers the finding and the storing
  // alike.
  auto guard = begin_library_scan(env.running, source_id);
  if (!guard) return std::move(guard).error();

  LibrarySource source;
  bool checkpoint_existed = false;
  {
    StoreLock lock = lock_library_sources();
    auto sources = load_library_sources();
    if (!sources) return std::move(sources).error();
    auto at = find_source_position(*sources, source_id);
    if (!at) return source_missing("找不到要扫描的文件源");
    LibrarySource& stored = (*sources)[*at];
    // Asked before the scan starts, since the scan may leave a checkpoint of its own and this flag
    // tells whether an earlier one was there.
    if (stored.source_type == kCloudSourceType) checkpoint_existed = cloud_checkpoint_exists(source_id);
    // Saved before the long work begins: if the process ends during the scan, the state stays
    // "running", which settle_interrupted_library_jobs looks for in local sources and the queue
    // worker in cloud ones.
    stored.scan_state = "running";
    stored.scan_error.reset();
    if (auto saved = save_library_sources(*sources); !saved) return std::move(saved).error();
    // Copied so that the scan can go on after the lock is released.
    source = stored;
  }
  const bool is_cloud = source.source_type == kCloudSourceType;
  // The entries as they are; a store that no longer reads is moved aside
  // here, and this scan builds it anew.
  auto aside = set_aside_unreadable_library_entries();
  if (!aside) return std::move(aside).error();
  std::optional<std::string> rebuilt;
  if (*aside) rebuilt = rebuilt_note(**aside);

  LibraryScanProgress first;
  first.source_id = source.id;
  first.source_name = source.name;
  first.state = "running";
  first.directories_queued = 1;
  first.current_directory = source.root;
  first.message = checkpoint_existed || resumed ? "检测到未完成扫描，正在从上次进度继续"
                                                : "正在准备读取文件源";
  emit_library_scan_progress(env.app, first);

  auto media = find_source_media(env, source, env.app);
  if (!media) {
    const CommandError failure = media.error();
    {
      StoreLock lock = lock_library_sources();
      auto sources = load_library_sources();
      if (!sources) return std::move(sources).error();
      auto at = find_source_position(*sources, source_id);
      if (!at) {
        // Removed meanwhile: its checkpoint has nothing left to resume.
        if (is_cloud) (void)clear_cloud_scan_checkpoint(source_id);
        return failure;
      }
      // The checkpoint is looked for again, because a first scan may have written one before it
      // failed; that scan counts as paused too.
      const bool paused = checkpoint_existed || resumed || (is_cloud && cloud_checkpoint_exists(source_id));
      LibrarySource& stored = (*sources)[*at];
      stored.scan_state = "error";
      stored.scan_error = paused ? paused_message(failure.message) : failure.message;
      if (auto saved = save_library_sources(*sources); !saved) return std::move(saved).error();
    }
    // The event and the returned error carry the plain failure; the promise to continue goes only
    // into the stored scan_error.
    emit_library_scan_progress(env.app, final_event(source, "error", 0, failure.message));
    return failure;
  }

  // Taken now because the finds are moved away in the callback.
  std::size_t count = media->found.size();
  bool still_added = false;
  std::optional<std::string> unavailable;
  auto updated = update_library_stores(
      [&](std::vector<LibraryEntry>& entries, std::vector<LibrarySource>& sources) {
        auto at = find_source_position(sources, source_id);
        // The source was removed during the scan: its finds are dropped and `still_added` stays
        // false, which is dealt with after the update.
        if (!at) return LibraryStoresChanged{};
        still_added = true;
        LibrarySource& stored = sources[*at];
        if (rebuilt) mark_rebuilt_sources(sources, source_id, entries);
        // Decided before anything is replaced, while `media->found` is still whole and `entries`
        // still holds the old entries.
        unavailable = unavailable_message(stored, *media, entries);
        if (unavailable) {
          // The root is not there (or not mounted): its entries stay.
          stored.scan_state = "unavailable";
          stored.scan_error = joined(unavailable, rebuilt);
          // Only the sources are marked as changed, since the entries were not touched.
          return LibraryStoresChanged{false, true};
        }
        // Merging comes before dropping: with the old entries gone first, each find would look new
        // and lose what the stored entry hands on. The index lives just for this statement, so the
        // changes below cannot disturb it.
        std::vector<LibraryEntry> merged =
            merged_entries(StoredIndex(entries), std::move(media->found));
        count = merged.size();
        drop_source_entries(entries, source_id, media->skips);
        std::move(merged.begin(), merged.end(), std::back_inserter(entries));
        sort_library_entries(entries);
        stored.scan_state = "ready";
        // A ready source's scanError tells what the scan passed over.
        stored.scan_error = joined(skipped_note(media->skips), rebuilt);
        stored.last_scan_at = support::unix_now_seconds();
        // Noted only when the finds are accepted, so an unavailable root does not replace the
        // device that later scans are judged by.
        if (media->root) stored.root_device = media->root->device;
        // Has to follow the replacement of the entries, because the summary is made from them.
        refresh_source_scrape_summary(stored, entries);
        return LibraryStoresChanged{true, true};
      });
  if (!updated) return std::move(updated).error();
  if (!still_added) {
    if (is_cloud) (void)clear_cloud_scan_checkpoint(source_id);
    return source_missing("文件源已被移除");
  }
  if (unavailable) {
    emit_library_scan_progress(env.app, final_event(source, "unavailable", 0, *unavailable));
    return source_unavailable(*unavailable);
  }
  if (source.source_type == kCloudSourceType) {
    // Comes after the stores are written: if the process stops just before this, the checkpoint
    // remains and the scan is resumed, but no finds are lost.
    if (auto cleared = clear_cloud_scan_checkpoint(source_id); !cleared) {
      return std::move(cleared).error();
    }
  }
  std::string done = "扫描完成，发现 " + std::to_string(count) + " 个视频文件";
  if (auto note = joined(skipped_note(media->skips), rebuilt)) done += "；" + *note;
  emit_library_scan_progress(env.app, final_event(source, "completed", count, std::move(done)));
  return load_library_snapshot();
}

// Scans the sources one after another and stores the results in a single update. A source that
// fails gets its error noted and does not keep the others from being stored.
CommandResult<LibrarySnapshot> scan_library(const LibraryScanEnv& env) {
  auto sources = load_library_sources();
  if (!sources) return std::move(sources).error();
  if (sources->empty()) return source_missing("请先添加本地或 Qel 网盘目录");
  auto aside = set_aside_unreadable_library_entries();
  if (!aside) return std::move(aside).error();
  std::optional<std::string> rebuilt;
  if (*aside) rebuilt = rebuilt_note(**aside);

  // Each source's outcome, found without any store lock.
  struct Outcome {
    // The source as it was listed at the start; by the time of the update it may have been changed
    // or removed, so only its id and type are relied on there.
    LibrarySource source;
    // Unset when finding failed; `error` then holds the message.
    std::optional<SourceMedia> media;
    std::string error;
  };
  std::vector<Outcome> outcomes;
  outcomes.reserve(sources->size());
  for (const LibrarySource& source : *sources) {
    Outcome outcome{source, std::nullopt, {}};
    // No handle is passed, so the cloud listing has none to report its progress through.
    auto media = find_source_media(env, source, nullptr);
    if (media) {
      outcome.media = std::move(media).value();
    } else {
      outcome.error = media.error().message;
    }
    outcomes.push_back(std::move(outcome));
  }

  std::vector<std::string> stored_clouds;
  std::vector<std::string> removed_clouds;
  auto updated = update_library_stores(
      [&](std::vector<LibraryEntry>& entries, std::vector<LibrarySource>& current) {
        std::unordered_set<std::string> known;
        for (const LibrarySource& source : current) known.insert(source.id);

        // The index needs a list that stays still while `entries` is erased from and appended to
        // below, so the old entries are copied first. The judgement about an unavailable root uses
        // the same copy.
        const std::vector<LibraryEntry> previous = entries;
        const StoredIndex index(previous);
        // Entries whose source is no longer in the list go, whatever the scans found.
        std::erase_if(entries,
                      [&](const LibraryEntry& entry) { return !known.contains(entry.source_id); });
        for (Outcome& outcome : outcomes) {
          auto at = find_source_position(current, outcome.source.id);
          if (!at) {
            if (outcome.source.source_type == kCloudSourceType) {
              removed_clouds.push_back(outcome.source.id);
            }
            continue;
          }
          LibrarySource& stored = current[*at];
          // Only the state and the error change here; the entries and the time of the last good
          // scan stay.
          if (!outcome.media) {
            stored.scan_state = "error";
            stored.scan_error = outcome.error;
            continue;
          }
          SourceMedia& media = *outcome.media;
          if (auto unavailable = unavailable_message(stored, media, previous)) {
            // The root is not there (or not mounted): its entries stay.
            stored.scan_state = "unavailable";
            stored.scan_error = joined(std::move(unavailable), rebuilt);
            continue;
          }
          // Dropping may come before merging here, because the index reads from `previous` and not
          // from `entries`.
          drop_source_entries(entries, stored.id, media.skips);
          std::vector<LibraryEntry> merged = merged_entries(index, std::move(media.found));
          std::move(merged.begin(), merged.end(), std::back_inserter(entries));
          stored.scan_state = "ready";
          stored.scan_error = joined(skipped_note(media.skips), rebuilt);
          stored.last_scan_at = support::unix_now_seconds();
          if (media.root) stored.root_device = media.root->device;
          refresh_source_scrape_summary(stored, entries);
          // Only sources whose finds went in are listed, so one that failed keeps its checkpoint
          // and can be resumed.
          if (stored.source_type == kCloudSourceType) stored_clouds.push_back(stored.id);
        }
        // Sorted once, after the finds of all sources are in.
        sort_library_entries(entries);
        return LibraryStoresChanged{true, true};
      });
  if (!updated) return std::move(updated).error();
  // Cleared only after the update succeeded. For a removed source a failure is ignored; for a
  // stored one, below, it is returned.
  for (const std::string& id : removed_clouds) (void)clear_cloud_scan_checkpoint(id);
  for (const std::string& id : stored_clouds) {
    if (auto cleared = clear_cloud_scan_checkpoint(id); !cleared) return std::move(cleared).error();
  }
  return load_library_snapshot();
}

void library_scan_queue_worker(const LibraryScanEnv& env) {
  // The clock can be replaced through `env`, which then also governs the wait below.
  support::Clock& clock = env.clock ? *env.clock : support::process_clock();
  clock.sleep_for(std::chrono::milliseconds(900));
  auto sources = load_library_sources();
  if (!sources) return;
  std::vector<std::string> selected;
  for (const LibrarySource& source : *sources) {
    if (source.source_type != kCloudSourceType) continue;
    // Either sign marks a cloud scan that did not finish: a checkpoint, or a state still saved as
    // "running". Local sources are passed over, as they have no checkpoint to go on from.
    if (cloud_checkpoint_exists(source.id) || source.scan_state == std::optional<std::string>("running")) {
      selected.push_back(source.id);
    }
  }
  // The ids run one after another, and a failed scan does not stop the next. A source that is
  // already being scanned is refused by the guard and so passed over.
  for (const std::string& id : selected) (void)scan_library_source_worker(env, id, true);
}

// Takes each "running" it acts on as left by a process that ended, so it has to be called before
// new scans or scrapes begin; a live job would be marked as interrupted.
void settle_interrupted_library_jobs() {
  const std::optional<std::string> running("running");
  (void)update_library_stores(
      [&](const std::vector<LibraryEntry>& entries, std::vector<LibrarySource>& sources) {
        bool changed = false;
        for (LibrarySource& source : sources) {
          // A cloud source keeps its "running" state, because library_scan_queue_worker picks it
          // up by that state and resumes it.
          if (source.source_type == kLocalSourceType && source.scan_state == running) {
            source.scan_state = "error";
            source.scan_error = "扫描被中断，请重新扫描";
            changed = true;
          }
          if (source.scrape_state == running) {
            // The summary is recounted first, and the lines below override its state only if work
            // is left. With 20 entries of which 5 still need scraping, the source becomes
            // "pending" with 5 named; with none left, the recounted summary stands.
            refresh_source_scrape_summary(source, entries);
            const auto left =
                std::count_if(entries.begin(), entries.end(), [&](const LibraryEntry& entry) {
                  return entry.source_id == source.id && entry_needs_scrape(entry);
                });
            if (left > 0) {
              source.scrape_state = "pending";
              source.scrape_error = "刮削被中断，剩余 " + std::to_string(left) + " 个文件待处理";
            }
            changed = true;
          }
        }
        // The entries are only read here, so at most the sources are written, and not even they
        // when no job was interrupted.
        return LibraryStoresChanged{false, changed};
      });
}

void start_library_scan_queue_worker(const LibraryJobs& jobs, cloudqel::CloudState& cloud,
                                     platform::AppHandle& app) {
  // The worker sleeps and scans, so it runs as a blocking task and this call returns without
  // waiting for it. The task owns its `env`, but the cloud state and the app behind it are
  // borrowed and must outlive the task.
  support::TaskRuntime::shared().spawn_blocking(
      [env = library_scan_env(jobs, cloud, &app)] { library_scan_queue_worker(env); });
}

}  // namespace zoz::library
