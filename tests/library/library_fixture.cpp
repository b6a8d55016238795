/*
 * Gives the library tests a world of their own: APPDATA points into a temporary folder and the
 * process clock at a virtual one. Both settings belong to the whole process, so the object that
 * makes one must outlive the code that uses it. The free functions move raw bytes to and from disk
 * and build source records without calling the library's commands.
 */
#include "library_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <algorithm>

namespace zoz::testing {
namespace fs = std::filesystem;

// Only the variable is set; the folder is not created, and ScanLibraryNeedsASource relies on
// data() being absent at first.
LibraryFixture::LibraryFixture() { ::setenv("APPDATA", (temp.path() / "roaming").c_str(), 1); }

LibraryFixture::~LibraryFixture() { ::unsetenv("APPDATA"); }

fs::path LibraryFixture::data() const { return temp.path() / "roaming" / "com.zoziveded.desktop"; }

fs::path LibraryFixture::media() const { return temp.path() / "media"; }

ScopedClock::ScopedClock(std::uint64_t seconds)
    : clock(true, support::Clock::WallTime(std::chrono::seconds(seconds))) {
  // The process clock gets the address of a member, so this object must stay in place until its
  // destructor clears the pointer.
  support::set_process_clock(&clock);
}

ScopedClock::~ScopedClock() { support::set_process_clock(nullptr); }

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  // With an error code, a missing folder gives an end iterator and so an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

library::LibrarySource local_source(const fs::path& root) {
  library::LibrarySource source;
  // Links are resolved, and the weak form also accepts a root that does not exist.
  source.root = fs::weakly_canonical(root).string();
  source.id = "local:" + source.root;
  source.name = root.filename().string();
  source.source_type = library::kLocalSourceType;
  source.added_at = 1;
  return source;
}

library::LibrarySource cloud_source(const std::optional<std::string>& folder_id,
                                    const std::string& label) {
  library::LibrarySource source;
  // Folder "42" gives "cloudqel:42"; no folder gives "cloudqel:root", with root_id left empty.
  source.id = folder_id ? "cloudqel:" + *folder_id : "cloudqel:root";
  source.name = label;
  source.source_type = library::kCloudSourceType;
  source.root = label;
  source.root_id = folder_id;
  source.added_at = 1;
  return source;
}

}  // namespace zoz::testing
