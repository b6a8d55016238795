/*
 * Measures and clears the cache folders. Each folder is described once as a constant, and
 * `folder_path` turns it into a path when needed; categories are lists of these constants.
 * Clearing finds the category by name, removes its folders and returns a fresh `cache_usage`,
 * which is built from `dir_size` of each folder. The folders lie under `support::app_data_dir()`,
 * so that has to be set before the paths are used. Nothing is remembered between calls.
 */
#include "cache/cache_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "support/app_data_dir.h"
#include "support/directory_listing.h"

namespace zoz::cache {
namespace fs = std::filesystem;
namespace {

// Compares with the room left above `a`, since a + b itself could wrap. With a at the maximum less
// 1 and b = 5, 5 > 1 holds and the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Where a folder of the layout lies.
enum class Parent { cache, app_data };
// Keeps a parent and a name instead of a path, so the table can be constexpr while the data folder
// is known only at run time.
struct Folder {
  Parent parent;
  const char* name;
};

constexpr Folder kVideo{Parent::cache, "video"};
constexpr Folder kLocalPosters{Parent::cache, "local-posters"};
constexpr Folder kRemoteImages{Parent::cache, "remote-images"};
constexpr Folder kLegacyPosters{Parent::app_data, "posters"};
constexpr Folder kLibrary{Parent::app_data, "tmdb-cache"};
constexpr Folder kSubtitles{Parent::cache, "subtitles"};
constexpr Folder kDownloads{Parent::cache, "downloads"};
constexpr Folder kTemp{Parent::cache, "temp"};
constexpr Folder kAiSubtitles{Parent::cache, "ai-subtitles"};

fs::path folder_path(const Folder& folder) {
  return (folder.parent == Parent::cache ? cache_root() : support::app_data_dir()) / folder.name;
}

// `folders` only views an array, so the array must outlive the category; the ones below have
// static storage.
struct Category {
  std::string_view name;
  std::span<const Folder> folders;
};

constexpr Folder kVideoFolders[] = {kVideo};
constexpr Folder kImageFolders[] = {kLocalPosters, kRemoteImages, kLegacyPosters};
constexpr Folder kSubtitleFolders[] = {kSubtitles};
constexpr Folder kLibraryFolders[] = {kLibrary};
constexpr Folder kDownloadFolders[] = {kDownloads};
constexpr Folder kTemporaryFolders[] = {kTemp, kAiSubtitles};
// Holds the folders of all the other categories. A new folder has to be added here, to its own
// category and to `cache_usage`, or clearing and measuring will disagree.
constexpr Folder kAllFolders[] = {kVideo, kLocalPosters, kRemoteImages, kSubtitles,    kDownloads,
                                  kTemp,  kAiSubtitles,  kLibrary,      kLegacyPosters};

constexpr Category kCategories[] = {
    {"video", kVideoFolders},     {"image", kImageFolders},       {"subtitle", kSubtitleFolders},
    {"library", kLibraryFolders}, {"download", kDownloadFolders}, {"temporary", kTemporaryFolders},
    {"all", kAllFolders},
};

support::CommandError error(std::string_view code, std::string_view message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

}  // namespace

// Pairs each member with the name it carries in the record. The table is built on the first call
// and shared by later ones; a new member of CacheUsage needs its line here.
const support::RecordTable<CacheUsage>& record_table(support::RecordTag<CacheUsage>) {
  using U = CacheUsage;
  using support::field;
  static const support::RecordTable<U> table(
      "CacheUsage", {
                        field<&U::total_bytes>("totalBytes"),
                        field<&U::local_poster_bytes>("localPosterBytes"),
                        field<&U::remote_image_bytes>("remoteImageBytes"),
                        field<&U::legacy_poster_bytes>("legacyPosterBytes"),
                        field<&U::video_cache_bytes>("videoCacheBytes"),
                        field<&U::image_cache_bytes>("imageCacheBytes"),
                        field<&U::subtitle_cache_bytes>("subtitleCacheBytes"),
                        field<&U::library_cache_bytes>("libraryCacheBytes"),
                        field<&U::download_cache_bytes>("downloadCacheBytes"),
                        field<&U::temporary_cache_bytes>("temporaryCacheBytes"),
                        field<&U::local_poster_limit_bytes>("localPosterLimitBytes"),
                        field<&U::remote_image_limit_bytes>("remoteImageLimitBytes"),
                    });
  return table;
}

fs::path cache_root() {
  return support::app_data_dir() / "cache";
}
fs::path local_poster_folder() {
  return folder_path(kLocalPosters);
}
fs::path remote_image_folder() {
  return folder_path(kRemoteImages);
}
fs::path temporary_folder() {
  return folder_path(kTemp);
}

// Walks the tree with a list of pending folders instead of recursion, so deep nesting uses neither
// call stack nor more than one open descriptor of its own. A file of 100 bytes and one of 50 in a
// subfolder give 150.
std::uint64_t dir_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::vector<std::string> pending{folder.native()};
  while (!pending.empty()) {
    // Moved out before the pop, because pushing subfolders below may reallocate the list and would
    // invalidate a reference into it.
    const std::string path = std::move(pending.back());
    pending.pop_back();
    // O_NOFOLLOW: a folder that turned into a link is not entered.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A missing folder ends up here too and counts 0, so callers need not check for existence.
    if (fd < 0) continue;
    if (const auto entries = support::list_directory(fd)) {
      for (const support::DirectoryEntry& entry : *entries) {
        struct stat st {};
        // Looked up relative to the open descriptor and without following links, so the entry is
        // examined in the very folder that was listed.
        if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          pending.push_back(path + "/" + entry.name);
        } else if (!S_ISLNK(st.st_mode) && st.st_size > 0) {
          // Adds the file's length, not the disk blocks it occupies: a sparse file counts in full.
          total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
        }
      }
    }
    ::close(fd);
  }
  return total;
}

CacheUsage cache_usage() {
  CacheUsage usage;
  usage.local_poster_bytes = dir_size(folder_path(kLocalPosters));
  const std::uint64_t remote_images = dir_size(folder_path(kRemoteImages));
  usage.legacy_poster_bytes = dir_size(folder_path(kLegacyPosters));
  usage.library_cache_bytes = dir_size(folder_path(kLibrary));
  // Repeats the library size. The real size of "remote-images" is kept in `remote_images` and
  // enters only the image sum.
  usage.remote_image_bytes = usage.library_cache_bytes;
  usage.video_cache_bytes = dir_size(folder_path(kVideo));
  usage.subtitle_cache_bytes = dir_size(folder_path(kSubtitles));
  usage.download_cache_bytes = dir_size(folder_path(kDownloads));
  usage.temporary_cache_bytes =
      saturating_add(dir_size(folder_path(kTemp)), dir_size(folder_path(kAiSubtitles)));
  usage.image_cache_bytes = saturating_add(saturating_add(remote_images, usage.local_poster_bytes),
                                           usage.legacy_poster_bytes);
  std::uint64_t total = 0;
  // Sums the six categories, which share no folder. With local posters 10, remote images 20,
  // legacy posters 5 and library 40, the image part is 35 and these add 75; adding
  // `remote_image_bytes` as well would count the 40 twice.
  for (std::uint64_t part :
       {usage.image_cache_bytes, usage.library_cache_bytes, usage.video_cache_bytes,
        usage.subtitle_cache_bytes, usage.download_cache_bytes, usage.temporary_cache_bytes}) {
    total = saturating_add(total, part);
  }
  usage.total_bytes = total;
  return usage;
}

support::CommandResult<CacheUsage> clear_cache_category_files(std::string_view category,
                                                              const AiSubtitleJobsCheck* ai_jobs) {
  // Only these two categories include "ai-subtitles", so the others may be cleared while jobs run.
  // The question is asked once, before anything is deleted.
  if (category == "all" || category == "temporary") {
    if (ai_jobs != nullptr && ai_jobs->running != nullptr && ai_jobs->running()) {
      return error("cache_clear_ai_subtitle_busy", "AI 字幕正在生成，请完成或取消后再清理临时缓存",
                   true);
    }
  }
  const Category* found = nullptr;
  for (const Category& candidate : kCategories) {
    // The comparison is exact, so "Video" is not found; the caller has to trim the name
    // beforehand.
    if (candidate.name == category) found = &candidate;
  }
  if (found == nullptr) return error("cache_category_invalid", "缓存分类无法识别", false);

  for (const Folder& folder : found->folders) {
    const fs::path path = folder_path(folder);
    std::error_code ec;
    // A folder that is itself a link is removed as a link.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    fs::remove_all(path, ec);
    // Stops at the first failure, with the folders before it already gone. A retry passes over
    // those as missing and goes on with the rest.
    if (ec) return error("cache_clear_failed", "缓存目录清理失败", true);
  }
  return cache_usage();
}

}  // namespace zoz::cache
