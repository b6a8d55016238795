/*
 * Checks NFO files in both directions: entries turned into XML by nfo_document and written beside
 * their video by export_library_nfo, and XML read back by parse_library_nfo, or from disk by
 * read_library_nfo. Reader rules are mostly tables of small documents, each paired with what it
 * must give. The text kTomAndJerry ties the two directions together, being the expected output of
 * the writer, an input of the reader and the expected content of exported files. An export takes
 * only an id and looks the entry up, so its tests save their entries to the store first.
 */
#include "library/nfo_files.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "common/ordinary_file_access.h"
#include "library/library_store.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The texts are chosen for what the writer has to treat specially. Title, original title and
// studio together hold the five characters that XML escapes, the overview is present but empty,
// and the second actor has no role.
LibraryEntry tom_and_jerry() {
  LibraryEntry entry;
  entry.id = "local:/m|/m/Tom.and.Jerry.mkv";
  entry.file_name = "Tom.and.Jerry.mkv";
  entry.title = "Tom & Jerry";
  entry.original_title = "Tom <and> \"Jerry\"";
  entry.year = "2021";
  entry.overview = "";
  entry.rating = 8.0;
  entry.tmdb_id = 12345;
  entry.kind = "电影";
  entry.genres = {"喜剧", "动画"};
  entry.metadata.production_companies = {"W's"};
  entry.metadata.countries = {"美国"};
  entry.metadata.tags = {"猫"};
  entry.metadata.certification = "PG";
  entry.metadata.original_language = "en";
  entry.director = LibraryPerson{"Tim Story", "导演", std::nullopt};
  entry.cast = {LibraryPerson{"Chloë", "Kayla", std::nullopt},
                LibraryPerson{"Michael", std::nullopt, std::nullopt}};
  entry.source_type = "local";
  return entry;
}

// Compared byte for byte with the writer's output, so the order of the elements, the indent and
// the last line break all count. The empty overview still gives a plot element, and the actor
// without a role is written with 演员. A change to the writer's format has to be made here as well.
constexpr const char* kTomAndJerry = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>Tom &amp; Jerry</title>
  <originaltitle>Tom &lt;and&gt; &quot;Jerry&quot;</originaltitle>
  <year>2021</year>
  <plot></plot>
  <rating>8.0</rating>
  <uniqueid type="tmdb" default="true">12345</uniqueid>
  <genre>喜剧</genre>
  <genre>动画</genre>
  <studio>W&apos;s</studio>
  <country>美国</country>
  <tag>猫</tag>
  <mpaa>PG</mpaa>
  <language>en</language>
  <director>Tim Story</director>
  <actor><name>Chloë</name><role>Kayla</role></actor>
  <actor><name>Michael</name><role>演员</role></actor>
</movie>
)";

TEST(NfoDocument, TheGoldenFileAndItsReadBack) {
  // The reader is given the same literal below, so a slip in the escaping shows up either here or
  // as a changed text after reading.
  EXPECT_EQ(nfo_document(tom_and_jerry()), kTomAndJerry);
  auto read = parse_library_nfo(kTomAndJerry);
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->root, "movie");
  EXPECT_EQ(read->title, "Tom & Jerry");
  EXPECT_EQ(read->original_title, "Tom <and> \"Jerry\"");
  EXPECT_EQ(read->year, "2021");
  EXPECT_EQ(read->overview, std::nullopt);  // an empty plot is no text
  EXPECT_EQ(read->rating, 8.0);
  EXPECT_EQ(read->tmdb_id, 12345);
  EXPECT_EQ(read->genres, (std::vector<std::string>{"喜剧", "动画"}));
  EXPECT_EQ(read->studios, std::vector<std::string>{"W's"});
  EXPECT_EQ(read->countries, std::vector<std::string>{"美国"});
  EXPECT_EQ(read->tags, std::vector<std::string>{"猫"});
}

// Season and episode come from the file name, S02E05, and are written without leading zeros.
// Fields the entry does not have, such as year, plot and rating, leave no element at all, unlike
// the empty overview of the golden file.
TEST(NfoDocument, EpisodesCarryTheirNumbersAndShowTitle) {
  LibraryEntry entry;
  entry.title = "The Show";
  entry.file_name = "Show.S02E05.mkv";
  entry.kind = "电视剧";
  entry.episode_title = "Pilot";
  EXPECT_EQ(nfo_document(entry), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<episodedetails>
  <title>Pilot</title>
  <season>2</season>
  <episode>5</episode>
  <showtitle>The Show</showtitle>
</episodedetails>
)");
  entry.episode_title.reset();
  // Without an episode title the series' title stands in <title>, and
  // <showtitle> says it is the series', so that no reader takes it for the
  // episode's.
  EXPECT_EQ(nfo_document(entry), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<episodedetails>
  <title>The Show</title>
  <season>2</season>
  <episode>5</episode>
  <showtitle>The Show</showtitle>
</episodedetails>
)");
  // A series whose name gives no episode is described as the series itself.
  entry.file_name = "Show.mkv";
  EXPECT_EQ(nfo_root_for(entry), "tvshow");
  // The kind decides the root before the name does: a film named S01E02 stays a movie, though the
  // two numbers are still written into it.
  entry.kind = "电影";
  entry.file_name = "Film.S01E02.mkv";
  EXPECT_EQ(nfo_root_for(entry), "movie");
  EXPECT_NE(nfo_document(entry).find("  <season>1</season>\n  <episode>2</episode>\n"),
            std::string::npos);
  // The name still reads S01E02, but without a kind that is not enough to make the file an
  // episode.
  entry.kind.reset();
  EXPECT_EQ(nfo_root_for(entry), "movie");
}

// The numbers an entry carries (its own NFO's) are the ones written, over
// what its name reads.
TEST(NfoDocument, AnEpisodeIsWrittenWithTheNumbersItsEntryCarries) {
  LibraryEntry entry;
  entry.title = "The Show";
  entry.file_name = "The.Show.Pilot.mkv";
  entry.kind = "电视剧";
  EXPECT_EQ(nfo_root_for(entry), "tvshow");
  // Season 0 is a real value here. A test for "not zero" in place of "has a value" would lose it
  // and write the file as a series.
  entry.season = 0;
  entry.episode = 1;
  EXPECT_EQ(nfo_root_for(entry), "episodedetails");
  EXPECT_NE(nfo_document(entry).find("  <season>0</season>\n  <episode>1</episode>\n"),
            std::string::npos);
  // The name now reads season 3, episode 4, and the entry's 0 and 1 must still be the ones
  // written.
  entry.file_name = "The.Show.S03E04.mkv";
  EXPECT_NE(nfo_document(entry).find("  <season>0</season>\n  <episode>1</episode>\n"),
            std::string::npos);
}

// The check is a plain function pointer, so the lambdas in the tables cannot capture anything and
// see the parsed result alone. It is called after the parse has succeeded.
struct ReadCase {
  const char* name;
  const char* text;
  void (*check)(const LibraryNfo&);
};

TEST(NfoReader, ReadsWhatItNeeds) {
  // Within one field the first usable value wins: a blank title is passed over for the next, and
  // "abc" gives way to "+77". A rating must be a finite number with a decimal point, so "8,5",
  // "inf" and "1e999" give none. The year is the first four characters, taken from premiered
  // before year. An element's text ends at its first child, which leaves <b>x</b>After without a
  // title. An empty file is a valid result with nothing in it.
  const ReadCase cases[] = {
      {"blank then B", "<movie><title> </title><title>B</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "B"); }},
      {"premiered first", "<movie><premiered>2019-05-01</premiered><year>2018</year></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.year, "2019"); }},
      {"imdb versus tmdb",
       R"(<movie><uniqueid type="imdb">tt0111161</uniqueid><uniqueid type="TMDB">603</uniqueid></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 603); }},
      {"bad then good tmdbid", "<movie><tmdbid>abc</tmdbid><tmdbid>+77</tmdbid></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 77); }},
      {"comma decimal", "<movie><rating>8,5</rating></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, std::nullopt); }},
      {"infinity", "<movie><rating>inf</rating><rating>nan</rating><rating>1e999</rating></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, std::nullopt); }},
      {"signed decimal", "<movie><rating>x</rating><rating>+7.25e0</rating></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 7.25); }},
      {"the plot before an outline named first",
       "<movie><outline>O</outline><plot>P</plot></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.overview, "P"); }},
      {"an outline without a plot", "<movie><outline>O</outline><plot> </plot></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.overview, "O"); }},
      {"empty file", "", [](const LibraryNfo& n) { EXPECT_EQ(n, LibraryNfo{}); }},
      {"byte-order mark and prolog",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><!DOCTYPE "
       "movie><TvShow><Title>T</Title></TvShow>",
       [](const LibraryNfo& n) {
         // Element names are matched without regard to case and the root is returned in lower
         // case. The byte-order mark, declaration, comment and document type before it are
         // skipped.
         EXPECT_EQ(n.root, "tvshow");
         EXPECT_EQ(n.title, "T");
       }},
      {"CDATA is text", "<movie><title><![CDATA[C]]></title><title>D</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "C"); }},
      {"text after a child", "<movie><title><b>x</b>After</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, std::nullopt); }},
      {"character references", "<movie><title>&#x4E2D;&#25991;&amp;</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "中文&"); }},
      {"year shorter than four", "<movie><year>99</year></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.year, "99"); }},
      {"any root", "<whatever><title>W</title></whatever>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.root, "whatever"); }},
  };
  for (const ReadCase& c : cases) {
    auto read = parse_library_nfo(c.text);
    // A refused document ends the whole test, since there would be no result to hand to the check.
    ASSERT_TRUE(read) << c.name << ": " << read.error().code;
    c.check(*read);
  }
}

// A film as a media centre of the v18 form writes it: scores under
// <ratings>, several ids, a short outline before the plot.
constexpr const char* kKodiFilm = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
    <title>Toy Box 3</title>
    <originaltitle>Toy Box 3</originaltitle>
    <ratings>
        <rating name="imdb" max="10">
            <value>8.200000</value>
            <votes>705823</votes>
        </rating>
        <rating name="themoviedb" default="true" max="10">
            <value>7.800000</value>
            <votes>9754</votes>
        </rating>
    </ratings>
    <userrating>0</userrating>
    <top250>0</top250>
    <outline>Toys face day care.</outline>
    <plot>The toys are mistakenly delivered to a day-care centre instead of the attic.</plot>
    <tagline>No toy gets left behind.</tagline>
    <runtime>103</runtime>
    <mpaa>Rated G</mpaa>
    <id>tt0435761</id>
    <uniqueid default="true" type="imdb">tt0435761</uniqueid>
    <uniqueid type="tmdb">10193</uniqueid>
    <genre>Animation</genre>
    <genre>Family</genre>
    <set>
        <name>Toy Box Collection</name>
        <overview>A set.</overview>
    </set>
    <premiered>2010-06-16</premiered>
    <year>2010</year>
    <studio>Pixel Studios</studio>
    <actor>
        <name>Tom</name>
        <role>Woody (voice)</role>
        <order>0</order>
    </actor>
</movie>
)";

// The sample puts several values in the reader's way: two scores, an id of another service marked
// as the default, an outline ahead of the plot, and a set and an actor with names of their own.
TEST(NfoReader, AFilmAsMediaCentresWriteIt) {
  auto read = parse_library_nfo(kKodiFilm);
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->root, "movie");
  EXPECT_EQ(read->title, "Toy Box 3");
  EXPECT_EQ(read->rating, 7.8);  // the default rating
  // The outline comes first in the file and the set has an overview of its own; neither may take
  // the place of the plot.
  EXPECT_EQ(read->overview,
            "The toys are mistakenly delivered to a day-care centre instead of the attic.");
  EXPECT_EQ(read->year, "2010");
  // The id marked as the default is the imdb one. The type decides here, not the default mark,
  // which counts for ratings.
  EXPECT_EQ(read->tmdb_id, 10193);
  EXPECT_EQ(read->genres, (std::vector<std::string>{"Animation", "Family"}));
  EXPECT_EQ(read->studios, std::vector<std::string>{"Pixel Studios"});
}

TEST(NfoReader, ScoresOfEveryForm) {
  // The score is looked for in steps: the default inside <ratings>, then the first there that is a
  // number, then a plain <rating>. So a default of "n/a" gives way to 5.5, and a default of 8 wins
  // over a plain 4.0 standing before it. A <value> outside a rating is ignored. The last two cases
  // do the same for years, where aired is the last resort.
  const ReadCase cases[] = {
      {"no default: the first",
       R"(<movie><ratings><rating name="imdb"><value>6.5</value></rating><rating name="tmdb"><value>7</value></rating></ratings></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 6.5); }},
      {"the default wherever it stands",
       R"(<movie><ratings><rating name="a"><value>6</value></rating><rating name="b" default="TRUE"><value>9.1</value></rating></ratings></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 9.1); }},
      {"a default that is no number: the first that is",
       R"(<movie><ratings><rating default="true"><value>n/a</value></rating><rating><value>5.5</value></rating></ratings></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 5.5); }},
      {"ratings before a plain rating",
       R"(<movie><rating>4.0</rating><ratings><rating default="true"><value>8</value></rating></ratings></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 8.0); }},
      {"a plain rating alone", "<episodedetails><rating>7.9</rating></episodedetails>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 7.9); }},
      {"a rating's own text inside ratings",
       R"(<movie><ratings><rating name="imdb" default="true">7.4</rating></ratings></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, 7.4); }},
      {"a value elsewhere is no score", "<movie><fileinfo><value>9</value></fileinfo></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.rating, std::nullopt); }},
      {"the year of aired only without year or premiered",
       "<episodedetails><aired>2004-07-16</aired></episodedetails>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.year, "2004"); }},
      {"year before aired", "<tvshow><aired>2004-07-16</aired><year>2003</year></tvshow>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.year, "2003"); }},
  };
  for (const ReadCase& c : cases) {
    auto read = parse_library_nfo(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().code;
    c.check(*read);
  }
}

// An episode as a series manager writes it: no declaration, its own id of
// another service, the air date only.
constexpr const char* kManagedEpisode = R"(<episodedetails>
  <title>Sometimes a Genius Is at the Mercy of X</title>
  <season>1</season>
  <episode>8</episode>
  <aired>2019-05-26</aired>
  <plot>After he wins a phone in a lottery, he studies in the bath.</plot>
  <uniqueid type="sonarr" default="true">4289</uniqueid>
  <uniqueid type="tmdb">1812221</uniqueid>
  <watched>false</watched>
  <fileinfo>
    <streamdetails>
      <video><codec>x265</codec><width>1920</width></video>
      <audio><language>Japanese / Japanese</language></audio>
    </streamdetails>
  </fileinfo>
</episodedetails>
)";

// Inside an episode the title and the ids belong to the episode. The reader keeps that title apart
// from the show's and reports no TMDB id, because an id in this result is taken as that of a film
// or series.
TEST(NfoReader, AnEpisodesTitleAndIdAreTheEpisodes) {
  auto read = parse_library_nfo(kManagedEpisode);
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->root, "episodedetails");
  EXPECT_EQ(read->title, "Sometimes a Genius Is at the Mercy of X");
  // A missing showtitle stays empty and is not filled from the episode's title.
  EXPECT_EQ(read->show_title, std::nullopt);
  // The file has neither year nor premiered, so the year is cut from the air date 2019-05-26.
  EXPECT_EQ(read->year, "2019");
  EXPECT_EQ(read->tmdb_id, std::nullopt);  // the episode's, not the series'
  EXPECT_EQ(read->overview, "After he wins a phone in a lottery, he studies in the bath.");
  // A <tmdbid> element is left out for an episode just as the typed uniqueid is.
  auto titled = parse_library_nfo(
      "<episodedetails><title>Pilot</title><showtitle>The "
      "Show</showtitle><tmdbid>62</tmdbid></episodedetails>");
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->title, "Pilot");
  EXPECT_EQ(titled->show_title, "The Show");
  EXPECT_EQ(titled->tmdb_id, std::nullopt);
  // A series' own file keeps its id.
  auto series = parse_library_nfo(
      R"(<tvshow><title>The Show</title><uniqueid type="tmdb">62</uniqueid></tvshow>)");
  ASSERT_TRUE(series);
  EXPECT_EQ(series->tmdb_id, 62);
}

// Two episodes in one file, inside an <episodes> root, the later episode
// first (as a manager writes a file of two episodes).
constexpr const char* kTwoEpisodesWrapped =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<episodes>
  <episodedetails>
    <title>Con Heir</title>
    <showtitle>American Family!</showtitle>
    <uniqueid type="tvmaze" default="true">14152</uniqueid>
    <ratings>
        <rating name="tvdb" default="true" max="10">
            <value>7</value>
            <votes>38</votes>
        </rating>
    </ratings>
    <season>2</season>
    <episode>4</episode>
    <displayseason>-1</displayseason>
    <plot>The fourth.</plot>
    <aired>2005-10-02</aired>
  </episodedetails>
  <episodedetails>
    <title>All About Steve</title>
    <showtitle>American Family!</showtitle>
    <ratings>
        <rating name="tvdb" default="true" max="10">
            <value>7.3</value>
        </rating>
    </ratings>
    <season>2</season>
    <episode>3</episode>
    <plot>The third.</plot>
    <aired>2005-09-25</aired>
  </episodedetails>
</episodes>
)";

// Two episode roots side by side.
constexpr const char* kTwoEpisodeRoots = R"(<episodedetails>
  <title>Rising (1)</title>
  <season>1</season>
  <episode>1</episode>
  <aired>2004-07-16</aired>
  <rating>8.0</rating>
</episodedetails>
<episodedetails>
  <title>Rising (2)</title>
  <season>1</season>
  <episode>2</episode>
  <aired>2004-07-16</aired>
  <rating>7.9</rating>
</episodedetails>
)";

TEST(NfoReader, AFileOfSeveralEpisodesGivesTheOneTheNameNumbers) {
  struct Case {
    const char* text;
    const char* name;
    const char* title;
    double rating;
  };
  // The first number in the name picks the episode: S02E03-S02E04 means episode 3, which stands
  // second in the wrapped file. A name without a number, an empty name, or a number the file does
  // not hold, such as S01E09, falls back to the first episode in the file, whatever its own number
  // is.
  const Case cases[] = {
      {kTwoEpisodesWrapped, "American.Family.S02E03-S02E04.nfo", "All About Steve", 7.3},
      {kTwoEpisodesWrapped, "American.Family.S02E04.nfo", "Con Heir", 7.0},
      {kTwoEpisodesWrapped, "American.Family.nfo", "Con Heir", 7.0},
      {kTwoEpisodesWrapped, "", "Con Heir", 7.0},
      {kTwoEpisodeRoots, "Atlantis.S01E02.nfo", "Rising (2)", 7.9},
      {kTwoEpisodeRoots, "Atlantis.S01E09.nfo", "Rising (1)", 8.0},
  };
  for (const Case& c : cases) {
    auto read = parse_library_nfo(c.text, c.name);
    ASSERT_TRUE(read) << c.name << ": " << read.error().code;
    // For the wrapped text this must be the episode's element and not the <episodes> around it.
    EXPECT_EQ(read->root, "episodedetails") << c.name;
    EXPECT_EQ(read->title, c.title) << c.name;
    EXPECT_EQ(read->rating, c.rating) << c.name;
    EXPECT_EQ(read->tmdb_id, std::nullopt);
  }
  // The other fields have to come from the same episode as the title: the plot is that of episode
  // 3, and 2005 is cut from its own air date.
  auto wrapped = parse_library_nfo(kTwoEpisodesWrapped, "x.S02E03.nfo");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->show_title, "American Family!");
  EXPECT_EQ(wrapped->overview, "The third.");
  EXPECT_EQ(wrapped->year, "2005");

  // The file's name picks the episode when it is read from disk.
  testing::TempDir temp;
  // read_library_nfo is given a path and no separate name, so the choice of the second episode
  // shows that it uses the last part of that path.
  write_file(temp.path() / "Atlantis.S01E02.nfo", kTwoEpisodeRoots);
  auto from_disk = read_library_nfo((temp.path() / "Atlantis.S01E02.nfo").string());
  ASSERT_TRUE(from_disk) << from_disk.error().code;
  EXPECT_EQ(from_disk->title, "Rising (2)");
}

// An episode's own <season> and <episode> are read as numbers it may
// carry; "-1" (not known, as managers write it) and what is not a number
// are none, and a film or series has none.
TEST(NfoReader, AnEpisodeGivesItsOwnNumbers) {
  struct Case {
    const char* text;
    const char* name;
    int season;  // -1: none
    int episode;
  };
  // The whole text must be a number once blanks are trimmed: " 02 " gives 2 and "+5" gives 5, but
  // "3a" gives none. The limit is that of 16 bits, so 65536 is dropped. The two values are
  // independent, and in that case season 1 is kept. With several episodes the numbers follow the
  // one the name picked.
  const Case cases[] = {
      {kManagedEpisode, "", 1, 8},
      {kTwoEpisodesWrapped, "American.Family.S02E03-S02E04.nfo", 2, 3},
      {kTwoEpisodesWrapped, "American.Family.nfo", 2, 4},
      {kTwoEpisodeRoots, "Atlantis.S01E02.nfo", 1, 2},
      {"<episodedetails><season>0</season><episode>1</episode></episodedetails>", "", 0, 1},
      {"<episodedetails><season> 02 </season><episode>+5</episode></episodedetails>", "", 2, 5},
      {"<episodedetails><season>-1</season><episode>-1</episode></episodedetails>", "", -1, -1},
      {"<episodedetails><season>1</season><episode>65536</episode></episodedetails>", "", 1, -1},
      {"<episodedetails><episode>3</episode></episodedetails>", "", -1, 3},
      {"<episodedetails><season>x</season><episode>3a</episode></episodedetails>", "", -1, -1},
      {"<tvshow><season>2</season><episode>5</episode></tvshow>", "", -1, -1},
      {"<movie><title>A</title><season>1</season></movie>", "", -1, -1},
  };
  for (const Case& c : cases) {
    auto read = parse_library_nfo(c.text, c.name);
    ASSERT_TRUE(read) << c.text;
    // The table marks "none" with -1 because its fields are plain integers; the cast to 16 bits is
    // made for the other values alone.
    const auto number = [](int value) {
      return value < 0 ? std::nullopt
                       : std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
    };
    EXPECT_EQ(read->season, number(c.season)) << c.text << " " << c.name;
    EXPECT_EQ(read->episode, number(c.episode)) << c.text << " " << c.name;
  }
}

TEST(NfoReader, FilesThatAreOnlyAnAddressOrEndInOne) {
  // An address gives two things: the word after the host sets the root, with "tv" read as tvshow,
  // and the digits after it are the id, so "30287-fallo" gives 30287. The host must match as a
  // whole. An address that does not fit is no error and leaves the fields it would have filled
  // empty.
  const ReadCase cases[] = {
      {"a film page", "https://www.themoviedb.org/movie/30287-fallo\n",
       [](const LibraryNfo& n) {
         EXPECT_EQ(n.tmdb_id, 30287);
         EXPECT_EQ(n.root, "movie");
         EXPECT_EQ(n.title, std::nullopt);
       }},
      {"a series page", "  https://www.themoviedb.org/tv/1399-game-of-thrones?language=zh-CN  ",
       [](const LibraryNfo& n) {
         EXPECT_EQ(n.tmdb_id, 1399);
         EXPECT_EQ(n.root, "tvshow");
       }},
      {"a page of another site", "https://www.imdb.com/title/tt0944947/\n",
       [](const LibraryNfo& n) { EXPECT_EQ(n, LibraryNfo{}); }},
      {"a TVDB page", "https://thetvdb.com/?tab=series&id=121361",
       [](const LibraryNfo& n) { EXPECT_EQ(n, LibraryNfo{}); }},
      {"several addresses",
       "https://www.imdb.com/title/tt0133093/\nhttp://themoviedb.org/movie/603",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 603); }},
      {"a document followed by an address",
       "<movie><title>The "
       "Matrix</title></movie>\nhttps://www.themoviedb.org/movie/603-the-matrix\n",
       [](const LibraryNfo& n) {
         // The address after a document fills in the id the document lacks, and title and root
         // stay the document's. When the document has an id, as in the next case with 604, the
         // address does not replace it.
         EXPECT_EQ(n.title, "The Matrix");
         EXPECT_EQ(n.tmdb_id, 603);
         EXPECT_EQ(n.root, "movie");
       }},
      {"the document's own id first",
       "<movie><tmdbid>604</tmdbid></movie>\nhttps://www.themoviedb.org/movie/603",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 604); }},
      {"a look-alike host", "https://www.themoviedb.org.example/movie/603",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
      {"no number after the kind", "https://www.themoviedb.org/movie/popular",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
  };
  for (const ReadCase& c : cases) {
    auto read = parse_library_nfo(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().code;
    c.check(*read);
  }
  // The limits of that tolerance: what follows a document must be an address, an address needs its
  // scheme, and several roots are accepted only when they are episodes. One episode beside a film
  // or a series is refused in either order.
  for (const char* text :
       {"<movie></movie> and some words", "www.themoviedb.org/movie/603",
        "<movie></movie><tvshow></tvshow>", "<episodedetails></episodedetails><movie></movie>",
        "<movie></movie><episodedetails></episodedetails>"}) {
    auto read = parse_library_nfo(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, "library_nfo_invalid") << text;
  }
}

TEST(NfoReader, RefusesMalformedDocuments) {
  // The reader is strict about form even though it tolerates odd content. A closing tag that does
  // not match, a missing one, a bare "&", an entity XML does not define, character 0, a repeated
  // or unquoted attribute and a second film root each refuse the whole document, instead of giving
  // the part read so far.
  for (const char* text : {
           "<movie><title>A</title></tvshow>",
           "<movie><title>A</title>",
           "</movie>",
           "<movie><title>&nbsp;</title></movie>",
           "<movie><title>a & b</title></movie>",
           "<movie><title>&#0;</title></movie>",
           "<movie a=\"1\" a=\"2\"></movie>",
           "<movie a=1></movie>",
           "<movie></movie><movie></movie>",
           "just text",
           "<movie><!ELEMENT x></movie>",
           "<!DOCTYPE movie [<!ENTITY e \"boom\">]><movie><title>&e;</title></movie>",
       }) {
    auto read = parse_library_nfo(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, "library_nfo_invalid") << text;
    EXPECT_EQ(read.error().message, "NFO 文件格式无法识别");
    // Reading the same text again cannot help, so the error is not marked as retryable, unlike the
    // two read failures below.
    EXPECT_FALSE(read.error().retryable);
  }
  // Text that is not UTF-8 counts as a failure to read the file and not as bad XML. It has the
  // same code as a file that is missing.
  auto bad_bytes = parse_library_nfo("<movie><title>\xff</title></movie>");
  ASSERT_FALSE(bad_bytes);
  EXPECT_EQ(bad_bytes.error().code, "library_nfo_read_failed");
  EXPECT_TRUE(bad_bytes.error().retryable);
  auto missing = read_library_nfo("/nonexistent/movie.nfo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "library_nfo_read_failed");
}

TEST(NfoReader, AnExternalEntityIsRefusedWithoutFileOrNetworkAccess) {
  testing::TempDir temp;
  const fs::path secret = temp.path() / "secret.txt";
  write_file(secret, "secret");
  // A local server that counts what reaches it.
  httplib::Server server;
  // The handler runs on the server's threads while the test reads the count from its own, hence
  // the atomic.
  std::atomic<int> requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("<!ENTITY x 'y'>", "text/plain");
  });
  // The port is chosen by the system, so the server must be bound before the address in the
  // documents below can be built.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // A stop before the loop has started would not end it.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Non-blocking, so that the read at the end returns -1 at once when there are no events, instead
  // of waiting for one.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added after the file was written, because that write opens the file too and would be counted.
  ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);

  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/dtd";
  // Four ways for a document to point outside itself: an entity naming a file, one naming an
  // address, a parameter entity used within the document type, and an outside document type whose
  // entity &x; is then used. All four must be refused as malformed.
  for (const std::string& text : {
           "<?xml version=\"1.0\"?><!DOCTYPE movie [<!ENTITY s SYSTEM \"file://" + secret.string() +
               "\">]><movie><title>&s;</title></movie>",
           "<!DOCTYPE movie [<!ENTITY s SYSTEM \"" + address + "\">]><movie><title>&s;</title></movie>",
           "<!DOCTYPE movie [<!ENTITY % p SYSTEM \"" + address + "\"> %p;]><movie></movie>",
           "<!DOCTYPE movie SYSTEM \"" + address + "\"><movie><title>&x;</title></movie>",
       }) {
    write_file(temp.path() / "movie.nfo", text);
    auto read = read_library_nfo((temp.path() / "movie.nfo").string());
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, "library_nfo_invalid") << text;
  }
  // A document type that only names an outside file is skipped, never fetched.
  write_file(temp.path() / "movie.nfo",
             "<!DOCTYPE movie SYSTEM \"" + address + "\"><movie><title>T</title></movie>");
  auto read = read_library_nfo((temp.path() / "movie.nfo").string());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "T");

  char events[4096];
  // A negative result means that no event was queued, so no open or read of the file was seen
  // during the parses.
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the secret file was opened";
  ::close(watch);
  // listen_after_bind returns once the server is stopped, so the join has to come second or it
  // would wait without end.
  server.stop();
  serving.join();
  // Read after the join, when no handler can still be adding to it.
  EXPECT_EQ(requests.load(), 0);
}

class NfoExportTest : public ::testing::Test {
 protected:
  // Three entries with the same details, of which the first can be exported. The cloud entry keeps
  // the path of the existing video, so its refusal can only come from its source type. The last
  // one is local, but its file is not created.
  void SetUp() override {
    video = f.media() / "Tom.and.Jerry.mkv";
    write_file(video, "video");
    LibraryEntry entry = tom_and_jerry();
    entry.source_path = video.string();
    LibraryEntry cloud = entry;
    cloud.id = "cloudqel:1|f";
    cloud.source_type = "cloudqel";
    cloud.source_id = "cloudqel:1";
    LibraryEntry gone = entry;
    gone.id = "local:/m|/m/gone.mkv";
    gone.source_path = (f.media() / "gone.mkv").string();
    ASSERT_TRUE(save_library_entries({entry, cloud, gone}));
  }
  // The path an export is expected to write: the video's name with its extension replaced.
  fs::path nfo() const { return f.media() / "Tom.and.Jerry.nfo"; }

  testing::LibraryFixture f;
  fs::path video;
};

TEST_F(NfoExportTest, WritesBesideTheVideoAndRefusesToOverwriteUnasked) {
  auto written = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", false);
  ASSERT_TRUE(written) << written.error().code;
  EXPECT_EQ(*written, nfo().string());
  EXPECT_EQ(read_file(nfo()), kTomAndJerry);
  // The file there already has exactly the content that would be written, and the export is still
  // refused: existence counts, not difference.
  auto again = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "library_nfo_exists");
  EXPECT_EQ(again.error().message, "同名 NFO 已存在，请确认覆盖后重试");
  // Other content is put in place first, so that finding the golden text afterwards proves the
  // file was written again.
  write_file(nfo(), "old");
  ASSERT_TRUE(export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", true));
  EXPECT_EQ(read_file(nfo()), kTomAndJerry);
  // No temporary sibling stays behind.
  EXPECT_EQ(testing::folder_names(f.media()),
            (std::vector<std::string>{"Tom.and.Jerry.mkv", "Tom.and.Jerry.nfo"}));
}

TEST_F(NfoExportTest, ALinkAtTheNfoPathIsReplacedAndItsTargetUntouched) {
  const fs::path target = f.temp.path() / "target.txt";
  write_file(target, "keep me");
  // Writing through the link would change target.txt, which lies outside the media folder. The
  // export has to put a new file in the link's place.
  fs::create_symlink(target, nfo());
  // A link at the name counts as an existing NFO, so it too needs leave to overwrite.
  auto refused = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "library_nfo_exists");
  ASSERT_TRUE(export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", true));
  EXPECT_FALSE(fs::is_symlink(nfo()));
  EXPECT_EQ(read_file(nfo()), kTomAndJerry);
  EXPECT_EQ(read_file(target), "keep me");
}

TEST_F(NfoExportTest, TheChecksRunInOrder) {
  // Overwriting is allowed in every call of this test, so an NFO that exists can be ruled out as
  // the reason for a refusal.
  auto missing = export_library_nfo("nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "library_entry_missing");
  auto cloud = export_library_nfo("cloudqel:1|f", true);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().code, "library_nfo_local_only");
  EXPECT_EQ(cloud.error().message, "NFO 只能写入本地媒体目录");
  auto gone = export_library_nfo("local:/m|/m/gone.mkv", true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "library_media_missing");
  // Up to here the failures come from the entry or its video. A folder at the NFO's own path lets
  // those checks pass and makes the write fail instead.
  fs::create_directories(nfo());
  auto folder = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "library_nfo_write_failed");
  EXPECT_TRUE(folder.error().retryable);
  // The stores are not changed by an export.
  auto entries = load_library_entries();
  ASSERT_TRUE(entries);
  // The entry is not told about its new NFO either; its path field stays empty.
  EXPECT_EQ(entries->front().metadata.nfo_path, std::nullopt);
}

// A name of 80 Chinese characters (240 bytes) is well within the file
// system's 255, but not with a writer's tag beside it: the temporary
// sibling's name is cut to fit, and the NFO is written.
TEST_F(NfoExportTest, AVideoOfALongNameGetsItsNfo) {
  std::string stem;
  // Each character takes three bytes, so the stem has 240 and the name with ".nfo" 244, which
  // leaves 11 bytes for anything a temporary name adds.
  for (int i = 0; i < 80; ++i) stem += "影";
  const fs::path long_video = f.media() / (stem + ".mkv");
  write_file(long_video, "video");
  LibraryEntry entry = tom_and_jerry();
  entry.id = "local:/m|/m/" + stem + ".mkv";
  entry.file_name = stem + ".mkv";
  entry.source_path = long_video.string();
  ASSERT_TRUE(save_library_entries({entry}));
  auto written = export_library_nfo(entry.id, false);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, (f.media() / (stem + ".nfo")).string());
  // The golden text fits this entry as well, because the document of a film holds neither the file
  // name nor the path.
  EXPECT_EQ(read_file(f.media() / (stem + ".nfo")), kTomAndJerry);
  // Replaced, and nothing left beside it.
  ASSERT_TRUE(export_library_nfo(entry.id, true));
  // The first name is the video that SetUp wrote. It sorts first because "T" is below the first
  // byte of 影.
  EXPECT_EQ(testing::folder_names(f.media()),
            (std::vector<std::string>{"Tom.and.Jerry.mkv", stem + ".mkv", stem + ".nfo"}));
}

// A write that fails says why: a folder standing at the NFO's name, a
// folder the user may not write to.
TEST_F(NfoExportTest, AFailedWriteSaysWhatStoppedIt) {
  fs::create_directories(nfo());
  auto folder = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", true);
  ASSERT_FALSE(folder);
  // The whole error is compared, so the reason in the message and the retryable flag are pinned
  // along with the code.
  EXPECT_EQ(folder.error(), support::new_flagged_command_error(
                                "library_nfo_write_failed", "NFO 写入失败：目标是一个目录", true));
  // With the folder gone, the missing write permission is the one obstacle left for the second
  // export.
  fs::remove(nfo());

  ::chmod(f.media().c_str(), 0555);
  // Kept outside the block so that the result outlives it. The assertions follow once the folder
  // is writable again, and one that fails cannot leave it locked.
  std::optional<CommandResult<std::string>> refused;
  {
    testing::OrdinaryFileAccess ordinary;
    refused = export_library_nfo("local:/m|/m/Tom.and.Jerry.mkv", false);
  }
  ::chmod(f.media().c_str(), 0755);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), support::new_flagged_command_error(
                                  "library_nfo_write_failed", "NFO 写入失败：没有权限", true));
  // The refused write must not leave an empty or partial NFO behind.
  EXPECT_FALSE(fs::exists(nfo()));
}

}  // namespace
}  // namespace zoz::library
