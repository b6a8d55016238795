/*
 * Checks which files beside a video are taken as its subtitles, poster and nfo. Each test but the
 * folder-name checks builds a small tree in a temporary folder and compares the full paths the
 * finders return. Names match without regard to case, a better match beats an earlier name, and
 * byte order settles ties. For an nfo the search can also go one folder up, when the video lies in
 * a season folder.
 */
#include "library/sidecar_files.h"

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class SidecarTest : public ::testing::Test {
 protected:
  // The name may hold slashes, as in "Show/tvshow.nfo"; the result is a string because the finders
  // take and return strings.
  std::string path(const std::string& name) const { return (temp.path() / name).string(); }
  void touch(const std::string& name) { write_file(temp.path() / name, "x"); }

  testing::TempDir temp;
};

TEST_F(SidecarTest, SubtitlesShareTheVideosStem) {
  // "Film.srt" and "film.srt" must be two files, so this needs a file system that tells case
  // apart. "Film2.srt" and "Filmx.ass" start with the stem but have no separator after it, so they
  // do not count.
  for (const char* name : {"Film.mkv", "Film.srt", "film.srt", "Film.zh.ass", "Film-cn.SRT",
                           "Film2.srt", "Film.txt", "Film.vtt", "Film.ssa", "Film.sub", "Filmx.ass",
                           "Other.srt"}) {
    touch(name);
  }
  fs::create_directories(temp.path() / "Film.folder.srt");
  fs::create_symlink(temp.path() / "Film.srt", temp.path() / "Film.link.srt");
  // The list is in byte order: "-" sorts before ".", and "F" before "f", which puts "film.srt"
  // last.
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
  // Pairs sort by path first, so the check does not depend on the order in which candidates are
  // returned. The number is the rank, lower being better: 0 for the stem with "-poster", 1 for the
  // bare stem, 2 for a general name.
  std::sort(candidates.begin(), candidates.end());
  EXPECT_EQ(candidates, (std::vector<std::pair<std::string, int>>{{path("Film.png"), 1},
                                                                  {path("Poster.webp"), 2},
                                                                  {path("film-POSTER.jpg"), 0},
                                                                  {path("folder.JPG"), 2}}));
  // Rank decides before order: "Film.png" comes first by bytes but has rank 1 against 0.
  EXPECT_EQ(find_sidecar_poster(path("Film.mkv")), path("film-POSTER.jpg"));
}

TEST_F(SidecarTest, TheFirstOfEqualPostersWins) {
  // Both images have rank 2, so only their order can decide.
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
  // Each removal takes away the current winner, so the next choice shows.
  fs::remove(temp.path() / "Film.nfo");
  touch("FILM.NFO");
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), path("FILM.NFO"));
  fs::remove(temp.path() / "FILM.NFO");
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), path("movie.nfo"));
  fs::remove(temp.path() / "movie.nfo");
  touch("tvshow.nfo");
  // "Other.mkv" was not created: the search goes by the path and does not need the video to exist.
  EXPECT_EQ(find_sidecar_nfo(path("Other.mkv")), path("tvshow.nfo"));
}

TEST_F(SidecarTest, AnEpisodesOwnNfoWinsOverTheSeriesFileWhateverTheirOrder) {
  // "tvshow.nfo" comes before "zoo.s01e02.nfo" in byte order.
  for (const char* name : {"zoo.s01e02.mkv", "zoo.s01e02.nfo", "tvshow.nfo", "zoo.s01e03.mkv"}) {
    touch(name);
  }
  // Taking the first usable name in order would give "tvshow.nfo" here; the episode's own stem has
  // to be looked for first.
  EXPECT_EQ(find_sidecar_nfo(path("zoo.s01e02.mkv")), path("zoo.s01e02.nfo"));
  EXPECT_EQ(find_sidecar_nfo(path("zoo.s01e03.mkv")), path("tvshow.nfo"));
  touch("movie.nfo");
  EXPECT_EQ(find_sidecar_nfo(path("zoo.s01e03.mkv")), path("movie.nfo"));  // the first listed
}

TEST_F(SidecarTest, TheSeriesFileAboveItsSeasonFolders) {
  write_file(temp.path() / "Show" / "tvshow.nfo", "<tvshow/>");
  write_file(temp.path() / "Show" / "poster.jpg", "x");
  for (const char* season : {"Season 1", "season_02", "S03", "Specials", "第4季"}) {
    const std::string video = (temp.path() / "Show" / season / "Show.S01E01.mkv").string();
    write_file(video, "x");
    EXPECT_EQ(find_sidecar_nfo(video), path("Show/tvshow.nfo")) << season;
  }
  // The season's own file and the episode's own stay first.
  write_file(temp.path() / "Show" / "Season 1" / "Show.S01E02.mkv", "x");
  write_file(temp.path() / "Show" / "Season 1" / "Show.S01E02.nfo", "x");
  EXPECT_EQ(find_sidecar_nfo(path("Show/Season 1/Show.S01E02.mkv")),
            path("Show/Season 1/Show.S01E02.nfo"));
  // Only tvshow.nfo, and only above a season folder.
  write_file(temp.path() / "Films" / "movie.nfo", "x");
  write_file(temp.path() / "Films" / "Season 9" / "x.mkv", "x");
  // The folder name passes as a season, but a "movie.nfo" one level up is not used.
  EXPECT_EQ(find_sidecar_nfo(path("Films/Season 9/x.mkv")), std::nullopt);
  write_file(temp.path() / "Show" / "Extras" / "x.mkv", "x");
  // "Show/tvshow.nfo" is one level up here too, but "Extras" is not a season name, so the search
  // stays in the video's folder.
  EXPECT_EQ(find_sidecar_nfo(path("Show/Extras/x.mkv")), std::nullopt);

  for (const char* name : {"Season 1", "SEASON 10", "season.3", "Season-04", "s01", "S1",
                           "specials", "第1季", " Season 2 "}) {
    EXPECT_TRUE(is_season_folder_name(name)) << name;
  }
  for (const char* name :
       {"Seasons", "Season", "S", "Sub", "S2019x", "Season 1000", "Show", "第季", "第一季", ""}) {
    // Rejected are names without a number, "S2019x" with a letter after the digits, the four
    // digits of "Season 1000", and "第一季", whose number is not written in digits.
    EXPECT_FALSE(is_season_folder_name(name)) << name;
  }
}

TEST_F(SidecarTest, OnlyRegularFilesCount) {
  touch("Film.mkv");
  fs::create_directories(temp.path() / "Film.nfo");
  write_file(temp.path() / "elsewhere" / "Film.jpg", "x");
  // The link points to a regular file and has a fitting name, yet it is left out: the link itself
  // is judged, not its target.
  fs::create_symlink(temp.path() / "elsewhere" / "Film.jpg", temp.path() / "Film.jpg");
  EXPECT_EQ(find_sidecar_nfo(path("Film.mkv")), std::nullopt);
  EXPECT_EQ(find_sidecar_poster(path("Film.mkv")), std::nullopt);
  // The listing does not go into subfolders either, so "elsewhere/Film.jpg" is absent.
  EXPECT_EQ(list_regular_files(temp.path()), std::vector<std::string>{path("Film.mkv")});
  // A folder that cannot be read gives no sidecars.
  EXPECT_TRUE(find_sidecar_subtitles((temp.path() / "missing" / "Film.mkv").string()).empty());
  EXPECT_EQ(find_sidecar_poster((temp.path() / "missing" / "Film.mkv").string()), std::nullopt);
  EXPECT_EQ(find_sidecar_nfo((temp.path() / "missing" / "Film.mkv").string()), std::nullopt);
}

}  // namespace
}  // namespace zoz::library
