// The real desktop window under Xvfb keeps what its pages store where no
// other account can read it: after the page wrote local storage, the folder
// holding it and the web view's data and cache folders of the program are
// owner-only, also when they were there with wider permissions before.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "support/json.h"

namespace zoz {
namespace {

namespace fs = std::filesystem;

// The program name the web view names its folders after.
constexpr const char* kProgramName = "zoz-data-folder-check";
constexpr const char* kStoredValue = "只属于本用户的字幕密钥-7f3a";

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<unsigned>(info.st_mode & 07777);
}

void make_folder_with_mode(const fs::path& path, unsigned mode) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  ASSERT_EQ(mode_of(path), mode) << path;
}

// The stored value as the web view writes it (UTF-16 in its database), or
// as UTF-8.
bool holds_value(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string utf8(kStoredValue);
  gsize written = 0;
  gchar* utf16 = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "UTF-16LE", "UTF-8",
                           nullptr, &written, nullptr);
  const std::string wide = utf16 != nullptr ? std::string(utf16, written) : std::string();
  g_free(utf16);
  return bytes.find(utf8) != std::string::npos ||
         (!wide.empty() && bytes.find(wide) != std::string::npos);
}

// The file under `root` that holds the stored value, once the web view
// has written it.
std::optional<fs::path> file_holding_value(const fs::path& root) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && holds_value(it->path())) return it->path();
  }
  return std::nullopt;
}

TEST(DesktopDataFolderTest, LocalStorageLivesInOwnerOnlyFolders) {
  g_set_prgname(kProgramName);
  testing::TempDir home;
  testing::use_home_folders(home.path());
  const fs::path data_root = home.path() / "data" / kProgramName;
  const fs::path cache_root = home.path() / "cache" / kProgramName;
  // From an earlier run with wider permissions: readable by everyone.
  make_folder_with_mode(data_root, 0755);
  make_folder_with_mode(cache_root, 0755);
  ASSERT_FALSE(fs::exists(data_root / "localstorage"));

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  std::optional<fs::path> stored;
  std::string answered;
  const int code = testing::run_with_user(app, [&](testing::PageDriver& driver) {
    auto wrote =
        driver.script("main", "localStorage.setItem('zoz-owner-only-check', " +
                                  support::write_json(support::Json(kStoredValue)) +
                                  "); return localStorage.getItem('zoz-owner-only-check');");
    answered = wrote.ok ? wrote.text : "failed: " + wrote.text;
    if (!wrote.ok) return;
    // The web view writes its database on its own schedule: wait for the
    // value to be on disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(stored = file_holding_value(home.path())) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(answered, support::write_json(support::Json(kStoredValue)));
  ASSERT_TRUE(stored) << "the page's local storage never reached the disk";

  // Where the web view keeps it for this program, in a folder made for it.
  const fs::path holder = stored->parent_path();
  EXPECT_EQ(holder, data_root / "localstorage") << *stored;
  EXPECT_EQ(mode_of(holder), 0700u) << holder;
  // The folders that were there with 0755 were tightened.
  EXPECT_EQ(mode_of(data_root), 0700u) << data_root;
  EXPECT_EQ(mode_of(cache_root), 0700u) << cache_root;
  // Nothing of the program's website data lies elsewhere in the data folder.
  for (const auto& entry : fs::directory_iterator(home.path() / "data")) {
    if (entry.path() == data_root) continue;
    EXPECT_FALSE(file_holding_value(entry.path())) << entry.path();
  }
}

}  // namespace
}  // namespace zoz
