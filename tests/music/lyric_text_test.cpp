/*
 * Checks the text functions behind lyrics: cleaning a raw lyric, reducing names to a form for
 * comparison, recognising placeholder artists and deciding whether a lyric says anything. Most
 * tests are tables of input and expected result, where each row stands for one rule, and a failure
 * prints the row's label or input. The functions take and return plain strings, so no fixture or
 * stored file is needed and the tests can run in any order.
 */
#include "music/lyric_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zoz::music {
namespace {

// An absent expected value means that no text is left after cleaning, which is kept apart from an
// empty string.
struct NormaliseCase {
  const char* what;
  std::string text;
  std::optional<std::string> expected;
};

TEST(LyricText, NormaliseTable) {
  // A time tag needs digits in its parts: "[00:12]" and "[01:02:03.450]" vanish when no text
  // follows, while "[00: 12.34]", "[00:.5]" and "[1:2:3:4]" are ordinary text and stay. Several
  // opening square tags are all kept, but of several opening angle tags only the first is,
  // rewritten in square brackets. The blank after a line's tag is dropped only if the line has
  // word timing. Some literals are split so that a following "b" is not read as part of a hex
  // escape.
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
      // Word and character timing: the tags that open a line are its times;
      // those after the text has begun are left out of the text.
      {"a tag before each word",
       "[00:32.20]ka [00:32.33]ze [00:32.45]ga [00:32.71]fu [00:33.82]ku [00:35.15]",
       "[00:32.20]ka ze ga fu ku"},
      {"a tag before each character, three-digit fractions",
       "[00:14.05]\xE9\xA2\xA8[00:14.051]\xE3\x81\x8C[00:14.651]\xE5\x90\xB9[00:15.131]",
       "[00:14.05]\xE9\xA2\xA8\xE3\x81\x8C\xE5\x90\xB9"},
      {"angle tags after the line's own", "[00:10.00]<00:10.00>Hello <00:10.50>bright <00:11.20>world",
       "[00:10.00]Hello bright world"},
      {"several opening tags, then word timing", "[00:04.01][03:11.34]lights [00:04.60]on",
       "[00:04.01][03:11.34]lights on"},
      {"word timing inside brackets of the text",
       "[00:00.55]Sea [00:00.555]GLASS ([00:00.787]TV [00:00.987]size)",
       "[00:00.55]Sea GLASS (TV size)"},
      {"opening tags without text, however many",
       "[00:01.09][00:01.09]\n[00:39.46][00:53.94][01:07.98]\n[00:02.00]<00:02.00>\nz", "z"},
      {"a line opened by angle tags only", "<00:03.00>one <00:03.40>two", "[00:03.00]one two"},
      // The enhanced form: a blank, then the first word's own tag, which is
      // no second time of the line; tags between blanks leave one blank.
      {"a word's angle tag after the line's own and a blank",
       "[00:00.00] <00:00.04> When <00:00.16> the <00:00.82> truth <00:01.29>",
       "[00:00.00]When the truth"},
      {"a line opened by several angle tags", "<00:05.00><00:05.30>word", "[00:05.00]word"},
      {"a line without word timing stays as it was", "[00:06.693] Pain and name\n[00:01][00:02] hi",
       "[00:06.693] Pain and name\n[00:01][00:02] hi"},
  };
  for (const NormaliseCase& c : cases) {
    EXPECT_EQ(normalize_lyric_text(c.text), c.expected) << c.what;
  }
}

TEST(LyricText, AFileWithATagBeforeEveryWordKeepsOneLinePerLine) {
  // Thirteen words, the bound of the inner loop below; the expected lines spell them out, so all
  // three must change together.
  const char* words[] = {"na", "tsu", "no", "so", "ra", "ni", "ki", "e", "ta", "ko", "e", "ga", "a"};
  auto stamp = [](int ms) {
    char tag[32];
    // Splits milliseconds into minutes, seconds and hundredths: 160000 gives 2, 160 % 60 = 40 and
    // 0, so "[02:40.00]".
    std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms / 10 % 100);
    return std::string(tag);
  };
  std::string text = "\xEF\xBB\xBF[ar:Someone]\r\n[ti:Song]\r\n\r\n";
  std::string first;
  for (int line = 0; line < 41; ++line) {
    // Words are 200 ms apart, so the last starts 2400 ms into its line, before the closing tag at
    // 3000 and the next line at 4000. Every word is followed by a blank, and the closing tag has
    // no text, so the result must also lose the blank at the end.
    for (int w = 0; w < 13; ++w) text += stamp(line * 4000 + w * 200) + words[w] + " ";
    text += stamp(line * 4000 + 3000) + "\r\n";
  }
  auto lyric = normalize_lyric_text(text);
  ASSERT_TRUE(lyric);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The step expression searches from start, which the body has already moved past the break just
  // found.
  for (std::size_t at = lyric->find('\n'); at != std::string::npos; at = lyric->find('\n', start)) {
    lines.push_back(lyric->substr(start, at - start));
    start = at + 1;
  }
  // The text does not end in a line break, so the last line is left over after the loop.
  lines.push_back(lyric->substr(start));
  ASSERT_EQ(lines.size(), 43u);
  EXPECT_EQ(lines[0], "[ar:Someone]");
  EXPECT_EQ(lines[2], "[00:00.00]na tsu no so ra ni ki e ta ko e ga a");
  EXPECT_EQ(lines[42], "[02:40.00]na tsu no so ra ni ki e ta ko e ga a");
}

TEST(LyricText, MatchFormTable) {
  // Letters and numbers stay and are lowered; blanks and punctuation go. Nothing else is unified:
  // the full-width H becomes a full-width h, not an ASCII one, and traditional and simplified
  // characters stay different.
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
  // One form may contain the other, in either direction: "title" is part of "titleliveversion".
  EXPECT_TRUE(names_match("Title", "Title (Live Version)"));
  EXPECT_TRUE(names_match("Title (Live Version)", "title"));
  EXPECT_TRUE(names_match("Same", "same"));
  // An empty form matches nothing, not even another empty one. Otherwise "?!" and "...", which
  // both reduce to nothing, would count as the same name.
  EXPECT_FALSE(names_match("", ""));
  EXPECT_FALSE(names_match("", "anything"));
  EXPECT_FALSE(names_match("?!", "..."));
  EXPECT_FALSE(names_match("Night", "Day"));

  // Letter case, outer blanks and a hyphen or blank between the words make no difference, and an
  // empty name counts as unknown.
  for (const char* unknown : {"", "   ", "  Unknown-Artist  ", "Unknown Artist", "unknown-artist",
                              "UNKNOWN", "未知艺人", "未知 歌手"}) {
    EXPECT_TRUE(is_unknown_artist(unknown)) << unknown;
  }
  // The whole name must be a placeholder; containing "Unknown" is not enough.
  for (const char* known : {"Unknown Band", "Unknown Singer", "Artist"}) {
    EXPECT_FALSE(is_unknown_artist(known)) << known;
  }
}

// The title is part of the input because an instrumental title turns a placeholder text into a
// valid lyric.
struct ContentCase {
  const char* what;
  std::string lyric;
  std::string title;
  bool content;
};

TEST(LyricText, ContentTable) {
  // Headers, credits and placeholders do not count as content, and one other line is enough. An
  // instrumental title rescues a placeholder but not credits. Word timing can cut a credit in two,
  // as in "作[00:01.20]词", so the inner tags have to go before the line is judged.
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
      {"credits with word timing", "[00:01]作[00:01.20]词：某人\n[00:02]作[00:02.20]曲：某人", "t", false},
      {"credits and a line with word timing", "[00:01]作[00:01.20]词：某人\n[00:05]你[00:05.30]好", "t",
       true},
  };
  for (const ContentCase& c : cases) {
    EXPECT_EQ(lyric_has_content(c.lyric, c.title), c.content) << c.what;
  }
}

}  // namespace
}  // namespace zoz::music
