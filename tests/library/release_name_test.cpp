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
      // A leading bracketed group tag is no part of the title.
      {"[字幕组] 剧名 第2季 01.mp4", "剧名", nullptr, true},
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

      // NxM numbering cuts the title as S02E05 does.
      {"Show.2x05.Title.mkv", "Show", nullptr, true},
      {"Show 1x09.mkv", "Show", nullptr, true},
      {"Show.S01x02.mkv", "Show", nullptr, true},
      {"Show.S06xE01.mkv", "Show", nullptr, true},
      {"Elementary - 02x03-E15.mkv", "Elementary", nullptr, true},
      // ... but a resolution, or a film named with one digit each side, is none.
      {"Film.1920x1080.mkv", "Film", nullptr, false},
      {"4x4.2019.mkv", "4x4", "2019", false},

      // Anime and absolute numbering behind group and site tags.
      {"[HorribleSubs] Hunter X Hunter - 136 [720p].mkv", "Hunter X Hunter", nullptr, true},
      {"[Group] Title - 06 [480p].mkv", "Title", nullptr, true},
      {"[Group] Title - 06v2 [480p].mkv", "Title", nullptr, true},
      {"[nextorrent.org] Bleach - 04 [1080p].mkv", "Bleach", nullptr, true},
      {"[SubsPlease] Chainsaw Man - 01 (1080p) [ABCD1234].mkv", "Chainsaw Man", nullptr, true},
      {"[Site][Group] Bleach - 04.mkv", "Bleach", nullptr, true},
      {"[Group][Bleach][04][1080p].mkv", "Bleach", nullptr, true},
      {"Naruto_Shippuden_-_340_[720p].mkv", "Naruto Shippuden", nullptr, true},
      {"Title_679_.mkv", "Title", nullptr, true},
      {"Title [21].mkv", "Title", nullptr, true},
      {"Naruto Shippuden Episode 366.mkv", "Naruto Shippuden", nullptr, true},
      {"[美剧] Some Show 2020.mkv", "Some Show", "2020", true},
      // A bracket that is the title stays; a number with no mark stays too.
      {"[REC] 2.mkv", "REC 2", nullptr, false},
      {"[Bleach] - 04.mkv", "Bleach", nullptr, true},
      {"Apollo 13.mkv", "Apollo 13", nullptr, false},
      {"Title [2019].mkv", "Title", "2019", false},

      // Several episodes in one file.
      {"Show.S03E01E02.mkv", "Show", nullptr, true},
      {"Show.S01E01+02.mkv", "Show", nullptr, true},
      {"Show.S01E01-02.mkv", "Show", nullptr, true},
      {"Show.S01E02.S01E03.mkv", "Show", nullptr, true},

      // Spelled markers.
      {"Show Season 3 Episode 09.mkv", "Show", nullptr, true},
      {"Show Season 2 Ep 23.mkv", "Show", nullptr, true},
      {"Show.Season06.mkv", "Show", nullptr, true},
      {"Show.s03-x01.mkv", "Show", nullptr, true},
      {"某剧 第01集.mp4", "某剧", nullptr, true},
      {"Season of the Witch.2011.mkv", "Season of the Witch", "2011", false},
      // A year after «Episode 4» makes it a film's title.
      {"Star Wars Episode 4 A New Hope 1977.mkv", "Star Wars Episode 4 A New Hope", "1977", false},

      // A year that is part of the title, and a year after the marker.
      {"2001.A.Space.Odyssey.1968.mkv", "2001 A Space Odyssey", "1968", false},
      {"2012.2009.mkv", "2012", "2009", false},
      {"Blade.Runner.2049.2017.1080p.mkv", "Blade Runner 2049", "2017", false},
      {"Blade.Runner.2049.mkv", "Blade Runner", "2049", false},
      {"Breaking.Bad.S01E01.2008.mkv", "Breaking Bad", "2008", true},
      {"Breaking.Bad.S01E01.Pilot.2008.mkv", "Breaking Bad", nullptr, true},
      // A year before the marker: still an episode of a series.
      {"Doctor.Who.2005.S01E01.mkv", "Doctor Who", "2005", true},
      {"The.Flash.2014.S02.1080p.mkv", "The Flash", "2014", true},

      // Language, edition and audio tags end the title.
      {"Das.Appartement.German.AC3D.DL.720p.mkv", "Das Appartement", nullptr, false},
      {"Le.Grand.Bleu.FRENCH.720p.BluRay.mkv", "Le Grand Bleu", nullptr, false},
      {"Heat.EXTENDED.1080p.mkv", "Heat", nullptr, false},
      {"Heat.Director's.Cut.mkv", "Heat", nullptr, false},
      {"Heat.Directors.Cut.2160p.mkv", "Heat", nullptr, false},
      {"Heat.UNRATED.REMASTERED.mkv", "Heat", nullptr, false},
      // ... where they are tags, not words of the title.
      {"The.French.Connection.1971.mkv", "The French Connection", "1971", false},
      {"The.Good.German.2006.1080p.mkv", "The Good German", "2006", false},
      {"The.Good.German.720p.mkv", "The Good German", nullptr, false},
      {"The Directors.mkv", "The Directors", nullptr, false},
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

      // A season stated anywhere is the season of a lone episode number.
      {"Parks_and_Recreation-s03-e01.mkv", 3, 1},
      {"Game.of.Thrones.S6.Ep5.mkv", 6, 5},
      {"Pokémon S16 - E29.mkv", 16, 29},
      {"Show.Season.06.E03.mkv", 6, 3},
      {"Show.S02.E07.mkv", 2, 7},

      // NxM numbering; an explicit SxxEyy comes first, NxM before a lone
      // episode number.
      {"Show.2x05.Title.mkv", 2, 5},
      {"Show 1x09.mkv", 1, 9},
      {"Show.S01x02.mkv", 1, 2},
      {"Show.S06xE01.mkv", 6, 1},
      {"Elementary - 02x03-E15.mkv", 2, 3},
      {"Show.S02E03.1x04.mkv", 2, 3},
      {"Show.E07.S01E02.mkv", 1, 2},
      {"Film.1920x1080.mkv", -1, 0},
      {"4x4.2019.mkv", -1, 0},

      // Anime and absolute numbering: no season stated, so season 1.
      {"[HorribleSubs] Hunter X Hunter - 136 [720p].mkv", 1, 136},
      {"[Group] Title - 06 [480p].mkv", 1, 6},
      {"[Group] Title - 06v2 [480p].mkv", 1, 6},
      {"Naruto_Shippuden_-_340_[720p].mkv", 1, 340},
      {"Title_679_.mkv", 1, 679},
      {"Title [21].mkv", 1, 21},
      {"[Group][Bleach][04][1080p].mkv", 1, 4},
      {"[Group] Title S2 - 06 [480p].mkv", 2, 6},
      {"[Group] Title - 05 E07.mkv", 1, 7},
      {"Title [2019].mkv", -1, 0},
      {"Title - 2019.mkv", -1, 0},
      {"Apollo 13.mkv", -1, 0},
      {"Ocean's_11.mkv", -1, 0},
      {"[01] Title.mkv", -1, 0},

      // Several episodes in one file: the first.
      {"Show.S03E01E02.mkv", 3, 1},
      {"Show.S01E01+02.mkv", 1, 1},
      {"Show.S01E01-02.mkv", 1, 1},
      {"Show.S01E01-E02.mkv", 1, 1},
      {"Show.S01E02.S01E03.mkv", 1, 2},

      // Spelled markers.
      {"Show Season 3 Episode 09.mkv", 3, 9},
      {"Show Season 2 Ep 23.mkv", 2, 23},
      {"Naruto Shippuden Episode 366.mkv", 1, 366},
      {"Star Wars Episode 4 A New Hope 1977.mkv", -1, 0},
      {"Show.s03-x01.mkv", 3, 1},
      {"Show.Season06.Episode07.mkv", 6, 7},
      {"[字幕组] 剧名 第2季 01.mp4", 2, 1},
      {"某剧 第01集.mp4", 1, 1},
      {"某剧 第2季 第03集.mp4", 2, 3},
      {"某剧 全3季.mkv", -1, 0},
      {"Show.S02.Complete.mkv", -1, 0},
  };
  for (const EpisodeCase& c : cases) {
    auto found = parse_season_episode(c.name);
    if (c.season < 0) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else if (!found) {
      ADD_FAILURE() << "nothing read from " << c.name;
    } else {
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

// Names built to make a backtracking reader slow: long runs of digits,
// dots, brackets, markers and years. Each is read to its right result.
TEST(ReleaseName, HostileNamesAreReadToTheirResult) {
  const std::string digits(200000, '7');
  EXPECT_EQ(parse_release_name(digits + ".mkv").title, digits);
  EXPECT_FALSE(parse_season_episode(digits + ".mkv").has_value());

  const std::string dots = "Show" + std::string(100000, '.') + "S01E02.mkv";
  EXPECT_EQ(parse_release_name(dots).title, "Show");
  EXPECT_EQ(parse_season_episode(dots), std::make_pair(std::uint16_t{1}, std::uint16_t{2}));

  const std::string nested = std::string(50000, '[') + "Film" + std::string(50000, ']') + ".mkv";
  EXPECT_EQ(parse_release_name(nested).title, "Film");
  EXPECT_FALSE(parse_season_episode(nested).has_value());

  std::string tags;
  for (int i = 0; i < 30000; ++i) tags += "[a]";
  const ParsedReleaseName tagged = parse_release_name(tags + " - 01.mkv");
  EXPECT_EQ(tagged.title.size(), 29998u * 2 - 1) << "all but the two leading tags";
  EXPECT_TRUE(tagged.series_hint);
  EXPECT_EQ(parse_season_episode(tags + " - 01.mkv"),
            std::make_pair(std::uint16_t{1}, std::uint16_t{1}));

  std::string years;
  for (int i = 0; i < 20000; ++i) years += "2019.";
  const ParsedReleaseName dated = parse_release_name(years + "1080p.mkv");
  EXPECT_EQ(dated.year, "2019");
  EXPECT_EQ(dated.title.size(), 19999u * 5 - 1) << "every year but the last is a title word";

  std::string episodes = "Show.S01E01";
  for (int i = 0; i < 30000; ++i) episodes += "E02";
  EXPECT_EQ(parse_season_episode(episodes + ".mkv"),
            std::make_pair(std::uint16_t{1}, std::uint16_t{1}));
  EXPECT_EQ(parse_release_name(episodes + ".mkv").title, "Show");
  std::string crosses = "Show.1x01";
  for (int i = 0; i < 30000; ++i) crosses += "x02";
  EXPECT_EQ(parse_season_episode(crosses + ".mkv"),
            std::make_pair(std::uint16_t{1}, std::uint16_t{1}));

  std::string seasons;
  for (int i = 0; i < 30000; ++i) seasons += "Season ";
  EXPECT_EQ(parse_release_name(seasons + "2.mkv").title.size(), 29999u * 7 - 1);
  EXPECT_EQ(parse_release_numbers(seasons + "2.mkv"), (ReleaseNumbers{2, std::nullopt}));

  std::string dashes = "Show";
  for (int i = 0; i < 30000; ++i) dashes += " - 1";
  EXPECT_EQ(parse_release_name(dashes + ".mkv").title, "Show");
  EXPECT_EQ(parse_season_episode(dashes + ".mkv"),
            std::make_pair(std::uint16_t{1}, std::uint16_t{1}));

  std::string marks;
  for (int i = 0; i < 50000; ++i) marks += "-_.[]";
  EXPECT_EQ(parse_release_name(marks + ".mkv").title, "");
  EXPECT_FALSE(parse_season_episode(marks + ".mkv").has_value());

  std::string chinese;
  for (int i = 0; i < 10000; ++i) chinese += "第";
  EXPECT_EQ(parse_release_name(chinese + "季.mkv").title, chinese + "季");
  EXPECT_EQ(parse_release_numbers("S" + std::string(100000, '0') + "1E" + std::string(100000, '9')),
            (ReleaseNumbers{}));

  // The library's readers over the same: a long obfuscated name in a long folder.
  const std::string folder = "Zoo.S02E05" + std::string(100000, '.') + "1080p";
  EXPECT_EQ(folder_release_name(digits + ".mkv", folder), std::string_view(folder));
  EXPECT_EQ(library_season_episode(digits + "_" + digits + ".mkv", folder),
            std::make_pair(std::uint16_t{2}, std::uint16_t{5}));
  EXPECT_EQ(folder_release_name(digits + ".mkv", tags), std::string_view(tags));
  EXPECT_FALSE(library_season_episode(digits + ".mkv", seasons + "4").has_value())
      << "a long run of digits is no episode number";
  EXPECT_EQ(library_season_episode("07.mkv", seasons + "4"),
            std::make_pair(std::uint16_t{4}, std::uint16_t{7}));
}

struct FolderCase {
  const char* file;
  const char* directory;
  const char* reading;  // the folder the file is matched by; nullptr: its own name
  int season;           // -1: no numbers
  int episode;
};

// In the library a file is read in its folder: an obfuscated name takes its
// folder's reading, a name that states no season the folder's season.
TEST(LibraryFileName, AFileIsReadInItsFolder) {
  const FolderCase cases[] = {
      {"160725_02.mkv", "TV/Zoo.S02E05.1080p.WEB-DL-NTb", "Zoo.S02E05.1080p.WEB-DL-NTb", 2, 5},
      {"a3f9c2e1b4d5f6a7.mkv", "Heat.1995.1080p.BluRay", "Heat.1995.1080p.BluRay", -1, 0},
      {"160725_02.mkv", "Zoo\\Zoo.S02E05.720p", "Zoo.S02E05.720p", 2, 5},
      {"S01E03.mkv", "Zoo.S02.1080p", "Zoo.S02.1080p", 1, 3},
      {"05.mkv", "Zoo.S02.1080p", "Zoo.S02.1080p", 2, 5},
      {"05.mkv", "Show/Season 3", nullptr, 3, 5},
      {"Episode 7.mkv", "Show/Season 3", nullptr, 3, 7},
      // A name with words of its own keeps its reading, and its season.
      {"Show.S01E02.mkv", "Zoo.S02E05", nullptr, 1, 2},
      {"Heat.1995.mkv", "Zoo.S02E05", nullptr, -1, 0},
      // ... but takes the folder's season where it states none.
      {"Show.E05.mkv", "Show.S02.1080p", nullptr, 2, 5},
      {"[Group] Show - 06 [480p].mkv", "Show/Season 2", nullptr, 2, 6},
      {"Show.E05.mkv", "Show", nullptr, 1, 5},
      // General folders and folders without words give nothing.
      {"160725_02.mkv", "Movies", nullptr, -1, 0},
      {"160725_02.mkv", "下载", nullptr, -1, 0},
      {"160725_02.mkv", "Season 2", nullptr, -1, 0},
      {"160725_02.mkv", "", nullptr, -1, 0},
      {"05.mkv", "Movies", nullptr, -1, 0},
  };
  for (const FolderCase& c : cases) {
    const auto reading = folder_release_name(c.file, c.directory);
    if (c.reading) {
      EXPECT_EQ(reading, std::optional<std::string_view>(c.reading)) << c.file << " in " << c.directory;
    } else {
      EXPECT_FALSE(reading.has_value()) << c.file << " in " << c.directory;
    }
    const auto numbers = library_season_episode(c.file, c.directory);
    if (c.season < 0) {
      EXPECT_FALSE(numbers.has_value()) << c.file << " in " << c.directory;
    } else {
      EXPECT_EQ(numbers, std::make_pair(static_cast<std::uint16_t>(c.season),
                                        static_cast<std::uint16_t>(c.episode)))
          << c.file << " in " << c.directory;
    }
  }
  EXPECT_TRUE(release_name_has_title("Show.S01E02.mkv"));
  EXPECT_TRUE(release_name_has_title("2012.2009.mkv"));
  EXPECT_TRUE(release_name_has_title("300.2006.1080p.mkv"));
  EXPECT_FALSE(release_name_has_title("160725_02.mkv"));
  EXPECT_FALSE(release_name_has_title("8f3a9b2c1d4e5f60.mkv"));
  EXPECT_FALSE(release_name_has_title("S01E01.mkv"));
  EXPECT_FALSE(release_name_has_title("1080p.mkv"));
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
