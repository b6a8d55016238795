/*
 * Builds small directory trees under a temporary folder, walks them with
 * collect_local_library_files and checks the returned list against paths made by the fixture's own
 * at(). The walk tests fill the tree first, because the walk reads what is on disk when it is
 * called. Videos come back in byte order of their paths with their sidecars attached, so the tests
 * address them by index. Entries that could not be taken are expected in the optional
 * LocalWalkSkips argument, while a root that cannot be read fails the whole call.
 */
#include "library/local_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class LocalWalkTest : public ::testing::Test {
 protected:
  // The walked root is a subfolder, which leaves room beside it for files that must stay out of
  // the result.
  fs::path root() const { return temp.path() / "影视 库"; }
  std::string at(const std::string& relative) const { return (root() / relative).string(); }
  void touch(const std::string& relative, std::string_view bytes = "xx") {
    write_file(root() / relative, bytes);
  }

  testing::TempDir temp;
};

TEST_F(LocalWalkTest, FindsVideosWithTheirSidecarsInByteOrder) {
  touch("movie.MKV", "12345");
  touch(".mkv");
  touch("noext");
  touch("notes.txt");
  touch("Film.2019.1080p.mkv", "1234567");
  touch("Film.2019.1080p.srt");
  touch("Film.2019.1080p.zh.ass");
  touch("Film.2019.1080p-poster.jpg");
  touch("Film.2019.1080p.nfo");
  touch("Other Film.mp4");
  touch("Other Film.png");
  touch("folder.jpg");
  touch("剧集/第一季/Show.S01E01.mkv");
  touch("剧集/第一季/tvshow.nfo");
  touch("剧集/第一季/poster.jpg");
  touch("Extras/Making.of.mkv");
  // Hidden.mkv can be reached from the root through "linked" alone, and link.mkv names a video
  // already listed. Five results in total mean that neither link was followed.
  write_file(temp.path() / "elsewhere" / "Hidden.mkv", "x");
  fs::create_directory_symlink(temp.path() / "elsewhere", root() / "linked");
  fs::create_symlink(root() / "movie.MKV", root() / "link.mkv");

  auto walked = collect_local_library_files(root().string());
  ASSERT_TRUE(walked) << walked.error().message;
  ASSERT_EQ(walked->size(), 5u);
  const auto& files = *walked;
  EXPECT_EQ(files[0].path, at("Extras/Making.of.mkv"));
  EXPECT_EQ(files[0].directory, "Extras");

  EXPECT_EQ(files[1].file_name, "Film.2019.1080p.mkv");
  EXPECT_EQ(files[1].path, at("Film.2019.1080p.mkv"));
  EXPECT_EQ(files[1].directory, "影视 库");  // the root folder's own name
  EXPECT_EQ(files[1].size, 7u);
  EXPECT_EQ(files[1].sidecar_subtitles,
            (std::vector<std::string>{at("Film.2019.1080p.srt"), at("Film.2019.1080p.zh.ass")}));
  EXPECT_EQ(files[1].sidecar_poster, at("Film.2019.1080p-poster.jpg"));
  EXPECT_EQ(files[1].nfo_path, at("Film.2019.1080p.nfo"));

  EXPECT_EQ(files[2].file_name, "Other Film.mp4");
  EXPECT_EQ(files[2].sidecar_poster, at("Other Film.png"));  // rank 1 before folder.jpg
  EXPECT_TRUE(files[2].sidecar_subtitles.empty());
  EXPECT_EQ(files[2].nfo_path, std::nullopt);

  EXPECT_EQ(files[3].file_name, "movie.MKV");
  EXPECT_EQ(files[3].sidecar_poster, at("folder.jpg"));  // rank 2
  EXPECT_EQ(files[3].size, 5u);

  // The first byte of 剧 is 0xE5, above "m" (0x6D), so this path sorts after movie.MKV.
  EXPECT_EQ(files[4].path, at("剧集/第一季/Show.S01E01.mkv"));
  EXPECT_EQ(files[4].directory, "剧集/第一季");
  EXPECT_EQ(files[4].nfo_path, at("剧集/第一季/tvshow.nfo"));
  EXPECT_EQ(files[4].sidecar_poster, at("剧集/第一季/poster.jpg"));
}

TEST_F(LocalWalkTest, AMissingRootFails) {
  auto walked = collect_local_library_files((temp.path() / "missing").string());
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().code, "local_scan_failed");
  EXPECT_EQ(walked.error().message, "本地目录读取失败");
  EXPECT_TRUE(walked.error().retryable);
}

TEST_F(LocalWalkTest, AnUnreadableFolderBelowTheRootIsPassedOverAndNoted) {
  touch("a.mkv");
  touch("private/b.mkv");
  ::chmod((root() / "private").c_str(), 0);
  {
    // Mode 0 does not stop a process with root's privileges, so the walk runs while this object
    // lives; both chmod calls stay outside its scope.
    testing::OrdinaryFileAccess ordinary;
    LocalWalkSkips skips;
    auto walked = collect_local_library_files(root().string(), &skips);
    ASSERT_TRUE(walked) << walked.error().code;
    ASSERT_EQ(walked->size(), 1u);
    EXPECT_EQ((*walked)[0].file_name, "a.mkv");
    EXPECT_EQ(skips.unreadable, std::vector<std::string>{at("private")});
    EXPECT_TRUE(skips.refused.empty());
  }
  ::chmod((root() / "private").c_str(), 0755);
}

TEST_F(LocalWalkTest, OddNamesAndDeepTrees) {
  // Neither byte can occur in UTF-8, and each is reported as one U+FFFD, the bytes EF BF BD.
  touch("\xff\xfe.mkv");
  fs::path deep = root();
  std::string relative;
  // The relative path grows to 1 + 499 * 2 = 999 bytes, 500 folders deep.
  for (int i = 0; i < 500; ++i) {
    deep /= "d";
    relative += relative.empty() ? "d" : "/d";
  }
  write_file(deep / "bottom.mkv", "x");
  LocalWalkSkips skips;
  auto walked = collect_local_library_files(root().string(), &skips);
  ASSERT_TRUE(walked) << walked.error().message;
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_EQ((*walked)[0].directory, relative);
  EXPECT_EQ((*walked)[0].file_name, "bottom.mkv");
  // A name that is no UTF-8 is refused, not read as a path that names no file.
  EXPECT_EQ(skips.refused, std::vector<std::string>{at("\xEF\xBF\xBD\xEF\xBF\xBD.mkv")});
}

TEST_F(LocalWalkTest, TheRootDirectoryName) {
  EXPECT_EQ(root_directory_name("/media/Movies"), "Movies");
  EXPECT_EQ(root_directory_name("/media/Movies/"), "Movies");
  // "/" has no last component and \xff is not UTF-8, so both fall back to the fixed text.
  EXPECT_EQ(root_directory_name("/"), "本地目录");
  EXPECT_EQ(root_directory_name("/media/\xff"), "本地目录");
}

TEST_F(LocalWalkTest, EpisodesInSeasonFoldersFindTheSeriesFileAboveThem) {
  touch("Show/tvshow.nfo");
  touch("Show/Season 1/Show.S01E01.mkv");
  touch("Show/Season 1/Show.S01E02.mkv");
  touch("Show/Season 1/Show.S01E02.nfo");
  touch("Show/Season 2/tvshow.nfo");
  touch("Show/Season 2/show.s02e01.mkv");
  auto walked = collect_local_library_files(root().string());
  ASSERT_TRUE(walked) << walked.error().message;
  ASSERT_EQ(walked->size(), 3u);
  // S01E01 has neither an NFO of its own nor a tvshow.nfo beside it, so the parent folder's is
  // taken. S01E02 has its own, which wins.
  EXPECT_EQ((*walked)[0].nfo_path, at("Show/tvshow.nfo"));
  EXPECT_EQ((*walked)[1].nfo_path, at("Show/Season 1/Show.S01E02.nfo"));
  EXPECT_EQ((*walked)[2].nfo_path, at("Show/Season 2/tvshow.nfo"));  // the season's own first
}

}  // namespace
}  // namespace zoz::library
