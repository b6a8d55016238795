#include "support/directory_listing.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace zoz::support {

std::optional<std::vector<DirectoryEntry>> list_directory(int fd) {
  const int listing = ::dup(fd);
  if (listing < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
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

}  // namespace zoz::support
