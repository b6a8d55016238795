/*
 * Measures folders on disk and deletes the oldest diagnostic job folders once their total passes a
 * bound. Pruning first lists the direct children of the area that hold the diagnostic file, each
 * with its write time and measured size, then works from that snapshot alone. Errors reported
 * through the error codes skip an entry or end a listing early, so sizes can come out low.
 */
#include "ai_subtitles/temp_area.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

namespace zoz::ai_subtitles {
namespace {

using Visited = std::set<std::pair<dev_t, ino_t>>;

// The visited set is shared by the whole recursion and holds folders only, by device and inode. A
// file reached by two names is therefore counted twice.
std::uint64_t measure(const std::filesystem::path& path, Visited& visited) {
  struct stat info {};
  bool known = ::stat(path.c_str(), &info) == 0;
  if (known && !S_ISDIR(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  // A folder (or something that cannot be read): measure what it lists,
  // each folder once, so a link back up cannot loop.
  if (known && !visited.insert({info.st_dev, info.st_ino}).second) return 0;
  std::error_code error;
  std::filesystem::directory_iterator it(path, error);
  if (error) return 0;
  std::uint64_t total = 0;
  for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
    if (error) break;
    total = saturating_add(total, measure(it->path(), visited));
  }
  return total;
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Comparing with max - b keeps the test itself from overflowing: for a = max - 1 and b = 5, a
  // exceeds max - 5, so the result is max.
  return a > max - b ? max : a + b;
}

std::uint64_t directory_size(const std::filesystem::path& path) {
  Visited visited;
  return measure(path, visited);
}

bool is_diagnostic_folder(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error) || error) return false;
  return std::filesystem::is_regular_file(path / kDiagnosticFileName, error) && !error;
}

std::vector<TempJobFolder> diagnostic_job_folders(const std::filesystem::path& area) {
  std::vector<TempJobFolder> folders;
  std::error_code error;
  std::filesystem::directory_iterator it(area, error);
  if (error) return folders;
  for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = it->path();
    if (!is_diagnostic_folder(path)) continue;
    std::error_code time_error;
    // This is the folder's own time, which moves when entries are added or removed, not when a
    // file inside is rewritten.
    auto write_time = it->last_write_time(time_error);
    if (time_error) continue;
    folders.push_back({write_time, directory_size(path), path});
  }
  return folders;
}

std::uint64_t prune_ai_subtitle_temp_cache(const std::filesystem::path& area, std::uint64_t bound) {
  std::vector<TempJobFolder> folders = diagnostic_job_folders(area);
  if (folders.empty()) return 0;
  std::uint64_t total = 0;
  for (const auto& folder : folders) total = saturating_add(total, folder.size_bytes);
  if (total <= bound) return 0;
  // Folders with equal times keep their listing order.
  std::stable_sort(
      folders.begin(), folders.end(),
      [](const TempJobFolder& a, const TempJobFolder& b) { return a.write_time < b.write_time; });
  std::uint64_t freed = 0;
  for (const auto& folder : folders) {
    if (total <= bound) break;
    std::error_code error;
    std::filesystem::remove_all(folder.path, error);
    // A folder that fails to go still counts in the total, so newer ones are deleted in its place.
    // With sizes 6, 5, 4 and bound 10, deleting the 6 leaves 9 and stops; if that fails, the 5
    // goes and leaves 10.
    if (error) continue;
    freed = saturating_add(freed, folder.size_bytes);
    // The total may have saturated below the true sum, so the subtraction is clamped at 0 to avoid
    // wrapping.
    total = total > folder.size_bytes ? total - folder.size_bytes : 0;
  }
  return freed;
}

}  // namespace zoz::ai_subtitles
