// The names in one open directory, read in one go. The walks over local
// folders (the video library's, the local catalogue's, the music scan's)
// list each folder through here and decide themselves what to do with
// each kind of entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zoz::support {

struct DirectoryEntry {
  std::string name;
  // The listing's type (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN ...); a file
  // system that does not tell gives DT_UNKNOWN.
  unsigned char type = 0;
};

// Every entry of the directory open as `fd` but "." and "..", sorted by
// the bytes of their names so that every run sees the same order; none
// when it cannot be listed. The descriptor stays open and the caller's;
// it is listed from where it stands (a descriptor just opened: the whole).
std::optional<std::vector<DirectoryEntry>> list_directory(int fd);
// The same for the directory at `path`, opened for the listing alone;
// none when it cannot be opened or listed.
std::optional<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path);

// Whether the directory open as `fd` holds any entry but "." and "..",
// read only up to the first one; none when it cannot be read. The
// descriptor stays open and the caller's.
std::optional<bool> directory_has_entries(int fd);

}  // namespace zoz::support
