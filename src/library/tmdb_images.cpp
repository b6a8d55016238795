/*
 * Keeps downloaded artwork as files in one folder of the application data. cache_tmdb_image
 * derives the file name from the address, returns the file when it exists, and otherwise
 * downloads, stores and trims the folder. When a download or write fails it returns the address
 * itself, so the caller keeps a usable reference.
 */
#include "library/tmdb_images.h"

#include <sys/stat.h>

#include "cache/remote_image_cache.h"
#include "support/app_data_dir.h"
#include "support/hash.h"
#include "support/text.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

// The query and the folders are cut off first, so dots in them do not count: "/w780/a.jpg?v=1.2"
// gives "jpg". At most five ASCII letters or digits pass, which keeps separators out of the file
// name.
std::string extension_of(std::string_view address) {
  std::string_view path = address.substr(0, address.find('?'));
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // No extension at all gives "img"; an empty one (a name ending in ".")
  // is used as it is.
  if (dot == std::string_view::npos || dot == 0) return "img";
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() >= 6) return "img";
  for (char c : extension) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return "img";
  }
  return std::string(extension);
}

}  // namespace

fs::path tmdb_cache_folder() { return support::app_data_dir() / kTmdbCacheFolder; }

std::string tmdb_image_file_name(std::string_view address) {
  // The whole address is hashed, size and query included, so two sizes of one picture get separate
  // files.
  return support::hex16(support::text_hash(address)) + "." + extension_of(address);
}

std::optional<std::string> cache_tmdb_image(const std::optional<std::string>& address,
                                            const support::HttpClient& client) {
  if (!address) return std::nullopt;
  // Anything but a web address, such as a path cached earlier, passes through unchanged.
  if (!address->starts_with("http://") && !address->starts_with("https://")) return address;
  const fs::path folder = tmdb_cache_folder();
  const fs::path target = folder / tmdb_image_file_name(*address);
  struct stat st {};
  // An existing file is used without asking the server again; a folder of that name does not
  // count.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    return support::to_valid_utf8(target.string());
  }
  support::HttpRequest request = support::HttpRequest::get(*address);
  request.max_body_bytes = kMaxTmdbImageBytes;
  auto response = client.send(request);
  if (!response || response->body_error || response->status < 200 || response->status > 299) {
    return address;
  }
  // An empty image must not be stored, as the check above would then return it on later calls.
  if (response->body.empty() || response->body.size() > kMaxTmdbImageBytes) return address;
  if (!cache::write_cached_image(target, response->body)) return address;
  // Runs after the write, so the new image is already in the folder when it is trimmed.
  cache::trim_image_cache(folder, kTmdbCacheLimitBytes);
  return support::to_valid_utf8(target.string());
}

}  // namespace zoz::library
