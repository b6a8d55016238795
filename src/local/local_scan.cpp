/*
 * Walks a local source's folder tree for media files and replaces that source's stored entries
 * with what it finds. A scan marks the source as running under the sources lock, walks on a worker
 * with no lock held, then takes the sources lock and the media lock, in that order, to store the
 * result. One Walk is passed down the recursion, and LocalScanNotes carries back what was passed
 * over. When the root is judged unavailable, the stored entries stay and the source records an
 * error instead.
 */
#include "local/local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_set>

#include "local/blocking_worker.h"
#include "local/local_media.h"
#include "local/local_paths.h"
#include "support/clock.h"
#include "support/directory_listing.h"
#include "support/media_extensions.h"
#include "support/record.h"
#include "support/text.h"

namespace zoz::local {
namespace {

// Atomic because the hook may be set on one thread while a scan reads it on another; null means
// that there is none.
std::atomic<ScanHook> scan_hook{nullptr};

CommandError scan_failed() {
  return flagged("local_scan_failed", "本地目录读取失败，请检查访问权限", true);
}

// The state one scan shares through its recursion. It holds references, so the source and the
// application handle must outlive the walk; `notes` may be null, and what is passed over then goes
// unrecorded.
struct Walk {
  const LocalSource& source;
  platform::AppHandle& app;
  std::string root;
  std::vector<LocalMediaEntry> entries;
  std::uint64_t counter = 0;
  LocalScanNotes* notes = nullptr;
};

// One item of a folder listing, with what the walk needs of it.
struct Item {
  // Size and time stay 0 for a folder.
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
  std::uint64_t modified_at = 0;
};

// The extension by the rule of support::file_extension, read straight off
// the name: the walk meets every file and builds no path for it.
std::string_view name_extension(std::string_view name) {
  // "a.mp4" gives "mp4"; ".mp4" gives nothing because its dot comes first, and so does a name
  // without a dot.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

bool is_media_name(std::string_view name) {
  const std::string_view extension = name_extension(name);
  return support::is_valid_utf8(extension) && (support::is_media_audio_extension(extension) ||
                                               support::is_media_video_extension(extension));
}

std::string join(const std::string& folder, const std::string& name) {
  // The root "/" already ends in a slash; the general form would give "//name".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The listing of one folder: sub-folders and media files, links and
// everything else left out, in byte order of the names. Only media files
// are looked at beyond their listing type.
support::Result<std::vector<Item>, CommandError> list_folder(const std::string& folder,
                                                             LocalScanNotes* notes) {
  std::vector<std::string>* refused = notes != nullptr ? &notes->refused : nullptr;
  // O_DIRECTORY makes the open fail on anything but a folder. The descriptor also anchors the
  // fstatat calls below, so they look at names in the very folder that was listed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return scan_failed();
  auto listed = support::list_directory(fd);
  if (!listed) {
    ::close(fd);
    return scan_failed();
  }
  std::vector<Item> items;
  for (support::DirectoryEntry& entry : *listed) {
    std::string name = std::move(entry.name);
    unsigned char type = entry.type;
    struct stat st {};
    bool have_stat = false;
    // Some file systems report no type in a listing, so the item is asked itself. A link is not
    // followed and maps back to DT_UNKNOWN, which drops it below; an item that has vanished is
    // skipped.
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    const bool text_name = support::is_valid_utf8(name);
    if (type == DT_DIR) {
      // Only a name that is valid UTF-8 survives path_text unchanged. Any other would be stored
      // with U+FFFD in it and no longer name the file, so it is noted as refused instead.
      if (text_name) {
        items.push_back({std::move(name), true});
      } else if (refused != nullptr) {
        refused->push_back(path_text(join(folder, name)));
      }
      continue;
    }
    // Type and extension are tested before any further fstatat, so files that are no media cost no
    // extra system call.
    if (type != DT_REG || !is_media_name(name)) continue;
    if (!text_name) {
      if (refused != nullptr) refused->push_back(path_text(join(folder, name)));
      continue;
    }
    if (!have_stat && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Tested again because the file may have been replaced since the listing gave its type.
    if (!S_ISREG(st.st_mode)) continue;
    Item item{std::move(name), false};
    item.size = static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 is negative and would wrap to a huge unsigned number, so it is stored as
    // 0.
    item.modified_at = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    items.push_back(std::move(item));
  }
  ::close(fd);
  return items;
}

// Walks depth first. list_folder closes its descriptor before returning, so a deep tree does not
// hold one open per level.
support::Result<void, CommandError> scan_local_directory(Walk& walk, const std::string& folder) {
  auto items = list_folder(folder, walk.notes);
  if (!items) {
    // The root must be listed; a folder below it that cannot be (a
    // root-owned lost+found) is passed over, noted, and the rest walked.
    if (folder == walk.root) return std::move(items).error();
    if (walk.notes != nullptr) walk.notes->unreadable.push_back(path_text(folder));
    return support::Ok{};
  }
  for (Item& item : *items) {
    const std::string full = join(folder, item.name);
    if (item.folder) {
      if (auto walked = scan_local_directory(walk, full); !walked) return walked;
      continue;
    }
    walk.counter += 1;
    const std::string path = path_text(full);
    // Limits the events: a walk of 60 files reports at files 1, 25 and 50.
    if (walk.counter == 1 || walk.counter % 25 == 0) {
      emit_local_scan_progress(walk.app, walk.source.id, "running", walk.counter, path,
                               std::nullopt);
    }
    // With the root "/media/a", the file "/media/a/b/c.mp3" leaves "/b/c.mp3", and the loop below
    // strips the slash to give "b/c.mp3".
    std::string relative = full.starts_with(walk.root) ? full.substr(walk.root.size()) : full;
    while (relative.starts_with('/')) relative.erase(0, 1);

    LocalMediaEntry entry;
    entry.id = local_media_id(path);
    entry.source_id = walk.source.id;
    entry.file_name = item.name;
    entry.relative_path = relative;
    entry.path = path;
    // list_folder lets only audio and video extensions through, so what is not audio here is
    // video.
    entry.media_type =
        support::is_media_audio_extension(name_extension(item.name)) ? "audio" : "video";
    entry.size = item.size;
    entry.modified_at = item.modified_at;
    entry.last_seen_at = support::unix_now_seconds();
    entry.is_available = true;
    walk.entries.push_back(std::move(entry));
  }
  return support::Ok{};
}

// The stored order of the entries: the Unicode lower case of the names,
// compared as bytes, ties kept in their order. The keys are sorted with
// the entries' places, and each entry moves once.
void sort_entries(std::vector<LocalMediaEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // "B.mp3" and "a.mp3" get the keys "b.mp3" and "a.mp3", so the second comes first, although
    // 'B' sorts before 'a' as a byte.
    keyed.emplace_back(unicode_lowercase(entries[i].file_name), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LocalMediaEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& [key, place] : keyed) sorted.push_back(std::move(entries[place]));
  entries = std::move(sorted);
}

// What a finished scan tells of what it passed over: none when nothing.
std::optional<std::string> skipped_note(const LocalScanNotes& notes) {
  // Unreadable folders are listed before refused names, and three paths at most are written out.
  // With 2 unreadable and 5 refused, the text shows both folders and one refused name, then ends
  // in " 等" because 7 is more than 3.
  const std::vector<std::string>& unreadable = notes.unreadable;
  const std::vector<std::string>& refused = notes.refused;
  if (unreadable.empty() && refused.empty()) return std::nullopt;
  std::string text = "已跳过 ";
  if (!unreadable.empty()) text += std::to_string(unreadable.size()) + " 个无法读取的目录";
  if (!unreadable.empty() && !refused.empty()) text += "和 ";
  if (!refused.empty()) {
    text += std::to_string(refused.size()) + " 个名称不是 UTF-8 的目录或媒体文件";
  }
  text += "：";
  std::size_t shown = 0;
  for (const auto* list : {&unreadable, &refused}) {
    for (const std::string& path : *list) {
      // Leaves only the inner loop; the second list then stops at its first path, as `shown` is
      // still 3.
      if (shown == 3) break;
      text += (shown++ == 0 ? "" : "、") + path;
    }
  }
  if (unreadable.size() + refused.size() > shown) text += " 等";
  return text;
}

// A path below one of the folders (path texts).
bool below_any(std::string_view path, const std::vector<std::string>& folders) {
  // "/a/b" covers "/a/b/c" but neither "/a/bc" nor "/a/b" itself. The ends_with test serves the
  // folder "/", where the slash is already part of the prefix.
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder.ends_with('/') || path[folder.size()] == '/');
  });
}

// Why the source's root is unavailable and what stays, judged against the
// entries stored now; none when the scan's finds may replace them.
std::optional<std::string> unavailable_message(const LocalSource& source,
                                               const LocalScanNotes& notes,
                                               const std::vector<LocalMediaEntry>& found,
                                               const std::vector<LocalMediaEntry>& stored) {
  // The set holds views into the strings of `found`, which must not change while it is in use.
  std::unordered_set<std::string_view> paths;
  for (const LocalMediaEntry& entry : found) paths.insert(entry.path);
  std::size_t kept = 0;
  bool any_found = false;
  for (const LocalMediaEntry& entry : stored) {
    if (entry.source_id != source.id) continue;
    // Counts what this source has stored, while `any_found` tells whether the walk met at least
    // one of those paths again.
    ++kept;
    any_found = any_found || paths.contains(entry.path);
  }
  // Weighs the probe made by the scan against the device recorded at the last finished one,
  // together with the two values counted above.
  if (!support::root_unavailable(notes.root, source.root_device, kept, any_found)) {
    return std::nullopt;
  }
  return std::string(support::unavailable_root_reason(notes.root.reach)) + "，已保留 " +
         std::to_string(kept) + " 个条目";
}

// Sets the source's outcome, if it is still there, and saves the sources.
template <class Change>
support::Result<void, CommandError> update_source(std::vector<LocalSource>& sources,
                                                  std::string_view id, Change change) {
  // The caller must hold the sources lock from loading the list to this save. The list is moved
  // away here, so pointers into it must not be used afterwards.
  if (LocalSource* source = find_local_source(sources, id)) change(*source);
  return save_local_sources(std::move(sources));
}

}  // namespace

const support::RecordTable<LocalScanProgress>& record_table(
    support::RecordTag<LocalScanProgress>) {
  using P = LocalScanProgress;
  using support::field;
  // Built on the first call and shared by later ones; the strings are the keys of the event's
  // JSON.
  static const support::RecordTable<P> table("LocalScanProgress",
                                             {
                                                 field<&P::source_id>("sourceId"),
                                                 field<&P::state>("state"),
                                                 field<&P::scanned>("scanned"),
                                                 field<&P::current_path>("currentPath"),
                                                 field<&P::message>("message"),
                                             });
  return table;
}

// The result of the emit is dropped, so an event that cannot be sent does not end the scan.
void emit_local_scan_progress(platform::AppHandle& app, std::string_view source_id,
                              std::string_view state, std::uint64_t scanned,
                              const std::optional<std::string>& current_path,
                              const std::optional<std::string>& message) {
  const LocalScanProgress progress{std::string(source_id), std::string(state), scanned,
                                   current_path, message};
  (void)app.emit(kLocalScanProgressEvent, support::write_json(support::OrderedJson(progress)));
}

CommandResult<std::vector<LocalMediaEntry>> run_local_scan(const LocalSource& source,
                                                           platform::AppHandle& app,
                                                           LocalScanNotes* notes) {
  struct stat st {};
  // Checked ahead of the walk so that a missing root gets its own error, marked as not retryable,
  // whereas a failed listing is retryable.
  if (::stat(source.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return flagged("local_source_unavailable", "本地目录不存在或当前账号没有访问权限", false);
  }
  // The caller reads this probe after the walk, to judge the root and to record its device.
  if (notes != nullptr) notes->root = support::probe_source_root(source.root);
  Walk walk{source, app, source.root, {}, 0, notes};
  if (auto walked = scan_local_directory(walk, source.root); !walked) {
    return std::move(walked).error();
  }
  return std::move(walk.entries);
}

// Turns every source stored as running into an error. It cannot tell a scan in progress from one
// cut short, so it must run while no scan is under way.
void settle_interrupted_local_scans() {
  auto sources_lock = lock_local_sources();
  auto sources = load_local_sources();
  if (!sources) return;
  bool changed = false;
  for (LocalSource& source : *sources) {
    if (source.scan_state != "running") continue;
    source.scan_state = "error";
    source.scan_error = "扫描被中断，请重新扫描";
    changed = true;
  }
  // Writes only when a source was changed; a failed save is ignored.
  if (changed) (void)save_local_sources(std::move(*sources));
}

void set_scan_hook(ScanHook hook) {
  scan_hook.store(hook);
}

CommandResult<LocalCatalogSnapshot> scan_local_source(platform::AppHandle& app,
                                                      support::TaskRuntime& runtime,
                                                      std::string source_id) {
  // A copy, because update_source below moves the loaded list away and the walk runs after the
  // lock is released.
  std::optional<LocalSource> source;
  {
    auto sources_lock = lock_local_sources();
    auto sources = load_local_sources();
    if (!sources) return std::move(sources).error();
    if (const LocalSource* found = find_local_source(*sources, source_id)) source = *found;
    if (!source) return flagged("local_source_missing", "找不到要扫描的本地目录", false);
    // Saved before the walk starts, so a scan that is cut short leaves a mark that
    // settle_interrupted_local_scans can find.
    auto started = update_source(*sources, source_id, [](LocalSource& s) {
      s.scan_state = "running";
      s.scan_error.reset();
    });
    if (!started) return std::move(started).error();
  }

  // Shared between the job, which fills the notes, and this function, which reads them once the
  // job has ended.
  auto notes = std::make_shared<LocalScanNotes>();
  auto job = run_blocking_worker(runtime, [copy = *source, &app, notes] {
    return run_local_scan(copy, app, notes.get());
  });
  if (!job) return flagged("local_scan_worker_failed", "本地扫描任务异常退出", true);
  if (ScanHook hook = scan_hook.load()) hook(ScanStage::walked);

  // Records the failure on the source, then sends it as an event. It takes the sources lock
  // itself, so it must be called with that lock released. If the record cannot be saved, that
  // error is returned instead and no event goes out.
  auto fail_scan = [&](CommandError failure) -> CommandResult<LocalCatalogSnapshot> {
    {
      auto sources_lock = lock_local_sources();
      auto sources = load_local_sources();
      if (!sources) return std::move(sources).error();
      auto recorded = update_source(*sources, source_id, [&](LocalSource& s) {
        s.scan_state = "error";
        s.scan_error = failure.message;
      });
      if (!recorded) return std::move(recorded).error();
    }
    emit_local_scan_progress(app, source_id, "error", 0, std::nullopt, failure.message);
    return failure;
  };
  // The outer result told whether the worker ran; this inner one is the outcome of the scan.
  if (!*job) return fail_scan(std::move(*job).error());

  std::vector<LocalMediaEntry> found = std::move(**job);
  // Counted now, because `found` is moved from below.
  const std::uint64_t scanned = found.size();
  // The answer: the catalogue as the two saves below leave the stores.
  LocalCatalogSnapshot catalog;
  std::optional<std::string> unavailable;
  {
    // Both stores stay locked from here to the last save, so that neither
    // a page's edit nor a removal of the source can slip in between.
    auto sources_lock = lock_local_sources();
    auto sources = load_local_sources();
    if (!sources) return std::move(sources).error();
    // A source removed while it was scanned gets no entries.
    const LocalSource* current = find_local_source(*sources, source_id);
    // `current` points into the loaded list and is good only until that list is moved into the
    // save.
    const bool still_added = current != nullptr;
    {
      auto media_lock = lock_local_media();
      auto stored = load_local_media_shared();
      if (!stored) return std::move(stored).error();
      if (ScanHook hook = scan_hook.load()) hook(ScanStage::storing);
      // A root that is not there, or not mounted, keeps its entries.
      if (still_added) unavailable = unavailable_message(*current, *notes, found, **stored);
      if (!unavailable) {
        // The other sources' entries and this one's below the folders the
        // walk could not read, then this scan's.
        std::vector<LocalMediaEntry> entries;
        entries.reserve((*stored)->size() + found.size());
        for (const LocalMediaEntry& entry : **stored) {
          // With "/m/x" unreadable, a stored "/m/x/a.mp3" stays because the walk could not look
          // for it, while a stored "/m/y.mp3" that was not found again is dropped.
          if (entry.source_id != source_id || below_any(entry.path, notes->unreadable)) {
            entries.push_back(entry);
          }
        }
        // Gives up this hold on the old list now that the entries to keep are copied; nothing
        // below may read it.
        stored->reset();
        if (still_added) {
          entries.insert(entries.end(), std::make_move_iterator(found.begin()),
                         std::make_move_iterator(found.end()));
        }
        // Sorts the whole list, since the new entries were appended behind the kept ones.
        sort_entries(entries);
        auto saved = save_local_media_shared(std::move(entries));
        if (!saved) return std::move(saved).error();
        catalog.entries = std::move(*saved);
      }
    }
    // The sources are saved after the media, so a failed media save returns before the source is
    // marked as ready.
    if (!unavailable) {
      if (LocalSource* finished = find_local_source(*sources, source_id)) {
        finished->scan_state = "ready";
        // A ready source can still carry a text here: the note of what was skipped, or nothing
        // when the walk was complete.
        finished->scan_error = skipped_note(*notes);
        finished->last_scan_at = support::unix_now_seconds();
        finished->item_count = scanned;
        // Kept for the next scan, whose unavailable_message compares it with the root it finds
        // then.
        finished->root_device = notes->root.device;
      }
      auto saved = save_local_sources_shared(std::move(*sources));
      if (!saved) return std::move(saved).error();
      catalog.sources = std::move(*saved);
    }
  }
  // Placed after the block because fail_scan takes the sources lock again.
  if (unavailable) {
    return fail_scan(flagged("local_source_unavailable", *unavailable, false));
  }
  // Sent once both stores are saved and unlocked, so a listener that reloads the catalogue on this
  // event finds the new entries.
  emit_local_scan_progress(app, source_id, "completed", scanned, std::nullopt, std::nullopt);
  return catalog;
}

}  // namespace zoz::local
