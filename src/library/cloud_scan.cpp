/*
 * Walks a cloud folder tree with a queue and collects its video files. Each pass lists the folder
 * at the front, queues its unseen subfolders, keeps its unseen videos, and only then moves the
 * folder from the queue to the visited set and saves the checkpoint. An error therefore ends the
 * scan with the last saved state still naming the unfinished folder, and the next call resumes
 * there.
 */
#include "library/cloud_scan.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "library/scan_checkpoint.h"
#include "library/scan_progress.h"
#include "support/clock.h"
#include "support/media_extensions.h"
#include "support/text.h"

namespace zoz::library {
namespace {

// Despite its name, parent_id is the id of the folder to list; a folder without one is the drive's
// root and is keyed "root".
std::string folder_key(const CloudScanDirectory& folder) {
  return folder.parent_id ? *folder.parent_id : "root";
}

// The folders waiting, with a count per id for the "already queued" test.
class PendingFolders {
 public:
  explicit PendingFolders(std::vector<CloudScanDirectory> folders) {
    for (CloudScanDirectory& folder : folders) push(std::move(folder));
  }

  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  const CloudScanDirectory& front() const { return queue_.front(); }
  const std::deque<CloudScanDirectory>& queue() const { return queue_; }

  void push(CloudScanDirectory folder) {
    if (folder.parent_id) ++ids_[*folder.parent_id];
    queue_.push_back(std::move(folder));
  }

  void pop() {
    // A reference into the queue: the count must be lowered before pop_front destroys the folder.
    // The queue must not be empty.
    const CloudScanDirectory& folder = queue_.front();
    if (folder.parent_id) {
      auto found = ids_.find(*folder.parent_id);
      if (found != ids_.end() && --found->second == 0) ids_.erase(found);
    }
    queue_.pop_front();
  }

  bool holds(const std::string& id) const { return ids_.contains(id); }

 private:
  std::deque<CloudScanDirectory> queue_;
  std::unordered_map<std::string, std::size_t> ids_;
};

}  // namespace

// Takes the text after the last dot, so "a.b.mkv" gives "mkv". A name whose only dot comes first,
// such as ".mkv", has no extension and is refused.
bool is_cloud_video_name(std::string_view name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return support::is_valid_utf8(extension) && support::is_media_video_extension(extension);
}

support::CommandResult<std::vector<CloudMedia>> scan_cloud_library_folder(
    const LibrarySource& source, const CloudScanServices& services, platform::AppHandle* app) {
  std::unique_lock<support::FifoMutex> held(*services.lock);

  auto loaded = load_cloud_scan_checkpoint(source);
  if (!loaded) return std::move(loaded).error();
  std::optional<CloudScanCheckpoint>& checkpoint = *loaded;

  const bool resumed = checkpoint.has_value();
  std::vector<CloudScanDirectory> start;
  std::unordered_set<std::string> visited;
  std::vector<CloudMedia> files;
  std::unordered_set<std::string> seen_files;
  std::uint64_t started_at = 0;
  if (resumed) {
    start = std::move(checkpoint->pending);
    visited.insert(checkpoint->visited.begin(), checkpoint->visited.end());
    files = std::move(checkpoint->files);
    // The checkpoint keeps no set of file ids, so it is rebuilt from the files already found.
    for (const CloudMedia& media : files) seen_files.insert(media.id);
    started_at = checkpoint->started_at;
  } else {
    start.push_back(CloudScanDirectory{source.root_id, source.root});
    started_at = support::unix_now_seconds();
  }
  PendingFolders pending(std::move(start));
  auto save = [&] {
    return save_cloud_scan_checkpoint(source, pending.queue(), visited, files, started_at);
  };
  // Saved before the first listing, so even a scan that fails on its first folder leaves a
  // checkpoint with its start time.
  if (auto saved = save(); !saved) return std::move(saved).error();

  auto progress = [&](const char* message, const std::string& directory) {
    LibraryScanProgress event;
    event.source_id = source.id;
    event.source_name = source.name;
    event.state = "running";
    event.directories_visited = visited.size();
    event.directories_queued = pending.size();
    event.media_found = files.size();
    event.current_directory = directory;
    event.message = message;
    emit_library_scan_progress(app, event);
  };

  while (!pending.empty()) {
    const CloudScanDirectory folder = pending.front();
    const std::string key = folder_key(folder);
    // The push below skips known ids, so this catches a folder that a loaded checkpoint holds both
    // as pending and as visited. Dropping it is saved too.
    if (visited.contains(key)) {
      pending.pop();
      if (auto saved = save(); !saved) return std::move(saved).error();
      continue;
    }
    progress(resumed ? "正在从断点继续读取云端目录" : "正在读取云端目录", folder.directory);
    auto listed = services.list_folder(folder.parent_id);
    // Nothing of this folder has been recorded yet, so a later scan lists it again from the
    // beginning.
    if (!listed) return std::move(listed).error();
    for (cloudqel::CloudFileItem& item : *listed) {
      std::string path = folder.directory + "/" + item.name;
      if (item.item_type == "folder") {
        // The folder being listed is still in the queue here, so one with an id that turns up in
        // its own listing is skipped as well.
        if (visited.contains(item.id) || pending.holds(item.id)) continue;
        pending.push(CloudScanDirectory{item.id, std::move(path)});
        continue;
      }
      // The name is tested before it is moved into the record below. Ids decide what is a
      // duplicate, so two files of the same name are both kept.
      if (!is_cloud_video_name(item.name) || seen_files.contains(item.id)) continue;
      seen_files.insert(item.id);
      CloudMedia media;
      media.id = item.id;
      media.name = std::move(item.name);
      media.path = "cloud://" + item.id;
      media.directory = folder.directory;
      media.size = item.size;
      media.pick_code = std::move(item.pick_code);
      media.parent_id = std::move(item.parent_id);
      media.thumbnail = std::move(item.thumbnail);
      files.push_back(std::move(media));
    }
    // Popped only once its contents are recorded; popping earlier would let the saved queue lose a
    // half-read folder. From a fresh start with three subfolders, the counts go from 0 visited and
    // 1 queued to 1 and 3.
    pending.pop();
    visited.insert(key);
    if (auto saved = save(); !saved) return std::move(saved).error();
    progress("正在整理目录内容", folder.directory);
  }
  return files;
}

}  // namespace zoz::library
