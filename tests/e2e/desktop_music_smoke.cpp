// The music views in the real desktop shell under a virtual display: the
// main window's music page (signed out, its showcase) and a music window
// whose player shows the music artwork and the lyrics panel for a sine tone
// made by the ffmpeg tool. A driver thread plays the user; the shell's loop
// runs on the main thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "support/json.h"

namespace zoz {
namespace {
using support::Json;

TEST(DesktopMusic, TheMusicPageAndTheMusicWindowLoad) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  const std::filesystem::path song = home.path() / "01 - 歌手 - 晨曲.mp3";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=duration=20 '" +
      song.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  Json showcase;
  Json artwork;
  Json lyrics;

  int code = testing::run_with_user(app, [&](testing::PageDriver& driver) {
    showcase = driver.until(
        "main",
        "const nav = [...document.querySelectorAll('.nav-list button')].find((b) => b.title === "
        "'乐库');"
        "if (!nav) return null; nav.click();"
        "const page = document.querySelector('.music-library-guest');"
        "return page ? document.querySelectorAll('.music-guest-showcase-card').length : null;",
        [](const Json& count) { return count.is_number(); });
    Json media = {{"title", song.filename().string()},
                  {"src", "file://" + song.string()},
                  {"kind", "音乐"},
                  {"poster", ""},
                  {"source", "本地文件"},
                  {"path", song.string()}};
    Json opened = driver.until(
        "main", testing::command_script("open_playback_window", {{"media", media}}),
        [](const Json& answer) { return answer.is_object(); }, 5);
    EXPECT_EQ(opened, (Json{{"label", "player-1"}}));
    artwork =
        driver.until("player-1",
                     "const a = document.querySelector('.player-screen[data-player-mode=\"music\"] "
                     ".player-music-artwork');"
                     "return a ? a.querySelector('.player-music-copy h2').textContent : null;",
                     [](const Json& title) { return title.is_string(); });
    lyrics = driver.until(
        "player-1",
        "const b = document.querySelector('button[aria-label=\"歌词\"]'); if (!b) return null;"
        "if (b.getAttribute('aria-pressed') !== 'true') b.click();"
        "const p = document.querySelector('.music-lyrics-panel:not([hidden]) header strong');"
        "return p ? p.textContent : null;",
        [](const Json& title) { return title.is_string(); });
  });

  EXPECT_EQ(code, 0);
  EXPECT_EQ(showcase, 7);
  EXPECT_EQ(artwork, "01 - 歌手 - 晨曲");
  EXPECT_EQ(lyrics, "01 - 歌手 - 晨曲");
}

}  // namespace
}  // namespace zoz
