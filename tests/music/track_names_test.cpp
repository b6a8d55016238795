/*
 * Runs tables of file names through the pure text functions that split a name into artist, title
 * and track number, strip brackets, check a name the user typed and keep a track's extension on
 * renaming. Nothing is shared between the tests, so a new rule needs only a new row.
 */
#include "music/track_names.h"

#include <gtest/gtest.h>

namespace zoz::music {
namespace {

struct SplitCase {
  std::string name;
  ParsedTrackName parsed;
};

TEST(TrackNames, SplitArtistTitleTable) {
  // Order matters in these rows. For "01 - (A) - [B].mp3" the extension goes first, then 01 with
  // its separator, then the rest splits at " - " and each side loses its brackets: A, B, 1. If a
  // side comes out empty, as in "Artist - ().mp3", the split is dropped and the whole text is the
  // title. A number is taken from "123 x" but not from "1000 Song", nor from 4294967296, which is
  // one more than 32 bits hold.
  const SplitCase cases[] = {
      {"01 - Artist - Title.mp3", {"Artist", "Title", 1}},
      {"1000 Song.mp3", {std::nullopt, "1000 Song", std::nullopt}},
      {"Song.lrc", {std::nullopt, "Song.lrc", std::nullopt}},
      {"(Live) Song (Remix)", {std::nullopt, "Live) Song (Remix", std::nullopt}},
      {"[Live] Song", {std::nullopt, "[Live] Song", std::nullopt}},
      {"Artist - Title.FLAC", {"Artist", "Title", std::nullopt}},
      {"  Title only.ogg", {std::nullopt, "Title only", std::nullopt}},
      {"Title.ogg ", {std::nullopt, "Title.ogg", std::nullopt}},  // "ogg " is no extension
      {"07.Song.wav", {std::nullopt, "Song", 7}},
      {"+12 -- . Name", {std::nullopt, "Name", 12}},
      {"123 x", {std::nullopt, "x", 123}},
      {"-5 x", {std::nullopt, "-5 x", std::nullopt}},  // the separator comes first: no number
      {"4294967296 x", {std::nullopt, "4294967296 x", std::nullopt}},
      {"01 - (A) - [B].mp3", {"A", "B", 1}},
      {" - Title.mp3", {std::nullopt, "- Title", std::nullopt}},
      {"Artist - ().mp3", {std::nullopt, "Artist - ()", std::nullopt}},
      {"01.mp3", {std::nullopt, "01", std::nullopt}},
      {"02 .mp3", {std::nullopt, "02", std::nullopt}},  // trimmed before the number is sought
      {"03 -.mp3", {std::nullopt, std::nullopt, 3}},
      {"a.b.c", {std::nullopt, "a.b.c", std::nullopt}},
      {"", {}},
  };
  for (const SplitCase& c : cases) {
    const ParsedTrackName parsed = split_artist_title(c.name);
    EXPECT_EQ(parsed.artist, c.parsed.artist) << c.name;
    EXPECT_EQ(parsed.title, c.parsed.title) << c.name;
    EXPECT_EQ(parsed.track_no, c.parsed.track_no) << c.name;
  }
}

// Only the first and last characters are compared, not whether they belong together, so "(Live)
// Song (Remix)" loses its outer two. Stripping repeats, with blanks trimmed between rounds, and a
// lone bracket stays.
TEST(TrackNames, WrappingBrackets) {
  const std::pair<const char*, const char*> cases[] = {
      {"((Live))", "Live"}, {"(Live) Song (Remix)", "Live) Song (Remix"},
      {"[Live] Song", "[Live] Song"}, {" { [x] } ", "x"}, {"(]", "(]"}, {"()", ""}, {"(", "("},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(strip_wrapping_brackets(text), expected);
}

TEST(TrackNames, NamesAUserGives) {
  EXPECT_EQ(*validate_music_name("  Greatest Hits ", "专辑名称"), "Greatest Hits");
  // The explicit length keeps the zero byte, where a plain literal would end at "a". In the last
  // name \xC3 opens a two-byte UTF-8 sequence that "(" cannot complete.
  const std::vector<std::string> bad_names = {"", "   ", ".", "..", "a/b", "a\\b",
                                             std::string("a\0b", 3), "bad\xC3("};
  for (const std::string& bad : bad_names) {
    auto checked = validate_music_name(bad, "文件名");
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().code, "music_name_invalid");
    EXPECT_EQ(checked.error().message, "文件名不能为空，也不能包含路径分隔符");
    EXPECT_FALSE(checked.error().retryable);
  }
  // The second argument is the label that opens the message.
  EXPECT_EQ(validate_music_name("", "专辑名称").error().message,
            "专辑名称不能为空，也不能包含路径分隔符");

  // Columns are the current name, the requested name and the result. The current extension is
  // added in lower case and replaces another audio extension, but .txt counts as part of the name,
  // and so does a bare .mp3. A matching extension stays as typed, and a current name without one
  // leaves the request unchanged.
  const std::tuple<const char*, const char*, const char*> extensions[] = {
      {"01 Song.FLAC", "New Song.mp3", "New Song.flac"},
      {"01 Song.FLAC", "New Song", "New Song.flac"},
      {"01 Song.FLAC", "New Song.Flac", "New Song.Flac"},
      {"01 Song.FLAC", "Artist - New Song", "Artist - New Song.flac"},
      {"01 Song.FLAC", "Notes.txt", "Notes.txt.flac"},
      {"01 Song.FLAC", ".mp3", ".mp3.flac"},
      {"README", "x.mp3", "x.mp3"},
      {"track.", "x", "x"},
  };
  for (const auto& [current, requested, expected] : extensions) {
    EXPECT_EQ(keep_track_extension(current, requested), expected) << current << " " << requested;
  }
}

}  // namespace
}  // namespace zoz::music
