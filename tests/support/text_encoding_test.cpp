// Telling and reading the encodings of other tools' text files: the marks,
// UTF-16 without one, the Chinese encodings by the detector and, for a few
// characters, by which reading looks like Chinese.
#include "support/text_encoding.h"

#include <gtest/gtest.h>

#include "common/legacy_text.h"

namespace zoz::support {
namespace {

using testing::encoded_as;

// A lyric as Chinese lyric sites hand it out: tags, then timed lines,
// CRLF line ends.
constexpr std::string_view kLyric =
    "[ti:夜航的灯]\r\n[ar:林间小队]\r\n[al:远方来信]\r\n[by:歌词组]\r\n"
    "[00:00.00]夜航的灯 - 林间小队\r\n[00:18.20]我们走过长长的街道\r\n"
    "[00:22.65]风把城市的声音吹散\r\n[00:27.10]你说明天还会有光\r\n"
    "[00:31.40]我就在这里等待天亮\r\n";

// A subtitle as Traditional Chinese groups write it.
constexpr std::string_view kTraditional =
    "1\r\n00:00:01,000 --> 00:00:03,000\r\n你好，世界：這是繁體中文字幕\r\n\r\n"
    "2\r\n00:00:04,000 --> 00:00:06,500\r\n我們明天見，別忘了帶傘。\r\n\r\n";

struct Case {
  const char* label;
  std::string bytes;
  std::optional<std::string> encoding;
  std::optional<std::string> text;
};

TEST(TextEncoding, TellsAndReadsTheEncodingsOtherToolsWrite) {
  const std::string lyric(kLyric);
  const std::string traditional(kTraditional);
  const Case cases[] = {
      {"plain ASCII", "[00:01.00]la", "UTF-8", "[00:01.00]la"},
      {"empty", "", "UTF-8", ""},
      {"UTF-8", "[00:01.00]晴天", "UTF-8", "[00:01.00]晴天"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[00:01.00]晴天", "UTF-8", "[00:01.00]晴天"},
      {"UTF-16LE with its mark", "\xFF\xFE" + encoded_as("[00:01.00]晴天", "UTF-16LE"),
       "UTF-16LE", "[00:01.00]晴天"},
      {"UTF-16BE with its mark", "\xFE\xFF" + encoded_as("<movie/>", "UTF-16BE"), "UTF-16BE",
       "<movie/>"},
      {"UTF-16LE without a mark", encoded_as("<movie><title>晴天</title></movie>", "UTF-16LE"),
       "UTF-16LE", "<movie><title>晴天</title></movie>"},
      {"UTF-16BE without a mark, an odd byte after it", encoded_as("<tvshow/>", "UTF-16BE") + "x",
       "UTF-16BE", "<tvshow/>"},
      {"a GBK lyric with CRLF", encoded_as(kLyric, "GBK"), "GB18030", lyric},
      {"a Big5 subtitle", encoded_as(kTraditional, "BIG5"), "Big5", traditional},
      {"a Traditional subtitle in GBK", encoded_as(kTraditional, "GBK"), "GB18030", traditional},
      {"two characters of GBK", encoded_as("[00:01.00]晴天\n", "GBK"), "GB18030",
       "[00:01.00]晴天\n"},
      {"two characters of Big5", encoded_as("[00:01.00]晴天\n", "BIG5"), "Big5",
       "[00:01.00]晴天\n"},
      {"Big5 that also reads as GBK", encoded_as("你好", "BIG5"), "Big5", "你好"},
      {"GBK that also reads as Big5", encoded_as("你好", "GBK"), "GB18030", "你好"},
      {"Shift_JIS", encoded_as("[00:01.00]晴れた日に君を想う\n[00:05.00]桜の花びら\n", "SHIFT_JIS"),
       "Shift_JIS", "[00:01.00]晴れた日に君を想う\n[00:05.00]桜の花びら\n"},
      {"Windows-1252",
       encoded_as("1\r\n00:00:01,000 --> 00:00:02,000\r\nIl était une fois – “bonjour”\r\n",
                  "CP1252"),
       "windows-1252", "1\r\n00:00:01,000 --> 00:00:02,000\r\nIl était une fois – “bonjour”\r\n"},
      {"bytes that are no text", "a\xC3(", std::nullopt, std::nullopt},
      {"bytes no Chinese reading makes sense of", "[00:01.00]\xFF\xFF\xFF\r\n", std::nullopt,
       std::nullopt},
      {"an unpaired surrogate", std::string("\xFF\xFE" "a\0\x00\xD8" "b\0", 8), "UTF-16LE",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_text_encoding(c.bytes), c.encoding) << c.label;
    EXPECT_EQ(decode_text_file(c.bytes), c.text) << c.label;
  }
}

TEST(TextEncoding, ReadsANamedEncodingStrictly) {
  EXPECT_EQ(decode_text_as(encoded_as("影片", "GBK"), "GBK"), "影片");
  EXPECT_EQ(decode_text_as(encoded_as("Amélie", "ISO-8859-1"), "latin1"), "Amélie");
  EXPECT_EQ(decode_text_as("\xEF\xBB\xBFok", "UTF-8"), "ok");
  EXPECT_EQ(decode_text_as("a\xFF", "UTF-8"), std::nullopt);
  // A lead byte without its second byte, and one followed by a line end.
  EXPECT_EQ(decode_text_as("\xC4", "GB18030"), std::nullopt);
  EXPECT_EQ(decode_text_as("\xC4\n", "GB18030"), std::nullopt);
  EXPECT_EQ(decode_text_as("x", "no-such-encoding"), std::nullopt);
}

}  // namespace
}  // namespace zoz::support
