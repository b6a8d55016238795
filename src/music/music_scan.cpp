#include "music/music_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_state.h"
#include "music/music_stores.h"
#include "music/scan_checkpoint.h"
#include "music/scanned_tracks.h"
#include "support/app_data_dir.h"
#include "support/directory_listing.h"
#include "support/source_root.h"
#include "support/text.h"

namespace zoz::music {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kCloudRootLabel = "云端根目录";
constexpr std::chrono::milliseconds kCloudListingGap{600};

CommandError scan_busy() { return new_music_error("music_scan_busy", "音乐库扫描正在进行中"); }

// Keys of the visited set that are no directory read: a local directory
// below a folder that could not be opened, with its path (a text: names
// that are no UTF-8 are never queued), and a name that is no UTF-8 (no
// text names it, so it is refused), with its path's bytes in hexadecimal
// (two such names are two keys). The checkpoint keeps them with the keys,
// so a resumed run reports them too and keeps what the index holds below
// the directories.
constexpr std::string_view kUnreadableKey = "unreadable:";
constexpr std::string_view kRefusedKey = "refused:";
// A music folder whose root could not be opened (not there, not mounted):
// its path. Its stored tracks stay, and the run says so.
constexpr std::string_view kUnavailableKey = "unavailable:";

// A local track whose path lies below the directory.
bool track_below(const TrackRow& track, const std::string& directory) {
  if (track.source_type != kLocalSourceType || !track.path) return false;
  const std::string& path = *track.path;
  return path.size() > directory.size() && path.starts_with(directory) &&
         (directory.ends_with('/') || path[directory.size()] == '/');
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string bytes_of_hex(std::string_view hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
  }
  return out;
}

std::string cloud_directory_key(const CloudScanRoot& entry) {
  return entry.parent_id.value_or("root");
}

// A local directory is known by its device and inode, so that one reached
// again (through a link back up, or a second root over it) is read once.
std::string local_directory_key(const struct stat& directory) {
  return "inode:" + std::to_string(static_cast<std::uint64_t>(directory.st_dev)) + ":" +
         std::to_string(static_cast<std::uint64_t>(directory.st_ino));
}

const std::string& entry_label(const MusicScanRoot& entry) {
  if (const auto* local = std::get_if<LocalScanRoot>(&entry)) return local->label;
  return std::get<CloudScanRoot>(entry).label;
}

// Closes a descriptor when it goes.
class OpenDirectory {
 public:
  explicit OpenDirectory(int fd) : fd_(fd) {}
  ~OpenDirectory() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string join_path(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Adds the time since its last lap to one stage of a run's timings.
class StageClock {
 public:
  explicit StageClock(MusicScanTimings* timings) : timings_(timings), last_(SteadyClock::now()) {}
  void lap(double MusicScanTimings::*stage) {
    if (timings_ == nullptr) return;
    const SteadyClock::time_point now = SteadyClock::now();
    timings_->*stage += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  void count_save() {
    if (timings_ != nullptr) ++timings_->checkpoint_saves;
  }

 private:
  MusicScanTimings* timings_;
  SteadyClock::time_point last_;
};

// Runs the task on a thread of its own (here and now when no thread can be
// had); the answer's future waits for it when it is dropped.
template <class Task>
auto beside(Task task) -> std::future<decltype(task())> {
  try {
    return std::async(std::launch::async, task);
  } catch (const std::system_error&) {
    std::promise<decltype(task())> done;
    done.set_value(task());
    return done.get_future();
  }
}

class ScanRun {
 public:
  ScanRun(MusicScanEnv& env, std::optional<std::string> filter)
      : env_(env), filter_(std::move(filter)), clock_(env.timings) {}

  CommandResult<MusicScanResult> run();

 private:
  // `before` is the stage the time up to the save belongs to.
  CommandResult<void> save_checkpoint(double MusicScanTimings::*before) {
    clock_.lap(before);
    const std::string text = state_text();
    clock_.lap(&MusicScanTimings::checkpoint_encode);
    clock_.count_save();
    auto saved = write_music_scan_checkpoint(text);
    clock_.lap(&MusicScanTimings::checkpoint_write);
    if (saved) saved_at_ = SteadyClock::now();
    return saved;
  }
  // The checkpoint's text; each track is written the first time.
  std::string state_text() {
    for (std::size_t i = written_.size(); i < tracks_.size(); ++i) written_.add(tracks_[i]);
    return music_scan_state_text(filter_, roots_, queue_, visited_, written_, directories_,
                                 current_label_);
  }
  // The text of the merged index, as tracks_store_text writes it: a
  // collected track the merge left as it was is placed from its text.
  std::string index_text(const MergedIndex& merged) const {
    JsonWriter out(JsonWriter::Form::indented);
    out.reserve(written_.bytes() + merged.tracks.size() * 64 +
                (merged.tracks.size() - std::min(merged.tracks.size(), written_.size())) * 900);
    out.begin_array();
    for (std::size_t i = 0; i < merged.tracks.size(); ++i) {
      if (!tracks_moved_ && i < merged.changed.size() && i < written_.size() &&
          !merged.changed[i]) {
        out.written(written_[i]);
      } else {
        write_track(out, merged.tracks[i]);
      }
    }
    out.end_array();
    return out.take();
  }
  bool second_passed() const { return SteadyClock::now() - saved_at_ >= std::chrono::seconds(1); }
  bool stop_requested() const { return env_.cancel.load(); }
  // Keeps the track when its fileId is new; false when the track limit is
  // reached.
  bool keep(TrackRow track, const std::optional<std::string>& source_id) {
    track.source_id = source_id;
    tracks_.push_back(std::move(track));
    if (!file_ids_.insert(tracks_.size() - 1).second) tracks_.pop_back();
    return tracks_.size() < kMaxScanTracks;
  }
  CommandResult<bool> read_local(const LocalScanRoot& entry, int fd);
  // Remembers a place the run passed over, once, for the answer and the
  // checkpoint.
  void skip(const std::string& path, std::string_view kind) {
    std::string key(kind);
    key += kind == kRefusedKey ? hex_of(path) : path;
    if (visited_.insert(key).second) note_skip(key);
  }
  void note_skip(std::string_view key) {
    if (key.starts_with(kUnavailableKey)) {
      unavailable_.emplace_back(key.substr(kUnavailableKey.size()));
    } else if (key.starts_with(kUnreadableKey)) {
      unreadable_.emplace_back(key.substr(kUnreadableKey.size()));
      skipped_.emplace_back(key.substr(kUnreadableKey.size()));
    } else if (key.starts_with(kRefusedKey)) {
      skipped_.push_back(support::to_valid_utf8(bytes_of_hex(key.substr(kRefusedKey.size()))));
    }
  }
  CommandResult<bool> read_cloud(const CloudScanRoot& entry);
  CommandResult<void> walk();
  // Decides, against the stored index, which local music folders are
  // unavailable now; see run().
  void settle_local_roots(const std::vector<TrackRow>& stored);
  // Keeps the devices the available folders' roots lie on in the folder
  // list; a failure leaves the list as it was.
  void record_root_devices();

  MusicScanEnv& env_;
  std::optional<std::string> filter_;
  StageClock clock_;
  std::vector<MusicScanRoot> roots_;
  bool enter_subfolders_ = true;
  std::deque<MusicScanRoot> queue_;
  std::unordered_set<std::string> visited_;
  std::vector<TrackRow> tracks_;
  // The fileIds of tracks_, held as positions in it (hashed and compared
  // by their fileIds), so that each fileId is kept only once in memory.
  struct FileIdHash {
    const std::vector<TrackRow>* tracks;
    std::size_t operator()(std::size_t i) const {
      return std::hash<std::string_view>{}((*tracks)[i].file_id);
    }
  };
  struct SameFileId {
    const std::vector<TrackRow>* tracks;
    bool operator()(std::size_t a, std::size_t b) const {
      return (*tracks)[a].file_id == (*tracks)[b].file_id;
    }
  };
  std::unordered_set<std::size_t, FileIdHash, SameFileId> file_ids_{0, FileIdHash{&tracks_},
                                                                    SameFileId{&tracks_}};
  std::uint64_t directories_ = 0;
  std::string current_label_;
  // What the run passed over (path texts, in the order met), and of it the
  // directories that could not be read, whose stored tracks stay.
  std::vector<std::string> skipped_;
  std::vector<std::string> unreadable_;
  // The roots of music folders that could not be opened (paths, in the
  // order met), and what the end of the run made of the folders: the
  // roots whose stored tracks stay as they are, the lines for the page,
  // and the devices of the roots that were there.
  std::vector<std::string> unavailable_;
  std::vector<std::string> kept_roots_;
  std::vector<std::string> notices_;
  std::unordered_map<std::string, std::uint64_t> root_devices_;
  // The devices the folders' roots lay on when last read, by cid.
  std::unordered_map<std::string, std::optional<std::uint64_t>> stored_devices_;
  // Tracks were dropped from tracks_ after the walk: written_ no longer
  // lines up with them.
  bool tracks_moved_ = false;
  bool stopped_ = false;
  SteadyClock::time_point saved_at_{};
  // The first tracks_, written (what each checkpoint holds of them).
  WrittenTracks written_;
  // The queue ran empty: the walk's last save is still to be made.
  bool last_save_due_ = false;
};

// Reads one local directory, open as `fd`; false when the track limit
// stopped the run. Audio files are taken only when they are regular files
// (a FIFO or a device named like a song is no track), and names that are
// no UTF-8, of files and of directories, are refused and reported.
CommandResult<bool> ScanRun::read_local(const LocalScanRoot& entry, int fd) {
  auto names = support::list_directory(fd);
  if (!names) {
    skip(entry.current, kUnreadableKey);
    return true;
  }
  bool within_limit = true;
  for (const support::DirectoryEntry& item : *names) {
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
      if (!support::is_valid_utf8(item.name)) {
        skip(path, kRefusedKey);
        continue;
      }
      queue_.push_back(LocalScanRoot{entry.root, path, entry.label, entry.source_id});
      continue;
    }
    if (!has_audio_extension(item.name)) continue;
    if (!have_metadata && ::fstatat(fd, item.name.c_str(), &metadata, 0) != 0) continue;
    if (!S_ISREG(metadata.st_mode)) continue;
    if (!support::is_valid_utf8(item.name)) {
      skip(path, kRefusedKey);
      continue;
    }
    auto track = build_local_track(path, entry.label, metadata);
    if (!track) continue;
    if (!keep(std::move(*track), entry.source_id)) {
      within_limit = false;
      break;
    }
  }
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
    const auto* local = std::get_if<LocalScanRoot>(&entry);
    OpenDirectory directory(
        local != nullptr ? ::open(local->current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    std::string key;
    if (local != nullptr) {
      struct stat identity {};
      if (directory.get() < 0 || ::fstat(directory.get(), &identity) != 0) {
        // A music folder that is not there (a drive not mounted, a share
        // gone) keeps its tracks, and the other folders are read; what
        // cannot be opened below a folder is passed over and reported.
        if (local->current == local->root) {
          std::string unavailable = std::string(kUnavailableKey) + local->root;
          if (visited_.insert(unavailable).second) note_skip(unavailable);
          continue;
        }
        skip(local->current, kUnreadableKey);
        continue;
      }
      key = local_directory_key(identity);
    } else {
      key = cloud_directory_key(std::get<CloudScanRoot>(entry));
    }
    if (visited_.contains(key)) {
      if (second_passed()) {
        if (auto saved = save_checkpoint(&MusicScanTimings::walk); !saved) return saved.error();
      }
      continue;
    }
    visited_.insert(std::move(key));
    ++directories_;
    emit_music_scan_progress(env_.app, "collect", directories_, 0,
                             "正在扫描 " + entry_label(entry));
    auto read = local != nullptr ? read_local(*local, directory.get())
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
    if (queue_.empty()) {
      last_save_due_ = true;  // made by `run`, beside the index read
    } else if (second_passed()) {
      if (auto saved = save_checkpoint(&MusicScanTimings::walk); !saved) return saved.error();
    }
  }
  return {};
}

// The end of a run over local music folders: each folder's root probed
// again (support/source_root.h). A folder whose root could not be opened,
// cannot be listed now, lists empty while the index holds tracks below it,
// or has come down onto its parent's device from the one its tracks were
// found on without any of them found again (a mount point whose drive
// went away), keeps its stored tracks as they are: what this run
// collected below it goes, and the page is told. The others' devices are
// kept for the next run.
void ScanRun::settle_local_roots(const std::vector<TrackRow>& stored) {
  std::unordered_set<std::string_view> stored_ids;
  stored_ids.reserve(stored.size());
  for (const TrackRow& track : stored) stored_ids.insert(track.file_id);
  std::unordered_set<std::string> settled;
  for (const MusicScanRoot& root : roots_) {
    const auto* local = std::get_if<LocalScanRoot>(&root);
    if (local == nullptr || !settled.insert(local->root).second) continue;
    const support::RootProbe probe = support::probe_source_root(local->root);
    std::size_t kept = 0;
    for (const TrackRow& track : stored) kept += track_below(track, local->root) ? 1 : 0;
    const bool not_opened =
        std::find(unavailable_.begin(), unavailable_.end(), local->root) != unavailable_.end();
    bool unavailable = not_opened;
    if (!unavailable) {
      const bool any_found = std::any_of(tracks_.begin(), tracks_.end(), [&](const TrackRow& t) {
        return track_below(t, local->root) && stored_ids.contains(t.file_id);
      });
      auto device = stored_devices_.find(local->source_id);
      unavailable = support::root_unavailable(
          probe, device == stored_devices_.end() ? std::nullopt : device->second, kept, any_found);
    }
    if (!unavailable) {
      if (probe.device) root_devices_[local->source_id] = *probe.device;
      continue;
    }
    const std::size_t before = tracks_.size();
    std::erase_if(tracks_, [&](const TrackRow& t) { return track_below(t, local->root); });
    tracks_moved_ = tracks_moved_ || tracks_.size() != before;
    std::erase(skipped_, local->root);
    kept_roots_.push_back(local->root);
    const support::RootReach reach =
        probe.reach == support::RootReach::listed ? support::RootReach::unreachable : probe.reach;
    std::string line = "音乐文件夹「" + local->label + "」" +
                       std::string(support::unavailable_root_reason(reach));
    if (kept > 0) line += "，已保留 " + std::to_string(kept) + " 首";
    notices_.push_back(std::move(line));
  }
}

void ScanRun::record_root_devices() {
  if (root_devices_.empty()) return;
  MusicStoreLock lock = lock_music_store(MusicStore::folders);
  auto folders = load_music_folders();
  if (!folders) return;
  bool changed = false;
  for (MusicFolder& folder : *folders) {
    auto device = root_devices_.find(folder.cid);
    if (folder.source_type != kLocalSourceType || device == root_devices_.end()) continue;
    if (folder.root_device == device->second) continue;
    folder.root_device = device->second;
    changed = true;
  }
  if (changed) (void)save_music_folders(*folders);
}

CommandResult<MusicScanResult> ScanRun::run() {
  auto folders = load_music_folders();
  if (!folders) return folders.error();
  for (const MusicFolder& folder : *folders) stored_devices_[folder.cid] = folder.root_device;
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
    for (const std::string& visited : resumed.visited) note_skip(visited);
    tracks_ = std::move(resumed.tracks);
    for (std::size_t i = 0; i < tracks_.size(); ++i) file_ids_.insert(i);
    directories_ = resumed.directories;
    current_label_ = std::move(resumed.current_label);
  } else {
    if (*checkpoint) {
      if (auto cleared = clear_music_scan_checkpoint(); !cleared) return cleared.error();
    }
    queue_.assign(roots_.begin(), roots_.end());
  }
  if (auto saved = save_checkpoint(&MusicScanTimings::setup); !saved) return saved.error();
  stopped_ = false;

  auto walked = walk();
  clock_.lap(&MusicScanTimings::walk);
  if (!walked) return walked.error();
  if (walk_lock.owns_lock()) walk_lock.unlock();

  std::size_t count = 0;
  MusicScanResult result;
  {
    MusicStoreLock tracks_lock = lock_music_store(MusicStore::tracks);
    // The walk's last save, when its queue ran empty, goes beside the read
    // of the index and then beside the merge and the index's text: none of
    // them touches the checkpoint or what its text is made from. The index
    // is read (under this run's lock) on a thread of its own while the
    // text is made here, and the text is written on another while the
    // index is merged; that write is waited for before the index is
    // written or any failure answered, so files are written and failures
    // answered as if the save came first.
    auto reading = beside([] { return load_music_tracks(); });
    std::future<CommandResult<void>> last_save;
    if (last_save_due_) {
      auto text = std::make_shared<const std::string>(state_text());
      clock_.lap(&MusicScanTimings::checkpoint_encode);
      clock_.count_save();
      double* write_time = env_.timings != nullptr ? &env_.timings->last_save_write : nullptr;
      last_save = beside([text, write_time] {
        const SteadyClock::time_point start = SteadyClock::now();
        auto saved = write_music_scan_checkpoint(*text);
        if (write_time != nullptr) {
          *write_time += std::chrono::duration<double>(SteadyClock::now() - start).count();
        }
        return saved;
      });
    }
    auto finish_last_save = [&]() -> CommandResult<void> {
      if (!last_save.valid()) return {};
      auto saved = last_save.get();
      clock_.lap(&MusicScanTimings::checkpoint_write);
      return saved;
    };
    auto stored = reading.get();
    clock_.lap(&MusicScanTimings::index_read);
    if (!stored && (stored.error().code == "music_storage_invalid" ||
                    stored.error().code == "music_storage_read_failed")) {
      // The refusal asks for a scan: an index that no longer reads is
      // moved aside, and this run builds it anew.
      auto aside = set_aside_unreadable_music_tracks();
      if (aside && *aside) {
        notices_.push_back("音乐库索引文件已损坏，已移至 " + **aside + " 并重新建立");
        stored = std::vector<TrackRow>{};
      } else if (aside) {
        stored = load_music_tracks();
      } else {
        stored = std::move(aside).error();
      }
    }
    if (!stored) {
      if (auto saved = finish_last_save(); !saved) return saved.error();
      return stored.error();
    }
    settle_local_roots(*stored);
    std::vector<std::string> kept_below = unreadable_;
    kept_below.insert(kept_below.end(), kept_roots_.begin(), kept_roots_.end());
    MergedIndex merged =
        merge_scanned_tracks(std::move(tracks_), *stored, filter_, stopped_, kept_below);
    merged.result.skipped = skipped_;
    merged.result.notices = notices_;
    clock_.lap(&MusicScanTimings::merge);
    const std::string text = index_text(merged);
    clock_.lap(&MusicScanTimings::index_encode);
    if (auto saved = finish_last_save(); !saved) return saved.error();
    auto saved = write_store_text(support::app_data_dir() / kTracksFile, text);
    clock_.lap(&MusicScanTimings::index_write);
    if (!saved) return saved.error();
    count = merged.tracks.size();
    result = merged.result;
  }
  record_root_devices();
  if (auto cleared = clear_music_scan_checkpoint(); !cleared) return cleared.error();
  const std::string total = std::to_string(count);
  std::string notes;
  for (const std::string& notice : notices_) notes += "；" + notice;
  if (stopped_) {
    emit_music_scan_progress(env_.app, "cancelled", count, count,
                             "扫描已取消，共保留 " + total + " 首" + notes);
  } else {
    emit_music_scan_progress(env_.app, "done", count, count, "扫描完成，共 " + total + " 首" + notes);
  }
  clock_.lap(&MusicScanTimings::finish);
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
