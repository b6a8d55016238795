/*
 * Lists a directory, or tests it for emptiness, through a stream on a duplicated descriptor. The
 * overload for a path opens a descriptor of its own and hands it to the overload for descriptors.
 * A duplicate shares its read position with the original, so a listing also moves the caller's
 * descriptor forward.
 */
#include "support/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace zoz::support {

namespace {

// A stream over the directory open as `fd` on a duplicate of it, so that
// closing the stream leaves `fd` open; null when it cannot be opened.
DIR* open_stream(int fd) {
  const int listing = ::dup(fd);
  if (listing < 0) return nullptr;
  DIR* dir = ::fdopendir(listing);
  // fdopendir takes the descriptor over only when it succeeds; after a failure the duplicate still
  // has to be closed here.
  if (dir == nullptr) ::close(listing);
  return dir;
}

bool is_dot(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

std::optional<std::vector<DirectoryEntry>> list_directory(int fd) {
  DIR* dir = open_stream(fd);
  if (dir == nullptr) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (is_dot(name)) continue;
    // The name is copied because the view points into the stream's buffer, which the next readdir
    // may overwrite.
    entries.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<DirectoryEntry>> entries = list_directory(fd);
  ::close(fd);
  return entries;
}

std::optional<bool> directory_has_entries(int fd) {
  DIR* dir = open_stream(fd);
  if (dir == nullptr) return std::nullopt;
  std::optional<bool> found = false;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) found.reset();
      break;
    }
    if (!is_dot(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace zoz::support
