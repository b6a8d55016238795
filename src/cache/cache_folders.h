// The cache folders beneath the application data folder, their sizes and
// their clearing by category.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/command_error.h"
#include "support/record.h"

namespace zoz::cache {

// The size the image caches are trimmed to, reported in CacheUsage.
inline constexpr std::uint64_t kImageCacheLimitBytes = 268435456;

// The byte counts the settings page shows.
struct CacheUsage {
  std::uint64_t total_bytes = 0;
  std::uint64_t local_poster_bytes = 0;
  std::uint64_t remote_image_bytes = 0;  // the size of "tmdb-cache", as the page expects
  std::uint64_t legacy_poster_bytes = 0;
  std::uint64_t video_cache_bytes = 0;
  std::uint64_t image_cache_bytes = 0;
  std::uint64_t subtitle_cache_bytes = 0;
  std::uint64_t library_cache_bytes = 0;
  std::uint64_t download_cache_bytes = 0;
  std::uint64_t temporary_cache_bytes = 0;
  std::uint64_t local_poster_limit_bytes = kImageCacheLimitBytes;
  std::uint64_t remote_image_limit_bytes = kImageCacheLimitBytes;
};
const support::RecordTable<CacheUsage>& record_table(support::RecordTag<CacheUsage>);

// Folders of the layout, all beneath support::app_data_dir().
std::filesystem::path cache_root();           // "cache"
std::filesystem::path local_poster_folder();  // "cache/local-posters"
std::filesystem::path remote_image_folder();  // "cache/remote-images"
std::filesystem::path temporary_folder();     // "cache/temp"

// Bytes of the regular files beneath the folder, saturating. Links are
// never followed (a link counts nothing), so a link out of the cache or a
// link cycle cannot be measured; unreadable folders and entries count 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

// Measures the nine cache folders.
CacheUsage cache_usage();

// Whether AI-subtitle jobs keep working files in the cache now: `running`
// answers true when the job table holds a job or its lock is poisoned. The
// application holds one wired to the AI-subtitle job table among the area
// states; where none is, or it has no function, no job can exist.
struct AiSubtitleJobsCheck {
  bool (*running)() = nullptr;
};

// Removes the folders of one category ("video", "image", "subtitle",
// "library", "download", "temporary", "all") and measures again. A link is
// removed as a link; its target is never touched. "temporary" and "all" are
// refused while `ai_jobs` (when given) reports running jobs.
support::CommandResult<CacheUsage> clear_cache_category_files(std::string_view category,
                                                              const AiSubtitleJobsCheck* ai_jobs);

}  // namespace zoz::cache
