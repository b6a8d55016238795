#include "music/lyric_text.h"

#include <gtest/gtest.h>

namespace zoz::music {
namespace {

struct NormaliseCase {
  const char* what;
  std::string text;
  std::optional<std::string> expected;
};

TEST(LyricText, NormaliseTable) {
  const NormaliseCase cases[] = {
      {"empty", "", std::nullopt},
      {"only line endings", "\r\n\n\r\r\n", std::nullopt},
      {"only bare time tags", "[00:01.00]\n[00:02.00]", std::nullopt},
      {"a lone carriage return splits", " a \r b ", "a\nb"},
      {"CR LF is one break", "a\r\nb\r\n", "a\nb"},
      {"a byte-order mark and timed empty lines",
       "\xEF\xBB\xBF[ti:x]\n\n[00:01.00]Hi\n[00:03.00]", "[ti:x]\n[00:01.00]Hi"},
      {"zero-width and ideographic spaces trimmed", "\xE2\x80\x8B a\xE3\x80\x80\xE2\x81\xA0", "a"},
      {"a no-break space inside stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"dropped tags", "[00:12.34.56]\n[00:12]\n[01:02:03.450]\n[00:12.]\nx", "x"},
      {"kept tags",
       "[00: 12.34]\n[00:12.34]Hello\n[offset:500]\n[00:.5]\n[1:2:3:4]\n[00:12.ab]\n[]\n[",
       "[00: 12.34]\n[00:12.34]Hello\n[offset:500]\n[00:.5]\n[1:2:3:4]\n[00:12.ab]\n[]\n["},
      {"an empty first part", "[:12]\ny", "[:12]\ny"},
  };
  for (const NormaliseCase& c : cases) {
    EXPECT_EQ(normalize_lyric_text(c.text), c.expected) << c.what;
  }
}

TEST(LyricText, MatchFormTable) {
  const std::pair<std::string, std::string> cases[] = {
      // Full-width capital H, "ello, World! (Live)".
      {"\xEF\xBC\xA8" "ello, World! (Live)", "\xEF\xBD\x88" "elloworldlive"},
      {"Beyoncé feat. Jay-Z", "beyoncéfeatjayz"},
      {"晴天（Live）", "晴天live"},
      {"後來 / 后来", "後來后来"},
      {"٣ Ⅻ ½", "٣ⅻ½"},  // numerics of other scripts stay, lowered
      {"İ", "i\xCC\x87"},  // a full mapping gives two characters
      {"ΣΑΣ", "σασ"},      // no final-sigma rule
      {"...!!", ""},
      {"", ""},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(normalize_match_text(text), form) << text;
}

TEST(LyricText, NamesAndUnknownArtists) {
  EXPECT_TRUE(names_match("Title", "Title (Live Version)"));
  EXPECT_TRUE(names_match("Title (Live Version)", "title"));
  EXPECT_TRUE(names_match("Same", "same"));
  EXPECT_FALSE(names_match("", ""));
  EXPECT_FALSE(names_match("", "anything"));
  EXPECT_FALSE(names_match("?!", "..."));
  EXPECT_FALSE(names_match("Night", "Day"));

  for (const char* unknown : {"", "   ", "  Unknown-Artist  ", "Unknown Artist", "unknown-artist",
                              "UNKNOWN", "未知艺人", "未知 歌手"}) {
    EXPECT_TRUE(is_unknown_artist(unknown)) << unknown;
  }
  for (const char* known : {"Unknown Band", "Unknown Singer", "Artist"}) {
    EXPECT_FALSE(is_unknown_artist(known)) << known;
  }
}

struct ContentCase {
  const char* what;
  std::string lyric;
  std::string title;
  bool content;
};

TEST(LyricText, ContentTable) {
  const ContentCase cases[] = {
      {"empty", "", "夜曲", false},
      {"a placeholder", "纯音乐，请欣赏", "夜曲", false},
      {"a placeholder for an instrumental title", "纯音乐，请欣赏", "夜曲 纯音乐", true},
      {"credits only", "[ti:x]\n[00:01.00]作词 : 某人\n[00:02.00]作曲 : 某人", "t", false},
      {"credits and one line", "[ti:x]\n[00:01.00]作词 : 某人\n[00:02.00]作曲 : 某人\n[00:05.00]你好",
       "t", true},
      {"credits stay credits for an instrumental title", "作曲：某人\r\n", "Karaoke", false},
      {"English credits", "Lyricist: A\nComposer - B\nProducer C", "t", false},
      {"tags only", "[ti:x]\n[ar:y]\n[00:01.00]", "t", false},
      {"an unclosed bracket and a word", "[word", "t", true},
      {"punctuation only counts", "[00:01.00]♪", "t", true},
      {"a placeholder inside a line", "[00:01]暂无歌词 ~", "t", false},
      {"instrumental in English", "Instrumental", "Song", false},
      {"CR LF lines", "作词 a\r\nreal line\r\n", "t", true},
  };
  for (const ContentCase& c : cases) {
    EXPECT_EQ(lyric_has_content(c.lyric, c.title), c.content) << c.what;
  }
}

}  // namespace
}  // namespace zoz::music
