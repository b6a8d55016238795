/*
 * Checks the commands that measure and clear the cache folders under the application's data
 * folder. Tests fill the folders with files of known sizes, call the commands through the fixture,
 * and compare the JSON answers with those sizes and with what is left on disk. Several folders can
 * share one category, and one folder can appear in two figures, so the sums are spelled out.
 * Stores beside the caches and link targets outside them must survive each clearing.
 */
#include "cache/cache_folders.h"

#include <gtest/gtest.h>

#include <map>

#include "common/command_fixture.h"
#include "image_fixtures.h"

namespace zoz::cache {
namespace {
namespace fs = std::filesystem;
using support::Json;

// Every folder of the layout, keyed as the test names them.
const std::map<std::string, std::string> kFolders = {
    {"video", "cache/video"},
    {"local-posters", "cache/local-posters"},
    {"remote-images", "cache/remote-images"},
    {"posters", "posters"},
    {"tmdb-cache", "tmdb-cache"},
    {"subtitles", "cache/subtitles"},
    {"downloads", "cache/downloads"},
    {"temp", "cache/temp"},
    {"ai-subtitles", "cache/ai-subtitles"},
};

class CacheFoldersTest : public ::testing::Test {
 protected:
  // Fills each folder with files of distinct sizes, some nested.
  std::map<std::string, std::uint64_t> fill() {
    // The sizes differ so that a folder counted in the wrong category changes a figure. The map
    // runs in key order: ai-subtitles gets 100 + 107 = 207 bytes, downloads 1100 + 1107 = 2207,
    // and so on. The nested file shows that subfolders are included.
    std::map<std::string, std::uint64_t> sizes;
    std::uint64_t base = 100;
    for (const auto& [key, relative] : kFolders) {
      const fs::path folder = f.data() / relative;
      testing::write_bytes(folder / "a.bin", std::string(base, 'a'));
      testing::write_bytes(folder / "deep" / "er" / "b.bin", std::string(base + 7, 'b'));
      sizes[key] = 2 * base + 7;
      base += 1000;
    }
    return sizes;
  }

  Json info() {
    auto answer = f.call("get_cache_info");
    EXPECT_EQ(answer.kind, testing::Answer::Kind::resolved) << answer.text;
    return answer.json();
  }

  testing::CommandFixture f;
};

// Compares the raw text, which also fixes the names and order of the fields. The two limits are
// 256 MiB each (256 * 1024 * 1024 = 268435456) and are reported even when no folder exists.
TEST_F(CacheFoldersTest, AFreshInstallationUsesNothing) {
  auto answer = f.call("get_cache_info");
  EXPECT_EQ(answer.text,
            R"({"totalBytes":0,"localPosterBytes":0,"remoteImageBytes":0,"legacyPosterBytes":0,)"
            R"("videoCacheBytes":0,"imageCacheBytes":0,"subtitleCacheBytes":0,)"
            R"("libraryCacheBytes":0,"downloadCacheBytes":0,"temporaryCacheBytes":0,)"
            R"("localPosterLimitBytes":268435456,"remoteImageLimitBytes":268435456})");
}

TEST_F(CacheFoldersTest, UsageIsTheBytesOnDiskOfEachCategory) {
  auto sizes = fill();
  // Neither the stores, nor "state", nor "subtitles" count.
  testing::write_bytes(f.data() / "local-media.json", std::string(5000, 'x'));
  // This "subtitles" folder lies directly under the data folder and is not the cache/subtitles
  // folder that the subtitle category measures.
  testing::write_bytes(f.data() / "subtitles" / "movie.srt", std::string(5000, 'x'));
  testing::write_bytes(f.data() / "state" / "recent-history.json", std::string(5000, 'x'));
  // A file placed directly in cache belongs to no category, so it stays out of the total as well.
  testing::write_bytes(f.data() / "cache" / "loose.bin", std::string(5000, 'x'));

  Json usage = info();
  EXPECT_EQ(usage["localPosterBytes"], sizes["local-posters"]);
  EXPECT_EQ(usage["legacyPosterBytes"], sizes["posters"]);
  // The tmdb-cache folder is reported under two names, here and as remoteImageBytes on the next
  // line, but enters the total once. Adding up all the fields would therefore count it twice.
  EXPECT_EQ(usage["libraryCacheBytes"], sizes["tmdb-cache"]);
  EXPECT_EQ(usage["remoteImageBytes"], sizes["tmdb-cache"]);
  EXPECT_EQ(usage["videoCacheBytes"], sizes["video"]);
  EXPECT_EQ(usage["subtitleCacheBytes"], sizes["subtitles"]);
  EXPECT_EQ(usage["downloadCacheBytes"], sizes["downloads"]);
  EXPECT_EQ(usage["temporaryCacheBytes"], sizes["temp"] + sizes["ai-subtitles"]);
  const std::uint64_t images = sizes["remote-images"] + sizes["local-posters"] + sizes["posters"];
  EXPECT_EQ(usage["imageCacheBytes"], images);
  EXPECT_EQ(usage["totalBytes"], images + sizes["tmdb-cache"] + sizes["video"] +
                                     sizes["subtitles"] + sizes["downloads"] + sizes["temp"] +
                                     sizes["ai-subtitles"]);

  // The remote images count only inside the image total.
  testing::write_bytes(f.data() / "cache/remote-images/more.bin", std::string(333, 'm'));
  Json after = info();
  EXPECT_EQ(after["imageCacheBytes"], images + 333);
  EXPECT_EQ(after["remoteImageBytes"], usage["remoteImageBytes"]);
}

TEST_F(CacheFoldersTest, ClearingACategoryLeavesTheOthersAndEverythingOutside) {
  // Maps each category to the folders it must remove. "image" also takes the posters folder
  // outside cache, and "temporary" covers both temp and ai-subtitles.
  const std::map<std::string, std::vector<std::string>> categories = {
      {"video", {"video"}},
      {"image", {"local-posters", "remote-images", "posters"}},
      {"subtitle", {"subtitles"}},
      {"library", {"tmdb-cache"}},
      {"download", {"downloads"}},
      {"temporary", {"temp", "ai-subtitles"}},
      {"all",
       {"video", "local-posters", "remote-images", "posters", "tmdb-cache", "subtitles",
        "downloads", "temp", "ai-subtitles"}},
  };
  for (const auto& [category, removed] : categories) {
    // Filled again for each category, because the round before deleted some of the folders; "all",
    // first in key order, deletes every one.
    auto sizes = fill();
    testing::write_bytes(f.data() / "library.json", "[]");
    testing::write_bytes(f.data() / "subtitles" / "kept.srt", "1");

    auto answer = f.call("clear_cache_category", R"({"category":")" + category + R"("})");
    ASSERT_EQ(answer.kind, testing::Answer::Kind::resolved) << category << answer.text;
    EXPECT_EQ(answer.json(), info()) << "the answer is the usage after clearing";
    for (const auto& [key, relative] : kFolders) {
      const bool gone = std::find(removed.begin(), removed.end(), key) != removed.end();
      // Clearing removes the folder itself, not just its contents, so existence alone tells the
      // two groups apart.
      EXPECT_EQ(fs::exists(f.data() / relative), !gone) << category << ": " << key;
    }
    EXPECT_TRUE(fs::exists(f.data() / "library.json"));
    EXPECT_TRUE(fs::exists(f.data() / "subtitles" / "kept.srt"));
  }
}

TEST_F(CacheFoldersTest, CategoriesAreMatchedExactlyAfterTrimming) {
  fill();
  // Inside the raw string, \n is a JSON escape, so the command receives a real line break after
  // the name and two spaces before it.
  EXPECT_EQ(f.call("clear_cache_category", R"({"category":"  image\n"})").kind,
            testing::Answer::Kind::resolved);
  EXPECT_FALSE(fs::exists(f.data() / "posters"));
  // Case, plural and accent variants and the empty text are refused, each with the same
  // non-retryable error.
  for (const char* bad : {"Image", "images", "", "IMAGE", "vídeo"}) {
    auto answer = f.call("clear_cache_category", std::string(R"({"category":")") + bad + "\"}");
    EXPECT_EQ(answer.text,
              R"({"code":"cache_category_invalid","message":"缓存分类无法识别","retryable":false})")
        << bad;
  }
  EXPECT_TRUE(fs::exists(f.data() / "cache/video")) << "a refused category deletes nothing";
}

TEST_F(CacheFoldersTest, ClearingFoldersThatDoNotExistSucceeds) {
  auto answer = f.call("clear_media_cache");
  ASSERT_EQ(answer.kind, testing::Answer::Kind::resolved) << answer.text;
  EXPECT_EQ(answer.json()["totalBytes"], 0);
}

bool jobs_running() {
  return true;
}

TEST_F(CacheFoldersTest, ARunningAiSubtitleJobBlocksOnlyTheTemporaryFiles) {
  fill();
  // The clearing command asks this hook whether a job is active. With a null hook, as set further
  // down, clearing goes ahead.
  f.state().ai_subtitle_jobs.running = &jobs_running;
  // "all" includes the temporary folders, so it is refused too. The error is marked retryable
  // because the job will end, unlike the error for an unknown category.
  for (const char* category : {"temporary", "all"}) {
    auto answer =
        f.call("clear_cache_category", std::string(R"({"category":")") + category + "\"}");
    EXPECT_EQ(answer.json()["code"], "cache_clear_ai_subtitle_busy") << category;
    EXPECT_EQ(answer.json()["retryable"], true);
  }
  EXPECT_EQ(f.call("clear_media_cache").json()["code"], "cache_clear_ai_subtitle_busy");
  EXPECT_TRUE(fs::exists(f.data() / "cache/ai-subtitles"));
  for (const char* category : {"image", "video", "subtitle", "library", "download"}) {
    EXPECT_EQ(
        f.call("clear_cache_category", std::string(R"({"category":")") + category + "\"}").kind,
        testing::Answer::Kind::resolved)
        << category;
  }
  f.state().ai_subtitle_jobs.running = nullptr;
  EXPECT_EQ(f.call("clear_cache_category", R"({"category":"temporary"})").kind,
            testing::Answer::Kind::resolved);
  EXPECT_FALSE(fs::exists(f.data() / "cache/temp"));
}

// Places links to a folder, to a file and back to the parent inside one cache folder, and makes
// another cache folder a link itself. Following the parent link would never end, and following the
// others would count or delete the user's files.
TEST_F(CacheFoldersTest, LinksAreNeitherMeasuredNorFollowedWhenClearing) {
  // Outside the cache: a folder and a file the user owns.
  const fs::path outside = f.temp.path() / "user-files";
  testing::write_bytes(outside / "holiday.mkv", std::string(4096, 'v'));
  testing::write_bytes(outside / "inner" / "photo.jpg", std::string(2048, 'p'));

  const fs::path video = f.data() / "cache/video";
  testing::write_bytes(video / "chunk.bin", std::string(10, 'c'));
  fs::create_directory_symlink(outside, video / "link-to-user-folder");
  fs::create_symlink(outside / "holiday.mkv", video / "link-to-user-file");
  fs::create_directory_symlink(video, video / "cycle");  // a link back to itself
  fs::create_directories(f.data() / "cache");
  fs::create_directory_symlink(outside, f.data() / "cache/downloads");  // the folder itself

  Json usage = info();
  // Just chunk.bin counts; the 4096 bytes behind the file link and the contents of the linked
  // folders add nothing.
  EXPECT_EQ(usage["videoCacheBytes"], 10);
  EXPECT_EQ(usage["downloadCacheBytes"], 0);
  EXPECT_EQ(dir_size(video), 10u);

  ASSERT_EQ(f.call("clear_cache_category", R"({"category":"video"})").kind,
            testing::Answer::Kind::resolved);
  ASSERT_EQ(f.call("clear_cache_category", R"({"category":"download"})").kind,
            testing::Answer::Kind::resolved);
  // symlink_status looks at the entry itself, so even a leftover link with a missing target would
  // be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(video)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.data() / "cache/downloads")));
  EXPECT_EQ(fs::file_size(outside / "holiday.mkv"), 4096u);
  EXPECT_EQ(fs::file_size(outside / "inner" / "photo.jpg"), 2048u);
}

// A missing path and a plain file both give 0 instead of an error. The total is then 5 + 70000 + 0
// = 70005 bytes, with file.bin counted once it is reached through its folder.
TEST(DirSize, CountsTheFilesOfNestedFolders) {
  testing::TempDir temp;
  EXPECT_EQ(dir_size(temp.path() / "missing"), 0u);
  testing::write_bytes(temp.path() / "file.bin", "12345");
  EXPECT_EQ(dir_size(temp.path() / "file.bin"), 0u) << "a file is no folder";
  testing::write_bytes(temp.path() / "a" / "b" / "c" / "d.bin", std::string(70000, 'd'));
  testing::write_bytes(temp.path() / "a" / "empty.bin", "");
  EXPECT_EQ(dir_size(temp.path()), 70005u);
}

}  // namespace
}  // namespace zoz::cache
