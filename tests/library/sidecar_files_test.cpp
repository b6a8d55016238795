#include "library/sidecar_files.h"

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class SidecarTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (temp.path() / name).string(); }
  void touch(const std::string& name) { write_file(temp.path() / name, "x"); }

  testing::TempDir temp;
};

TEST_F(SidecarTest, SubtitlesShareTheVideosStem) {
  for (const char* name : {"Film.mkv", "Film.srt", "film.srt", "Film.zh.ass", "Film-cn.SRT",
                           "Film2.srt", "Film.txt", "Film.vtt", "Film.ssa", "Film.sub", "Filmx.ass",
                           "Other.srt"}) {
    touch(name);
  }
  fs::create_directories(temp.path() / "Film.folder.srt");
  fs::create_symlink(temp.path() / "Film.srt", temp.path() / "Film.link.srt");
  EXPECT_EQ(find_sidecar_subtitles(path("Film.mkv")),
            (std::vector<std::string>{path("Film-cn.SRT"), path("Film.srt"), path("Film.ssa"),
                                      path("Film.sub"), path("Film.vtt"), path("Film.zh.ass"),
                                      path("film.srt")}));
}

TEST_F(SidecarTest, PostersAreRanked) {
  for (const char* name : {"Film.mkv", "film-POSTER.jpg", "Film.png", "Poster.webp", "folder.JPG",
                           "cover.jpg", "Film.gif"}) {
    touch(name);
  }
  const std::vector<std::string> siblings = list_regular_files(temp.path());
  auto candidates = sidecar_poster_candidates(siblings, "film");
  std::sort(candidates.begin(), candidates.end());
  EXPECT_EQ(candidates, (std::vector<std::pair<std::string, int>>{{path("Film.png"), 1},
                                                                  {path("Poster.webp"), 2},
                                                                  {path("film-POSTER.jpg"), 0},
                                                                  {path("folder.JPG"), 2}}));
  EXPECT_EQ(find_sidecar_poster(path("Film.mkv")), path("film-POSTER.jpg"));
}

TEST_F(SidecarTest, TheFirstOfEqualPostersWins) {
  for (const char* name : {"Film.mkv", "poster.jpg", "folder.png"}) touch(name);
  // Byte order: "folder.png" comes before "poster.jpg".
  EXPECT_EQ(find_sidecar_poster(path("Film.mkv")), path("folder.png"));
  touch("Film-poster.webp");
  EXPECT_EQ(find_sidecar_poster(path("Film.mkv")), path("Film-poster.webp"));
}

TEST_F(SidecarTest, NfoFilesAreTheVideosOrTheFoldersOwn) {
  for (const char* name : {"Film.mkv", "Film.nfo.bak", "Film.xml"}) touch(name);
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), std::nullopt);
  touch("movie.nfo");
  touch("Film.nfo");
  // "Film.nfo" comes first in byte order.
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), path("Film.nfo"));
  fs::remove(temp.path() / "Film.nfo");
  touch("FILM.NFO");
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), path("FILM.NFO"));
  fs::remove(temp.path() / "FILM.NFO");
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), path("movie.nfo"));
  fs::remove(temp.path() / "movie.nfo");
  touch("tvshow.nfo");
  EXPECT_EQ(find_sidecar_nfo(path("Other.mkv")), path("tvshow.nfo"));
}

TEST_F(SidecarTest, OnlyRegularFilesCount) {
  touch("Film.mkv");
  fs::create_directories(temp.path() / "Film.nfo");
  write_file(temp.path() / "elsewhere" / "Film.jpg", "x");
  fs::create_symlink(temp.path() / "elsewhere" / "Film.jpg", temp.path() / "Film.jpg");
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), std::nullopt);
  EXPECT_EQ(find_sidecar_poster(path("Film.mkv")), std::nullopt);
  EXPECT_EQ(list_regular_files(temp.path()), std::vector<std::string>{path("Film.mkv")});
  // A folder that cannot be read gives no sidecars.
  EXPECT_TRUE(find_sidecar_subtitles((temp.path() / "missing" / "Film.mkv").string()).empty());
  EXPECT_EQ(find_sidecar_poster((temp.path() / "missing" / "Film.mkv").string()), std::nullopt);
  EXPECT_EQ(find_sidecar_nfo((temp.path() / "missing" / "Film.mkv").string()), std::nullopt);
}

}  // namespace
}  // namespace zoz::library
