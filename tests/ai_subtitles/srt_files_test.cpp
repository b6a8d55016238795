/*
 * Covers the subtitle file layer: turning cues into SRT text and back, parsing single timestamps,
 * replacing a file in one step and reading subtitle files from disk. Times are whole milliseconds
 * throughout. The reader is lenient and drops a block it cannot use without giving up on the rest,
 * while the writer puts out cues as given, with no sorting or checking. The file tests work in a
 * temporary folder and count its entries afterwards to show that no helper file stays behind.
 */
#include "ai_subtitles/srt_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "support/json_store.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;

TEST(SrtWriteTest, TheWriterExampleAndTheTimeFormat) {
  // 3,723,004 ms is 1 hour (3,600,000), 2 minutes (120,000), 3 seconds (3,000) and 4 ms. The line
  // break inside the text is written unchanged.
  EXPECT_EQ(format_srt_cues({{"你好\nworld", 3'723'004, 3'725'000}}),
            "1\n01:02:03,004 --> 01:02:05,000\n你好\nworld\n\n");
  // The hour field has at least two digits and grows when needed: 360,000,000 / 3,600,000 is 100.
  EXPECT_EQ(format_srt_time(360'000'000), "100:00:00,000");
  EXPECT_EQ(format_srt_time(0), "00:00:00,000");
  EXPECT_EQ(format_srt_cues({}), "");
  // A cue that ends before it starts is written as it is, numbered in order.
  EXPECT_EQ(format_srt_cues({{"a", 0, 1}, {"b", 5000, 2000}}),
            "1\n00:00:00,000 --> 00:00:00,001\na\n\n2\n00:00:05,000 --> 00:00:02,000\nb\n\n");
}

TEST(SrtReadTest, Blocks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<SrtCue> cues;
  };
  // A block needs a timing line with spaces around the arrow and hours in both times, plus text
  // that is not blank. Trailing spaces go from each line, leading ones only at the front of the
  // whole text. A byte-order mark spoils the line it is attached to: on a timing line that loses
  // the cue, on the number line it does no harm, since a cue does not depend on its number.
  const Case cases[] = {
      {"CRLF line ends",
       "1\r\n00:00:01,500 --> 00:00:02,000\r\nHello\r\n\r\n",
       {{"Hello", 1500, 2000}}},
      {"WEBVTT header and cue settings",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 align:start\nHi\n",
       {{"Hi", 1000, 2000}}},
      {"minutes and seconds only", "00:01.000 --> 00:02.000\nNo hours\n", {}},
      {"blank text", "1\n00:00:01,000 --> 00:00:02,000\n   \n\t\n", {}},
      {"text without timing", "1\njust words\n", {}},
      {"arrow without spaces", "1\n00:00:01,000-->00:00:02,000\nx\n", {}},
      {"a second timing line is text",
       "1\n00:00:01,000 --> 00:00:02,000\nfirst\n00:00:03,000 --> 00:00:04,000\nsecond\n",
       {{"first\n00:00:03,000 --> 00:00:04,000\nsecond", 1000, 2000}}},
      {"leading spaces kept but on the first line",
       "1\n00:00:01,000 --> 00:00:02,000\n  one  \n  two  \n",
       {{"one\n  two", 1000, 2000}}},
      {"start after end", "1\n00:00:05,000 --> 00:00:01,000\nback\n", {{"back", 5000, 1000}}},
      {"byte-order mark before a bare timing line",
       "\xEF\xBB\xBF"
       "00:00:01,000 --> 00:00:02,000\nx\n",
       {}},
      {"byte-order mark before the cue number",
       "\xEF\xBB\xBF"
       "1\n00:00:01,000 --> 00:00:02,000\nx\n",
       {{"x", 1000, 2000}}},
      {"three line feeds between blocks",
       "1\n00:00:01,000 --> 00:00:02,000\na\n\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n",
       {{"a", 1000, 2000}, {"b", 3000, 4000}}},
      {"an unusable block between good ones",
       "1\n00:00:01,000 --> 00:00:02,000\na\n\nNOTE x\n\n3\n00:00:05,000 --> 00:00:06,000\nc\n",
       {{"a", 1000, 2000}, {"c", 5000, 6000}}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_srt_cues(c.text), c.cues) << c.name;
}

// The round trip holds for texts like these, with line breaks but no blank line, which would end
// the block, and no outer spaces, which the reader trims.
TEST(SrtReadTest, WhatTheWriterWritesReadsBack) {
  std::vector<SrtCue> cues = {{"第一行\n第二行", 0, 1500}, {"x", 3'723'004, 3'725'000}};
  EXPECT_EQ(parse_srt_cues(format_srt_cues(cues)), cues);
}

TEST(SrtTimestampTest, Table) {
  struct Case {
    const char* text;
    // Empty when the text has to be rejected.
    std::optional<std::uint64_t> ms;
  };
  // The fraction is padded on the right or cut to three digits: "4" is 400 ms, "05" is 50 and
  // "1234" is 123. So "+1:2:3,4" is 3,600,000 + 120,000 + 3,000 + 400 = 3,723,400. Minutes are not
  // limited to 59: 75 of them make 4,500,000 ms.
  const Case cases[] = {
      {"00:00:01,500", 1500},
      {"00:00:01.500", 1500},
      {"  01:02:03,004 ", 3'723'004},
      {"00:00:01", std::nullopt},  // no milliseconds
      {"00:00:01,", 1000},         // a bare comma
      {"+1:2:3,4", 3'723'400},     // padded fraction, plus signs
      {"00:00:01,05", 1050},
      {"00:00:01,1234", 1123},      // cut to three digits
      {"00:75:00,000", 4'500'000},  // minutes above 59
      {"100:00:00,000", 360'000'000},
      {"00:01.000", std::nullopt},  // no hours
      {"-00:00:01,000", std::nullopt},
      {"00:00:01,000,5", std::nullopt},  // a second comma
      {"00:00:01.000.5", std::nullopt},  // a second full stop
      {"00:00:01:99,000", 1000},         // pieces after the third are ignored
      {"00: 00:01,000", std::nullopt},
      {"00::01,000", std::nullopt},
      {"aa:00:01,000", std::nullopt},
      {"99999999999999999999:00:00,000", std::nullopt},  // overflows 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(parse_subtitle_timestamp(c.text), c.ms) << c.text;
}

TEST(AtomicWriteTest, ReplacesTheTargetWholeAndLeavesNoSibling) {
  testing::TempDir dir;
  fs::path target = dir.path() / "window-000000000000.srt";
  std::ofstream(target) << "old";
  ASSERT_TRUE(write_file_atomically(target, "new text", "无法保存 AI 字幕缓存"));
  EXPECT_EQ(**support::read_file_if_exists(target), "new text");
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  // A temporary file left next to the target would make this 2.
  EXPECT_EQ(entries, 1u);
}

// The caller supplies only the message; the error code is the same for every caller, and the error
// is marked as not worth retrying.
TEST(AtomicWriteTest, FailureNamesTheCallersMessageAndKeepsTheTarget) {
  testing::TempDir dir;
  // The parent folder is not created on the way, so a missing one is an error.
  auto missing_folder =
      write_file_atomically(dir.path() / "nowhere" / "merged.srt", "x", "无法合并 AI 字幕缓存");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().code, "ai_subtitle_cache_failed");
  EXPECT_EQ(missing_folder.error().message, "无法合并 AI 字幕缓存");
  EXPECT_FALSE(missing_folder.error().retryable);

  // A target that is a folder cannot be replaced; nothing is left beside it.
  fs::create_directories(dir.path() / "window-000000001000.srt" / "inside");
  auto over_folder = write_file_atomically(dir.path() / "window-000000001000.srt", "x", "m");
  ASSERT_FALSE(over_folder);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  // The one entry is the folder itself.
  EXPECT_EQ(entries, 1u);
}

TEST(SubtitleTextTest, OnlyValidUtf8FilesWithinTheCapAreRead) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "good.srt") << "1\n00:00:01,000 --> 00:00:02,000\n好\n";
  std::ofstream(dir.path() / "bad.srt") << "\xff\xfe";
  {
    // Seeking to the cap and writing one byte there makes the file exactly one byte too long,
    // without writing out the rest. The inner scope closes the stream, so the byte is on disk
    // before the file is read.
    std::ofstream big(dir.path() / "big.srt", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kMaxSubtitleFileBytes));
    big.put('x');
  }
  fs::create_directories(dir.path() / "folder.srt");
  EXPECT_TRUE(read_subtitle_text(dir.path() / "good.srt"));
  EXPECT_FALSE(read_subtitle_text(dir.path() / "bad.srt"));
  EXPECT_FALSE(read_subtitle_text(dir.path() / "big.srt"));
  // A folder is refused even though its name ends like a subtitle file.
  EXPECT_FALSE(read_subtitle_text(dir.path() / "folder.srt"));
  EXPECT_FALSE(read_subtitle_text(dir.path() / "missing.srt"));
}

}  // namespace
}  // namespace zoz::ai_subtitles
