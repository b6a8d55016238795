/*
 * Keeps images as files whose name is the key's digest plus an extension for the format found in
 * the bytes. Storing checks the image, writes it through a temporary sibling and then trims the
 * folder; looking up needs only the key and tries each extension in turn. No index is held in
 * memory: the folder is the only state, and file modification times decide what is trimmed first.
 */
#include "cache/remote_image_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include "cache/cache_folders.h"
#include "cache/image_codec.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::cache {
namespace fs = std::filesystem;
namespace {

// Has to cover each extension image_extension can return, or a file stored under a missing one
// would not be found again.
constexpr std::string_view kExtensions[] = {"png", "jpg", "gif", "webp"};

// A regular file of at least one byte, links followed.
bool is_stored(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::string remote_image_digest(std::string_view key) {
  // Trimming here makes " a " and "a" name the same file, for storing and looking up alike.
  return support::sha256_hex(support::trim(key));
}

std::optional<fs::path> cache_remote_image(std::string_view key, std::string_view bytes) {
  if (support::trim(key).empty()) return std::nullopt;
  if (bytes.empty() || bytes.size() > kMaxRemoteImageBytes) return std::nullopt;
  // Runs before the name is built, so bytes of an unknown format do not reach image_extension's
  // "jpg" fallback.
  if (!check_image(bytes)) return std::nullopt;

  const fs::path folder = remote_image_folder();
  const fs::path target = folder / (remote_image_digest(key) + "." +
                                    std::string(image_extension(sniff_image_format(bytes))));
  if (is_stored(target)) return target;

  if (!write_cached_image(target, bytes)) return std::nullopt;
  // Only a newly written file triggers trimming; the early return above skips the folder scan.
  trim_image_cache(folder, kImageCacheLimitBytes);
  return target;
}

bool write_cached_image(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return false;
  return static_cast<bool>(
      support::write_file_through_temp(target, bytes,
                                       support::part_sibling_path(target, support::writer_tag())));
}

std::optional<fs::path> find_cached_remote_image(std::string_view key) {
  if (support::trim(key).empty()) return std::nullopt;
  const fs::path folder = remote_image_folder();
  const std::string digest = remote_image_digest(key);
  for (std::string_view extension : kExtensions) {
    fs::path candidate = folder / (digest + "." + std::string(extension));
    if (is_stored(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> cached_remote_image(
    std::string_view key, const std::function<std::optional<std::string>()>& download) {
  if (support::trim(key).empty()) return std::nullopt;
  if (auto stored = find_cached_remote_image(key)) return stored;
  std::optional<std::string> bytes = download();
  if (!bytes) return std::nullopt;
  // Downloaded bytes pass the same checks as any others, so an unusable download gives nothing and
  // is not remembered: the next call downloads again.
  return cache_remote_image(key, *bytes);
}

void trim_image_cache(const fs::path& folder, std::uint64_t limit) {
  struct Stored {
    fs::path path;
    fs::file_time_type modified;
    std::uint64_t size;
  };
  std::vector<Stored> files;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // An error while advancing ends the scan, and the files gathered so far are still trimmed.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    if (support::file_extension(entry.path()) == "part") {
      fs::remove(entry.path(), entry_ec);
      continue;
    }
    const std::uint64_t size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    const fs::file_time_type modified = entry.last_write_time(entry_ec);
    // A file whose size or time cannot be read is neither counted nor deleted.
    if (entry_ec) continue;
    files.push_back({entry.path(), modified, size});
    // Stops at the largest value instead of wrapping to a small total that would pass as under the
    // limit.
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
  }
  if (total <= limit) return;
  // Oldest first: with a limit of 100 and sizes 60, 30 and 40 from old to new, the total of 130
  // drops to 70 after the first removal and the other two stay.
  std::stable_sort(files.begin(), files.end(),
                   [](const Stored& a, const Stored& b) { return a.modified < b.modified; });
  for (const Stored& file : files) {
    if (total <= limit) break;
    std::error_code remove_ec;
    // Only a removal that worked lowers the total; otherwise the loop goes on to the next oldest
    // file.
    if (fs::remove(file.path, remove_ec) && !remove_ec) total -= std::min(total, file.size);
  }
}

}  // namespace zoz::cache
