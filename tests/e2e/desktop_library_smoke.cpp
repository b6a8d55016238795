// The library page in the real desktop shell under a virtual display:
// signed in through the cloud double, TMDB set up against the TMDB double,
// a real folder added, scanned and scraped, the library view shows the
// film's poster card. A screenshot of the window is kept as an artifact.
// Runs inside a private keyring session (the credentials live there).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "doubles/cloud/cloud_double.h"
#include "doubles/tmdb/tmdb_double.h"
#include "support/json.h"

namespace zoz {
namespace {
using support::Json;

TEST(DesktopLibrary, ShowsTheScrapedLibrary) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  doubles::CloudDouble cloud;
  cloud.set_profile({{"user_id", 20240101}, {"user_name", "影库用户"}});
  doubles::tmdb::TmdbDouble tmdb;
  tmdb.add_title(
      {"movie", 949, {{"title", "Heat"}, {"release_date", "1995-12-15"}, {"overview", "Heat"}}});
  cloud.start();
  tmdb.start();
  for (const auto& [name, value] : cloud.environment()) setenv(name.c_str(), value.c_str(), 1);
  for (const auto& [name, value] : tmdb.environment()) setenv(name.c_str(), value.c_str(), 1);

  const std::filesystem::path folder = home.path() / "影片";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(testing::make_test_video(folder / "Heat.1995.mp4", 1));
  const std::filesystem::path artifacts = testing::artifacts_folder(home.path());

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  Json signed_in;
  Json tested;
  Json scraped;
  Json cards;
  bool saved = false;
  using testing::command_script;

  int code = testing::run_with_user(app, [&](testing::PageDriver& driver) {
    Json begun = driver.until(
        "main", command_script("begin_qel_login", {{"forceRefresh", true}}),
        [](const Json& state) {
          return state.is_object() && state.value("state", "") == "authorizing";
        },
        20, std::chrono::milliseconds(500));
    EXPECT_TRUE(begun.is_object()) << begun.dump();
    cloud.set_qr_status(2);
    signed_in = driver.until(
        "main", command_script("poll_qel_login", Json::object()),
        [](const Json& state) {
          return state.is_object() && state.value("state", "") == "signedIn";
        },
        100, std::chrono::milliseconds(100));
    tested = driver.until(
        "main", command_script("test_tmdb_api_key", {{"apiKey", tmdb.v3_key()}}),
        [](const Json& status) { return status.is_object(); }, 3);
    const std::string root = std::filesystem::canonical(folder).string();
    driver.until(
        "main", command_script("add_local_library_source", {{"path", root}}),
        [](const Json& snapshot) { return snapshot.is_object(); }, 3);
    driver.until(
        "main", command_script("scan_library_source", {{"sourceId", "local:" + root}}),
        [](const Json& snapshot) { return snapshot.is_object(); }, 3);
    scraped = driver.until(
        "main", command_script("scrape_library_source", {{"sourceId", "local:" + root}}),
        [](const Json& snapshot) { return snapshot.is_object(); }, 3);
    // The page reads the login state at start: load it again, then open the library.
    driver.script("main", "location.reload(); return true;");
    cards = driver.until(
        "main",
        "const nav = document.querySelector('.nav-list button[title=\"影库\"]');"
        "if (!nav) return null; if (!document.querySelector('.library-react')) { nav.click(); "
        "return null; }"
        "const cards = [...document.querySelectorAll('.library-poster-card strong')];"
        // The reload shows the splash again: the picture is taken once it has gone.
        "const splash = document.getElementById('startup-splash');"
        "if (splash && getComputedStyle(splash).visibility !== 'hidden') return null;"
        "return cards.length ? cards.map((c) => c.textContent) : null;",
        [](const Json& titles) { return titles.is_array(); }, 300, std::chrono::milliseconds(200));
    saved = driver.snapshot("main", artifacts / "desktop-library-window.png");
  });

  EXPECT_EQ(code, 0);
  ASSERT_TRUE(signed_in.is_object()) << signed_in.dump();
  ASSERT_TRUE(tested.is_object()) << tested.dump();
  EXPECT_EQ(tested.value("verified", false), true) << tested.dump();
  ASSERT_TRUE(scraped.is_object()) << scraped.dump();
  EXPECT_EQ(cards, (Json{"Heat"})) << cards.dump();
  EXPECT_TRUE(saved) << "no screenshot of the library window";
}

}  // namespace
}  // namespace zoz
