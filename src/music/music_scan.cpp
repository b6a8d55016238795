#include "music/music_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_state.h"
#include "music/music_stores.h"
#include "music/scan_checkpoint.h"
#include "music/scanned_tracks.h"
#include "support/text.h"

namespace zoz::music {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kCloudRootLabel = "云端根目录";
constexpr std::chrono::milliseconds kCloudListingGap{600};

CommandError scan_busy() { return new_music_error("music_scan_busy", "音乐库扫描正在进行中"); }

std::string directory_key(const MusicScanRoot& entry) {
  if (const auto* local = std::get_if<LocalScanRoot>(&entry)) return local->current;
  return std::get<CloudScanRoot>(entry).parent_id.value_or("root");
}

const std::string& entry_label(const MusicScanRoot& entry) {
  if (const auto* local = std::get_if<LocalScanRoot>(&entry)) return local->label;
  return std::get<CloudScanRoot>(entry).label;
}

struct DirectoryEntry {
  std::string name;
  unsigned char type;
};

// The names of a directory, sorted by their bytes so that every run sees
// the same order; none when it cannot be opened.
std::optional<std::vector<DirectoryEntry>> read_sorted_directory(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(::dup(fd));
  if (dir == nullptr) {
    ::close(fd);
    fd = -1;
    return std::nullopt;
  }
  std::vector<DirectoryEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

std::string join_path(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

class ScanRun {
 public:
  ScanRun(MusicScanEnv& env, std::optional<std::string> filter)
      : env_(env), filter_(std::move(filter)) {}

  CommandResult<MusicScanResult> run();

 private:
  CommandResult<void> save_checkpoint() {
    auto saved = save_music_scan_state(filter_, roots_, queue_, visited_, tracks_, directories_,
                                       current_label_);
    if (saved) last_save_ = SteadyClock::now();
    return saved;
  }
  bool second_passed() const { return SteadyClock::now() - last_save_ >= std::chrono::seconds(1); }
  bool stop_requested() const { return env_.cancel.load(); }
  // Keeps the track when its fileId is new; false when the track limit is
  // reached.
  bool keep(TrackRow track, const std::optional<std::string>& source_id) {
    track.source_id = source_id;
    if (file_ids_.insert(track.file_id).second) tracks_.push_back(std::move(track));
    return tracks_.size() < kMaxScanTracks;
  }
  CommandResult<bool> read_local(const LocalScanRoot& entry);
  CommandResult<bool> read_cloud(const CloudScanRoot& entry);
  CommandResult<void> walk();

  MusicScanEnv& env_;
  std::optional<std::string> filter_;
  std::vector<MusicScanRoot> roots_;
  bool enter_subfolders_ = true;
  std::deque<MusicScanRoot> queue_;
  std::unordered_set<std::string> visited_;
  std::vector<TrackRow> tracks_;
  std::unordered_set<std::string> file_ids_;
  std::uint64_t directories_ = 0;
  std::string current_label_;
  bool stopped_ = false;
  SteadyClock::time_point last_save_{};
};

// Reads one local directory; false when the track limit stopped the run.
CommandResult<bool> ScanRun::read_local(const LocalScanRoot& entry) {
  int fd = -1;
  auto names = read_sorted_directory(entry.current, fd);
  if (!names) {
    return new_music_error("music_local_scan_failed",
                           "无法读取本地音乐目录：" + support::to_valid_utf8(entry.current));
  }
  bool within_limit = true;
  for (const DirectoryEntry& item : *names) {
    const std::string path = join_path(entry.current, item.name);
    struct stat metadata {};
    bool have_metadata = false;
    bool is_directory = item.type == DT_DIR;
    if (item.type == DT_LNK || item.type == DT_UNKNOWN) {
      // Links are followed, to directories as well; the whole path is
      // resolved, as its later reading will be.
      if (::stat(path.c_str(), &metadata) != 0) continue;
      have_metadata = true;
      is_directory = S_ISDIR(metadata.st_mode);
    }
    if (is_directory) {
      queue_.push_back(LocalScanRoot{entry.root, path, entry.label, entry.source_id});
      continue;
    }
    if (!has_audio_extension(item.name)) continue;
    if (!have_metadata && ::fstatat(fd, item.name.c_str(), &metadata, 0) != 0) continue;
    auto track = build_local_track(path, entry.label, metadata);
    if (!track) continue;
    if (!keep(std::move(*track), entry.source_id)) {
      within_limit = false;
      break;
    }
  }
  ::close(fd);
  return within_limit;
}

CommandResult<bool> ScanRun::read_cloud(const CloudScanRoot& entry) {
  auto items = cloudqel::list_cloud_folder(env_.cloud, entry.parent_id, kCloudListingGap, false);
  if (!items) return items.error();
  for (const cloudqel::CloudFileItem& item : *items) {
    if (item.item_type == "folder") {
      if (!enter_subfolders_) continue;
      std::string id = item.id;
      if (!id.empty() && id.front() == '/') id.erase(0, 1);
      queue_.push_back(CloudScanRoot{std::move(id), item.name, entry.source_id});
      continue;
    }
    if (auto track = build_cloud_track(item, entry.label)) {
      if (!keep(std::move(*track), entry.source_id)) return false;
    } else if (tracks_.size() >= kMaxScanTracks) {
      return false;
    }
  }
  return true;
}

CommandResult<void> ScanRun::walk() {
  while (!queue_.empty()) {
    if (directories_ >= kMaxScanDirectories || stop_requested()) {
      stopped_ = true;
      return {};
    }
    MusicScanRoot entry = std::move(queue_.front());
    queue_.pop_front();
    std::string key = directory_key(entry);
    if (visited_.contains(key)) {
      if (second_passed()) {
        if (auto saved = save_checkpoint(); !saved) return saved.error();
      }
      continue;
    }
    visited_.insert(std::move(key));
    ++directories_;
    emit_music_scan_progress(env_.app, "collect", directories_, 0,
                             "正在扫描 " + entry_label(entry));
    auto read = std::holds_alternative<LocalScanRoot>(entry)
                    ? read_local(std::get<LocalScanRoot>(entry))
                    : read_cloud(std::get<CloudScanRoot>(entry));
    if (!read) return read.error();
    if (!*read) {
      stopped_ = true;
      return {};
    }
    if (env_.after_directory) env_.after_directory(directories_);
    if (stop_requested()) {
      stopped_ = true;
      return {};
    }
    current_label_ = entry_label(entry);
    if (queue_.empty() || second_passed()) {
      if (auto saved = save_checkpoint(); !saved) return saved.error();
    }
  }
  return {};
}

CommandResult<MusicScanResult> ScanRun::run() {
  auto folders = load_music_folders();
  if (!folders) return folders.error();
  if (filter_) {
    bool any = false;
    for (const MusicFolder& folder : *folders) {
      if (folder.cid != *filter_) continue;
      any = true;
      if (auto root = music_folder_scan_root(folder)) roots_.push_back(std::move(*root));
    }
    if (!any) return new_music_error("music_source_missing", "找不到需要扫描的音乐来源");
  } else if (folders->empty()) {
    roots_.push_back(CloudScanRoot{std::nullopt, kCloudRootLabel, std::nullopt});
    enter_subfolders_ = false;
  } else {
    for (const MusicFolder& folder : *folders) {
      if (auto root = music_folder_scan_root(folder)) roots_.push_back(std::move(*root));
    }
  }

  const bool any_cloud = std::any_of(roots_.begin(), roots_.end(), [](const MusicScanRoot& r) {
    return std::holds_alternative<CloudScanRoot>(r);
  });
  std::unique_lock<support::FifoMutex> walk_lock(env_.cloud.cloud_scan_mutex, std::defer_lock);
  if (any_cloud) {
    walk_lock.lock();
    cloudqel::clear_cloud_file_caches(env_.cloud);
  }

  auto checkpoint = load_music_scan_checkpoint();
  if (!checkpoint) return checkpoint.error();
  if (*checkpoint && scan_checkpoint_matches(**checkpoint, filter_, roots_)) {
    MusicScanCheckpoint& resumed = **checkpoint;
    queue_.assign(std::make_move_iterator(resumed.queue.begin()),
                  std::make_move_iterator(resumed.queue.end()));
    visited_.insert(resumed.visited.begin(), resumed.visited.end());
    tracks_ = std::move(resumed.tracks);
    for (const TrackRow& track : tracks_) file_ids_.insert(track.file_id);
    directories_ = resumed.directories;
    current_label_ = std::move(resumed.current_label);
  } else {
    if (*checkpoint) {
      if (auto cleared = clear_music_scan_checkpoint(); !cleared) return cleared.error();
    }
    queue_.assign(roots_.begin(), roots_.end());
  }
  if (auto saved = save_checkpoint(); !saved) return saved.error();
  stopped_ = false;

  if (auto walked = walk(); !walked) return walked.error();
  if (walk_lock.owns_lock()) walk_lock.unlock();

  std::size_t count = 0;
  MusicScanResult result;
  {
    MusicStoreLock tracks_lock = lock_music_store(MusicStore::tracks);
    auto stored = load_music_tracks();
    if (!stored) return stored.error();
    MergedIndex merged = merge_scanned_tracks(std::move(tracks_), *stored, filter_, stopped_);
    if (auto saved = save_music_tracks(merged.tracks); !saved) return saved.error();
    count = merged.tracks.size();
    result = merged.result;
  }
  if (auto cleared = clear_music_scan_checkpoint(); !cleared) return cleared.error();
  const std::string total = std::to_string(count);
  if (stopped_) {
    emit_music_scan_progress(env_.app, "cancelled", count, count, "扫描已取消，共保留 " + total + " 首");
  } else {
    emit_music_scan_progress(env_.app, "done", count, count, "扫描完成，共 " + total + " 首");
  }
  return result;
}

// Holds the running flag for one scan command; the cancel request is
// cleared when the scan starts and when it ends.
class RunningScan {
 public:
  explicit RunningScan(MusicScanEnv& env) : env_(env) {
    busy_ = env_.running.exchange(true);
    if (!busy_) env_.cancel.store(false);
  }
  ~RunningScan() {
    if (busy_) return;
    env_.cancel.store(false);
    env_.running.store(false);
  }
  RunningScan(const RunningScan&) = delete;
  RunningScan& operator=(const RunningScan&) = delete;
  bool busy() const { return busy_; }

 private:
  MusicScanEnv& env_;
  bool busy_ = false;
};

}  // namespace

void emit_music_scan_progress(platform::AppHandle& app, std::string_view phase,
                              std::uint64_t current, std::uint64_t total, std::string_view label) {
  JsonWriter out;
  write_progress(out, MusicScanProgress{std::string(phase), current, total, std::string(label)});
  (void)app.emit(kMusicScanProgressEvent, out.take());
}

std::optional<MusicScanRoot> music_folder_scan_root(const MusicFolder& folder) {
  if (folder.source_type == kLocalSourceType) {
    if (!folder.root) return std::nullopt;
    return LocalScanRoot{*folder.root, *folder.root, folder.label, folder.cid};
  }
  std::optional<std::string> parent;
  if (folder.cid != "root") parent = folder.cid;
  return CloudScanRoot{std::move(parent), folder.label, folder.cid};
}

CommandResult<MusicScanResult> run_music_scan(MusicScanEnv& env,
                                              const std::optional<std::string>& source_filter) {
  return ScanRun(env, source_filter).run();
}

CommandResult<MusicScanResult> music_scan_source(MusicScanEnv& env, std::string_view source_id) {
  RunningScan running(env);
  if (running.busy()) return scan_busy();
  return run_music_scan(env, std::string(support::trim(source_id)));
}

CommandResult<MusicScanResult> music_scan(MusicScanEnv& env) {
  RunningScan running(env);
  if (running.busy()) return scan_busy();
  auto checkpoint = load_music_scan_checkpoint();
  if (!checkpoint) return checkpoint.error();
  std::optional<std::string> filter;
  if (*checkpoint) filter = (*checkpoint)->source_filter;
  return run_music_scan(env, filter);
}

CommandResult<void> music_cancel_scan(std::atomic<bool>& cancel) {
  cancel.store(true);
  return clear_music_scan_checkpoint();
}

}  // namespace zoz::music
