/*
 * Exercises the on-disk cache of generated subtitles: naming folders and files, merging window
 * files, restoring the latest result and clearing it. A media key is hashed to a folder; below it
 * lies one folder per combination of options, perhaps with window-size folders inside, and these
 * hold the window files. Restoring picks the folder with the newest window file, merges its
 * windows into one file and reports the window around the playback position. File names and cues
 * count in milliseconds, the restored result in seconds. Clearing first cancels a named job and
 * waits for it to leave the job table, then deletes the media folder.
 */
#include "ai_subtitles/subtitle_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/temp_dir.h"
#include "common/env_guard.h"
#include "support/hash.h"
#include "support/json_store.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No file is created here; the path only serves as text from which the cache key is made.
const std::string kPath = "/media/film.mkv";

// Builds a window file with one cue from 0.5 to 3.5 seconds after the window start: a start of
// 300,000 gives 300,500 to 303,500.
std::string cue_file(std::uint64_t start_ms, const std::string& text) {
  return format_srt_cues({{text, start_ms + 500, start_ms + 3500}});
}

class CacheTest : public ::testing::Test {
 protected:
  // The cache root is derived from APPDATA, so this keeps the tests out of the user's real cache.
  void SetUp() override { env.set("APPDATA", dir.path().string()); }

  // Uses the same key that load() ends up with, a local path without a cloud id, so files written
  // here are the ones it finds.
  fs::path option(std::string_view name) const {
    return ai_subtitle_cache_dir("local:" + kPath) / name;
  }
  // Writes the file with the given last-write time offset (newer is larger).
  void write(const fs::path& path, const std::string& text, int age_minutes = 0) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // Set after the stream has closed, because writing the content would move the time forward
    // again. The age is subtracted, so 30 is older than 1.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
  }
  // The result has two layers: the outer one carries an error, the inner one is empty when nothing
  // is cached.
  support::CommandResult<std::optional<AiSubtitleCacheResult>> load(std::optional<double> current) {
    return load_ai_subtitle_cache(kPath, std::nullopt, current);
  }

  testing::TempDir dir;
  testing::EnvGuard env;
};

TEST_F(CacheTest, MediaKeysAndFolders) {
  // The cloud id wins over the path, both are trimmed, and a blank id counts as none.
  EXPECT_EQ(*ai_subtitle_media_key(" /a.mkv ", " pc1 "), "cloud:pc1");
  EXPECT_EQ(*ai_subtitle_media_key("/a.mkv", "  "), "local:/a.mkv");
  auto none = ai_subtitle_media_key("  ", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            support::new_flagged_command_error("ai_subtitle_media_missing",
                                               "当前媒体没有可清除的 AI 字幕缓存", false));
  EXPECT_EQ(ai_subtitle_cache_dir("local:/a.mkv"),
            dir.path() / "com.zoziveded.desktop" / "subtitles" / "ai" /
                support::sha256_hex("local:/a.mkv").substr(0, 24));
  fs::path option_dir = ai_subtitle_option_dir("k", "whisper-cpp", "auto", "zh-cn", "llm");
  EXPECT_EQ(option_dir.filename(), "whisper-cpp-auto-zh-cn-llm");
  // The length of 300 seconds is the default and gets no folder of its own; other lengths are
  // named in whole seconds.
  EXPECT_EQ(ai_subtitle_window_dir(option_dir, 300), option_dir);
  EXPECT_EQ(ai_subtitle_window_dir(option_dir, 600), option_dir / "600s");
  EXPECT_EQ(ai_subtitle_window_dir(option_dir, 90.5), option_dir / "91s");
  EXPECT_EQ(window_file_name(600'000), "window-000000600000.srt");
  EXPECT_EQ(fallback_window_file_name(0), "fallback-window-000000000000.srt");
  EXPECT_EQ(original_window_file_name(5), "original-window-000000000005.srt");
}

TEST_F(CacheTest, WindowFileStartsAndFolderLengths) {
  // The start is the number after "window-", up to the next dash or the ".srt" ending, which is
  // case-sensitive. Translated and fallback windows count; original windows and names with
  // something after ".srt" do not.
  EXPECT_EQ(window_file_start("window-000000300000.srt"), 300'000u);
  EXPECT_EQ(window_file_start("fallback-window-000000300000.srt"), 300'000u);
  EXPECT_EQ(window_file_start("window-+12-extra.srt"), 12u);
  EXPECT_EQ(window_file_start("original-window-000000300000.srt"), std::nullopt);
  EXPECT_EQ(window_file_start("window-abc.srt"), std::nullopt);
  EXPECT_EQ(window_file_start("window-000000300000.SRT"), std::nullopt);
  EXPECT_EQ(window_file_start("window-000000300000.srt.tmp-1-2"), std::nullopt);
  EXPECT_EQ(window_file_start("merged.srt"), std::nullopt);

  struct Case {
    const char* name;
    std::optional<double> length;
  };
  // The name must be a plain decimal number followed directly by "s". The length is then held to
  // 60 to 1200, so 45 becomes 60 and 5000 becomes 1200. Values that are not finite give the
  // default 300, and so does "1e400s", which is too large for a double.
  const Case cases[] = {{"600s", 600},         {"45s", 60},           {"5000s", 1200},
                        {"infs", 300},         {"NaNs", 300},         {"1.2e3s", 1200},
                        {"+90.5s", 90.5},      {"abc", std::nullopt}, {"s", std::nullopt},
                        {"12", std::nullopt},  {"1e400s", 300},       {"0x10s", std::nullopt},
                        {" 60s", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(window_size_folder_length(c.name), c.length) << c.name;
}

TEST_F(CacheTest, MergeSortsDeduplicatesAndWritesTheMergedFile) {
  fs::path folder = option("bijian-auto-zh-cn-bing");
  write(folder / window_file_name(300'000),
        format_srt_cues({{"b", 301'000, 302'000}, {"same", 0, 1000}}));
  // The cue "same" is in both files with equal times and text, so it must come out once, and the
  // cue "a" from this file must sort before "b" from the other.
  write(folder / fallback_window_file_name(0),
        format_srt_cues({{"a", 500, 900}, {"same", 0, 1000}}));
  write(folder / original_window_file_name(0), cue_file(0, "never merged"));
  // Neither the invalid UTF-8 in this file nor the folder named like a window makes the merge
  // fail; both are passed over.
  write(folder / "window-bad.srt", "\xff\xfe");
  fs::create_directories(folder / "window-folder.srt");

  auto merged = merge_ai_subtitle_cache(folder, folder / kMergedFileName);
  ASSERT_TRUE(merged);
  std::vector<SrtCue> expected = {{"same", 0, 1000}, {"a", 500, 900}, {"b", 301'000, 302'000}};
  EXPECT_EQ(*merged, expected);
  EXPECT_EQ(**support::read_file_if_exists(folder / kMergedFileName), format_srt_cues(expected));
  // The start comes from the fallback file's name, not from its first cue, which begins at 0 here
  // only by way of the shared one.
  EXPECT_EQ(earliest_fallback_window_start(folder), 0.0);

  fs::path empty = option("bijian-auto-zh-cn-llm");
  fs::create_directories(empty);
  // A folder without windows is a success with an empty merged file, unlike a folder that cannot
  // be listed, which is an error.
  auto none = merge_ai_subtitle_cache(empty, empty / kMergedFileName);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fs::file_size(empty / kMergedFileName), 0u);

  auto unlisted = merge_ai_subtitle_cache(option("missing"), option("missing") / kMergedFileName);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), support::new_flagged_command_error("ai_subtitle_cache_failed",
                                                                 "无法读取 AI 字幕缓存", false));
}

TEST_F(CacheTest, NothingCachedIsNull) {
  EXPECT_EQ(*load(0), std::nullopt);  // no media folder
  // An original window alone does not count as a cached result, and neither does a window file
  // without a usable cue.
  write(option("bijian-auto-zh-cn-bing") / original_window_file_name(0), cue_file(0, "x"));
  write(option("bijian-auto-zh-cn-bing") / window_file_name(300'000), "no cues here\n");
  EXPECT_EQ(*load(0), std::nullopt);
  auto missing = load_ai_subtitle_cache(std::nullopt, " ", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "ai_subtitle_media_missing");
}

TEST_F(CacheTest, TheNewestOptionFolderWinsAndTiesKeepTableOrder) {
  write(option("jianying-auto-zh-cn-bing") / window_file_name(0), cue_file(0, "old"), 30);
  // The newest file lies one level deeper, in a window-size folder. Its time decides for that
  // folder, and the folder name supplies the 600 seconds reported below.
  write(option("bijian-en-original-llm") / "600s" / window_file_name(0), cue_file(0, "newest"), 1);
  write(option("whisper-cpp-auto-zh-cn-bing") / window_file_name(0), cue_file(0, "middle"), 10);
  auto result = load(0);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->engine, "bijian");
  EXPECT_EQ((*result)->language, "en");
  EXPECT_EQ((*result)->subtitle_language, "original");
  EXPECT_EQ((*result)->translator, "llm");
  EXPECT_EQ((*result)->window_seconds, 600);
  EXPECT_EQ((*result)->cues.size(), 1u);
  EXPECT_EQ((*result)->cues[0].text, "newest");
  EXPECT_EQ((*result)->message, "已恢复上次生成的 AI 字幕");

  // Equal times: the option folder earlier in table order, and an option
  // folder before its own window-size folders.
  auto when = fs::file_time_type::clock::now() - 5min;
  fs::path a = option("whisper-api-zh-zh-cn-bing") / window_file_name(0);
  fs::path b = option("bijian-ko-zh-cn-bing") / "1200s" / window_file_name(0);
  fs::path c = option("bijian-ko-zh-cn-bing") / window_file_name(0);
  for (const fs::path& p : {a, b, c}) write(p, cue_file(0, p.parent_path().filename().string()));
  // A second pass gives all three files one identical time, since write() takes the clock anew for
  // each. The time lies almost two hours ahead, which makes them newer than the files above.
  for (const fs::path& p : {a, b, c}) fs::last_write_time(p, when + 2h);
  result = load(0);
  ASSERT_TRUE(result && *result);
  // The tie is settled twice: bijian comes before whisper-api in the table, and the file directly
  // in the option folder comes before the one in "1200s", hence 300 seconds.
  EXPECT_EQ((*result)->engine, "bijian");
  EXPECT_EQ((*result)->language, "ko");
  EXPECT_EQ((*result)->window_seconds, 300);
}

TEST_F(CacheTest, FoldersThatAreNotWindowSizesAreIgnored) {
  write(option("bijian-auto-zh-cn-bing") / "abc" / window_file_name(0), cue_file(0, "abc"), 0);
  write(option("bijian-auto-zh-cn-bing") / "600s", cue_file(0, "a file named 600s"), 0);
  // The oldest of the three, yet the only one that counts: "abc" is no length and "600s" is a
  // file, not a folder. The length is reported as 60 because 45 is raised to the minimum.
  write(option("bijian-auto-zh-cn-bing") / "45s" / window_file_name(0), cue_file(0, "short"), 5);
  auto result = load(0);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->window_seconds, 60);
  EXPECT_EQ((*result)->cues[0].text, "short");
}

TEST_F(CacheTest, WindowSelectionAroundThePosition) {
  fs::path folder = option("bijian-auto-zh-cn-bing");
  for (std::uint64_t start : {0, 300'000, 600'000})
    write(folder / window_file_name(start), cue_file(start, "w"));
  struct Case {
    std::optional<double> current;
    double start;
  };
  // Position 450 lies in the window from 300 to 600. Position 2000 lies past the last window, so
  // the nearest start, 600, is taken. No position and a negative one both give the first window.
  for (const Case& c : {Case{450, 300}, Case{2000, 600}, Case{std::nullopt, 0}, Case{-5, 0}}) {
    auto result = load(c.current);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->window_start, c.start) << c.current.value_or(-1);
    EXPECT_EQ((*result)->window_end, c.start + 300);
  }
  // Between two windows and equally far from both starts: the smaller one.
  fs::remove(folder / window_file_name(300'000));
  // Windows 0 to 300 and 600 to 900 remain. Position 300 is no longer inside the first, as a
  // window's end is exclusive, and it is 300 away from both starts.
  auto between = load(300);
  ASSERT_TRUE(between && *between);
  EXPECT_EQ((*between)->window_start, 0);
  // All windows' cues are returned, not just the selected one's. The removed window's cue is gone
  // although earlier loads had merged it, so the merge is built anew from the window files.
  EXPECT_EQ((*between)->cues.size(), 2u);
}

TEST_F(CacheTest, AFallbackWindowMakesTheRestoreDegraded) {
  fs::path folder = option("bijian-auto-zh-cn-bing");
  write(folder / window_file_name(0), cue_file(0, "translated"));
  write(folder / fallback_window_file_name(300'000), cue_file(300'000, "original"));
  auto result = load(0);
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->degraded);
  // Taken from the file name: 300,000 ms, given in seconds.
  EXPECT_EQ((*result)->fallback_start, 300);
  EXPECT_EQ((*result)->message, "已恢复上次字幕；部分片段当前为原文，可重新翻译");
  EXPECT_EQ((*result)->path, (folder / kMergedFileName).string());
  // The JSON form changes cue times to seconds, so 300,500 ms is written as 300.5.
  support::OrderedJson json = **result;
  EXPECT_EQ(support::write_json(json["cues"][1]),
            R"({"startSeconds":300.5,"endSeconds":303.5,"text":"original"})");
}

TEST_F(CacheTest, ClearDeletesTheMediaFolderOnce) {
  AiSubtitleJobTable table;
  write(option("bijian-auto-zh-cn-bing") / window_file_name(0), cue_file(0, "x"));
  EXPECT_EQ(*clear_ai_subtitles(std::nullopt, kPath, std::nullopt, table), true);
  EXPECT_FALSE(fs::exists(ai_subtitle_cache_dir("local:" + kPath)));
  // Deleting what is already gone is no error; false only says that there was nothing to delete.
  EXPECT_EQ(*clear_ai_subtitles(std::nullopt, kPath, std::nullopt, table), false);
  auto missing = clear_ai_subtitles(std::nullopt, std::nullopt, std::nullopt, table);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "ai_subtitle_media_missing");
}

TEST_F(CacheTest, ClearCancelsAndWaitsForTheJobItNames) {
  AiSubtitleJobTable table;
  AiCancelFlag flag = new_cancel_flag();
  ASSERT_EQ(table.register_job("job", flag), AiSubtitleJobTable::Registered::inserted);
  write(option("bijian-auto-zh-cn-bing") / window_file_name(0), cue_file(0, "x"));
  // The job notices its flag a little later and leaves the table.
  std::thread job([&] {
    while (!flag->load()) std::this_thread::sleep_for(5ms);
    // The job stays registered for a while after it sees its flag, as one would that still has
    // work to finish.
    std::this_thread::sleep_for(250ms);
    table.remove("job");
  });
  auto started = std::chrono::steady_clock::now();
  // The request id is trimmed before the lookup, so it matches the job registered without spaces.
  auto cleared = clear_ai_subtitles(" job ", kPath, std::nullopt, table);
  // Joined before the assertions, because ASSERT_TRUE returns on failure and destroying a thread
  // that is still joinable ends the whole program.
  job.join();
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(*cleared);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

  // With a request id but no media, the job is still cancelled first.
  AiCancelFlag other = new_cancel_flag();
  table.register_job("other", other);
  std::thread stop([&] {
    while (!other->load()) std::this_thread::sleep_for(5ms);
    table.remove("other");
  });
  auto no_media = clear_ai_subtitles("other", std::nullopt, " ", table);
  stop.join();
  ASSERT_FALSE(no_media);
  EXPECT_EQ(no_media.error().code, "ai_subtitle_media_missing");
  // The flag is set although the call itself fails, so a caller that gets the missing-media error
  // has still stopped its job.
  EXPECT_TRUE(other->load());
}

TEST_F(CacheTest, ClearGivesUpOnAJobThatNeverStops) {
  AiSubtitleJobTable table;
  // Nothing ever removes this entry, so the wait has to run to its limit of 400 times 100 ms, 40
  // seconds on the virtual clock.
  table.register_job("stuck", new_cancel_flag());
  support::VirtualClock clock;  // the 400 waits of 100 ms pass at once
  auto busy = clear_ai_subtitles("stuck", kPath, std::nullopt, table, clock);
  ASSERT_FALSE(busy);
  // The error is marked as retryable, unlike the other cache errors here, since the job may have
  // stopped by the next attempt.
  EXPECT_EQ(busy.error(),
            support::new_flagged_command_error("ai_subtitle_clear_busy",
                                               "AI 字幕任务尚未停止，请稍后重试清除", true));
  EXPECT_EQ(clock.sleeps().size(), 400u);
  // Without a request id nothing is waited for.
  write(option("bijian-auto-zh-cn-bing") / window_file_name(0), cue_file(0, "x"));
  // The stuck job is still registered at this point; without its id it does not hold up the
  // deletion.
  EXPECT_EQ(*clear_ai_subtitles(std::nullopt, kPath, std::nullopt, table, clock), true);
  // A poisoned table leads to the same busy code as a job that does not stop.
  table.poison_for_test();
  EXPECT_EQ(clear_ai_subtitles("stuck", kPath, std::nullopt, table, clock).error().code,
            "ai_subtitle_clear_busy");
}

}  // namespace
}  // namespace zoz::ai_subtitles
