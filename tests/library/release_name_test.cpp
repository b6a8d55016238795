#include "library/release_name.h"

#include <gtest/gtest.h>

#include "library/sidecar_files.h"
#include "library/tmdb_query.h"

namespace zoz::library {
namespace {

struct NameCase {
  const char* name;
  const char* title;
  const char* year;  // nullptr: none
  bool series;
};

TEST(ReleaseName, ParsesTitleYearAndSeriesHint) {
  const NameCase cases[] = {
      // The kind word "movie" is dropped wherever it stands, as in «The Movie».
      {"Movie.Name.2019.1080p.BluRay.x264.mkv", "Name", "2019", false},
      {"Show.Name.S01E02.720p.mkv", "Show Name", nullptr, true},
      {"[字幕组] 剧名 第2季 01.mp4", "字幕组 剧名", nullptr, true},
      {"美剧 Some Show 2020.mkv", "Some Show", "2020", true},
      {"The Movie.mkv", "The", nullptr, false},
      {"The.Lego.Movie.2014.mkv", "The Lego", "2014", false},
      {"2019.1080p.mkv", "2019", "2019", false},
      {"S01E01.mkv", "S01E01", nullptr, true},
      {"1080p.mkv", "", nullptr, false},
      {"1999 Movie.mkv", "1999 Movie", "1999", false},
      {"Movie 1999.mkv", "Movie 1999", "1999", false},
      {"Movie 1899.mkv", "1899", nullptr, false},
      {"Movie 2160p 2019.mkv", "Movie 2019", nullptr, false},
      {"Show S01E02.mkv", "Show", nullptr, true},
      {"Show.S01E.mkv", "Show", nullptr, true},
      // «Movie» is a kind word; «H» and «264» are kept, «H.264» is no noise word.
      {"Movie.H.264.mkv", "H 264", nullptr, false},
      // «WEB-DL» splits at the dash and «WEB» is noise.
      {"Some.Film.WEB-DL.2160p.mkv", "Some Film", nullptr, false},
      // An ideographic space (U+3000) separates words like any white space.
      {"电影\u3000流浪地球\u30002019.mp4", "流浪地球", "2019", false},
      // The text after the last dot holds a blank: the stem is not cut there.
      {"Dr. Strangelove 1964", "Dr Strangelove", "1964", false},
      {"Dr. Strangelove 1964.mkv", "Dr Strangelove", "1964", false},
      {"D:\\TV\\Show.Name.S01E02.mkv", "Show Name", nullptr, true},
      {"/media/Films/Heat (1995).mkv", "Heat", "1995", false},
      {"Show.EP05.mkv", "Show", nullptr, true},
      {"Show.Episode12.mkv", "Show", nullptr, true},
      {"Show.E07.mkv", "Show", nullptr, true},
      {"Show.S02.Complete.mkv", "Show", nullptr, true},
      {"某剧 全3季.mkv", "某剧", nullptr, true},
      {"韩剧.某剧.mkv", "某剧", nullptr, true},
      {"纪录片.地球.mkv", "地球", nullptr, false},
      {"TV.Show.SERIES.mkv", "Show", nullptr, false},
      {"MOVIE.AVATAR.2009.mkv", "AVATAR", "2009", false},
      {"Film.中英双字.mkv", "Film", nullptr, false},
      {".hidden", "hidden", nullptr, false},
      {"README", "README", nullptr, false},
      {"", "", nullptr, false},
  };
  for (const NameCase& c : cases) {
    const ParsedReleaseName parsed = parse_release_name(c.name);
    EXPECT_EQ(parsed.title, c.title) << c.name;
    EXPECT_EQ(parsed.year, c.year ? std::optional<std::string>(c.year) : std::nullopt) << c.name;
    EXPECT_EQ(parsed.series_hint, c.series) << c.name;
  }
}

TEST(ReleaseName, StemIsTheLastComponentUpToItsLastDot) {
  EXPECT_EQ(release_name_stem("D:\\TV\\Show.S01E02.mkv"), "Show.S01E02");
  EXPECT_EQ(release_name_stem("Movie.2019"), "Movie");
  EXPECT_EQ(release_name_stem("README"), "README");
  EXPECT_EQ(release_name_stem(".hidden"), ".hidden");
  EXPECT_EQ(release_name_stem("/a/b/Film.mkv/"), "Film");
  EXPECT_EQ(release_name_stem("C:\\"), "C:\\");
  EXPECT_EQ(release_name_stem("a/.."), "a/..");
  EXPECT_EQ(release_name_stem(""), "");
  EXPECT_EQ(release_name_stem("Dr. Strangelove 1964"), "Dr. Strangelove 1964");
}

struct EpisodeCase {
  const char* name;
  int season;  // -1: nothing
  int episode;
};

TEST(SeasonEpisode, ReadsTheFirstMarkedPiece) {
  const EpisodeCase cases[] = {
      {"Show.Name.S01E02.720p.mkv", 1, 2},
      {"S01E01.mkv", 1, 1},
      {"Show.EP05.mkv", 1, 5},
      {"Show.Episode12.mkv", 1, 12},
      {"Show.E07.mkv", 1, 7},
      {"show.s3e10.mkv", 3, 10},
      {"Show.S01E02v2.mkv", -1, 0},
      {"Show.S70000E01.mkv", -1, 0},
      {"Show.S1E65535.mkv", 1, 65535},
      {"Show.S1E65536.mkv", -1, 0},
      {"Show.Se01.mkv", -1, 0},
      {"Show.S01E.mkv", -1, 0},
      {"Show.S+1E+2.mkv", 1, 2},
      {"Show.S01E02v2.E03.mkv", 1, 3},
      {"Movie.Name.2019.mkv", -1, 0},
      {"Extended.Edition.mkv", -1, 0},
      // White space separates pieces too.
      {"Show S01E02.mkv", 1, 2},
      {"The Office - S05E14 - Stress Relief.mkv", 5, 14},
      {"[Judas] Chainsaw Man - S01E01.mkv", 1, 1},
      {"Show\u3000S02E03.mkv", 2, 3},
      {"/tv/Show/Season 1/Show.S01E09.mkv", 1, 9},
  };
  for (const EpisodeCase& c : cases) {
    auto found = parse_season_episode(c.name);
    if (c.season < 0) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_EQ(found->first, c.season) << c.name;
      EXPECT_EQ(found->second, c.episode) << c.name;
    }
  }
}

TEST(ReleaseName, OddNamesEndInAResult) {
  // Bytes that are not UTF-8, a 4,096-byte name, a name of separators only.
  const std::string invalid = "Film\xff\xfe.Name.2019.mkv";
  EXPECT_EQ(parse_release_name(invalid).year, "2019");
  EXPECT_EQ(parse_release_name(invalid).title, "Film\xff\xfe Name");
  EXPECT_FALSE(parse_season_episode(invalid).has_value());
  const std::string long_name = std::string(4090, 'a') + ".S01E02.mkv";
  EXPECT_EQ(parse_release_name(long_name).title, std::string(4090, 'a'));
  EXPECT_EQ(parse_season_episode(long_name), std::make_pair(std::uint16_t{1}, std::uint16_t{2}));
  EXPECT_EQ(parse_release_name("...-_.mkv").title, "");
  EXPECT_EQ(parse_release_name("\\\\//").title, "\\\\//");
}

TEST(TmdbQuery, NormalizesAndAliasesTheSupergirlSeries) {
  EXPECT_EQ(normalize_match_text("  The   Dark\tKNIGHT "), "the dark knight");
  EXPECT_EQ(normalize_match_text("A\u3000B"), "a b");
  EXPECT_EQ(normalize_match_text(" \u3000 "), "");
  EXPECT_EQ(tmdb_search_query({"女超人", std::nullopt, true}), "Supergirl");
  EXPECT_EQ(tmdb_search_query({"超女", std::nullopt, true}), "Supergirl");
  EXPECT_EQ(tmdb_search_query({"女超人", std::nullopt, false}), "女超人");
  EXPECT_EQ(tmdb_search_query({"Some  Show", std::nullopt, true}), "Some  Show");
}

TEST(FileStem, LowersTheNameWithoutItsLastExtension) {
  EXPECT_EQ(library_file_stem("/m/Movie.2019.MKV"), "movie.2019");
  EXPECT_EQ(library_file_stem("/m/.hidden"), ".hidden");
  EXPECT_EQ(library_file_stem(".."), "..");
  EXPECT_EQ(library_file_stem("/m/.."), "..");
  EXPECT_EQ(library_file_stem("/m/电影.Name.mkv"), "电影.name");
  EXPECT_EQ(library_file_stem("/"), "");
  EXPECT_EQ(library_file_stem(""), "");
  EXPECT_EQ(library_file_stem("/m/\xff.mkv"), "");
  EXPECT_EQ(library_file_stem("/m/Film."), "film");
}

}  // namespace
}  // namespace zoz::library
