// An application data folder of the test's own ($APPDATA points into a
// fresh folder) and small helpers for the library's files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/ordinary_file_access.h"
#include "common/temp_dir.h"
#include "library/library_records.h"
#include "support/clock.h"

namespace zoz::testing {

class LibraryFixture {
 public:
  LibraryFixture();
  ~LibraryFixture();
  LibraryFixture(const LibraryFixture&) = delete;
  LibraryFixture& operator=(const LibraryFixture&) = delete;

  // The application data folder.
  std::filesystem::path data() const;
  // A folder for media trees, outside the data folder.
  std::filesystem::path media() const;

  TempDir temp;
};

// The process clock stands at `seconds` (and moves only when told) while
// this lives.
class ScopedClock {
 public:
  explicit ScopedClock(std::uint64_t seconds);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  support::VirtualClock clock;
};

// Writes the bytes, creating the parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
// The names in a folder, sorted; the folder need not exist.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// A local source over a folder, as add_local_library_source makes it.
library::LibrarySource local_source(const std::filesystem::path& root);
// A cloud source over a folder id (none: the drive's root).
library::LibrarySource cloud_source(const std::optional<std::string>& folder_id,
                                    const std::string& label);

}  // namespace zoz::testing
