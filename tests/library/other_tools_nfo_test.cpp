// NFO files as other media managers write them, and show folders whose
// episodes have files of their own beside the series' tvshow.nfo: the
// reader and the local scan over files of those shapes (written here, in
// the managers' layouts and encodings).
#include <gtest/gtest.h>

#include <algorithm>

#include "common/legacy_text.h"
#include "common/recording_app.h"
#include "library/library_scan.h"
#include "library/library_sources.h"
#include "library/nfo_files.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::encoded_as;
using testing::write_file;

// A film as a media server of the Emby kind writes it: plot and outline
// in CDATA sections first, the cast with each person's own TMDB id before
// the film's ids, the id types capitalised.
constexpr const char* kEmbyFilm = R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>
<movie>
  <plot><![CDATA[A retired lighthouse keeper takes one last night watch as a storm & a ship close in.]]></plot>
  <outline><![CDATA[One last night watch.]]></outline>
  <lockdata>false</lockdata>
  <dateadded>2023-03-04 10:20:30</dateadded>
  <title>Harbour Light</title>
  <originaltitle>Harbour Light</originaltitle>
  <actor>
    <name>Mara Quill</name>
    <role>Ines</role>
    <type>Actor</type>
    <sortorder>0</sortorder>
    <tmdbid>2037</tmdbid>
  </actor>
  <actor>
    <name>Teo Brandt</name>
    <role>Keeper</role>
    <type>Actor</type>
    <tmdbid>5081</tmdbid>
  </actor>
  <director>Oren Hale</director>
  <rating>7.1</rating>
  <year>2009</year>
  <sorttitle>Harbour Light</sorttitle>
  <mpaa>PG-13</mpaa>
  <imdbid>tt0170170</imdbid>
  <premiered>2009-05-01</premiered>
  <releasedate>2009-05-01</releasedate>
  <runtime>101</runtime>
  <genre>Drama</genre>
  <studio>North Pier Films</studio>
  <uniqueid type="Imdb">tt0170170</uniqueid>
  <uniqueid type="Tmdb">170</uniqueid>
  <set>
    <name>Harbour Collection</name>
    <tmdbid>9170</tmdbid>
  </set>
  <fileinfo>
    <streamdetails>
      <video><codec>h264</codec><width>1920</width><height>1040</height></video>
    </streamdetails>
  </fileinfo>
</movie>
)";

// A film as a media centre of the MediaPortal kind writes it.
constexpr const char* kMediaPortalFilm = R"(<?xml version="1.0" encoding="utf-8"?>
<movie>
  <title>Quiet Orchard</title>
  <sorttitle>Quiet Orchard</sorttitle>
  <year>1998</year>
  <imdb>tt0002332</imdb>
  <tmdb>2332</tmdb>
  <rating>6.4</rating>
  <runtime>94</runtime>
  <plot>Two sisters keep their father's orchard going through one dry summer.</plot>
  <genres>
    <genre>Drama</genre>
  </genres>
</movie>
)";

// A film as a manager of the tinyMediaManager kind writes it: a comment
// before the root, scores with thousands separators in their votes.
constexpr const char* kTinyManagerFilm = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<!--created on 2022-11-05 14:02:11 - tinyMediaManager 4.3.4-->
<movie>
  <title>Paper Lanterns</title>
  <originaltitle>Paper Lanterns</originaltitle>
  <sorttitle/>
  <ratings>
    <rating default="false" max="10" name="themoviedb">
      <value>7.4</value>
      <votes>1,203</votes>
    </rating>
    <rating default="true" max="10" name="imdb">
      <value>7.3</value>
      <votes>3,998</votes>
    </rating>
  </ratings>
  <userrating>0.0</userrating>
  <top250>0</top250>
  <set/>
  <plot>A boy who makes paper lanterns finds his grandmother's letters.</plot>
  <outline>Lanterns and letters.</outline>
  <tagline/>
  <runtime>104</runtime>
  <mpaa>PG</mpaa>
  <id>tt0003998</id>
  <tmdbid>3998</tmdbid>
  <uniqueid default="false" type="tmdb">3998</uniqueid>
  <uniqueid default="true" type="imdb">tt0003998</uniqueid>
  <premiered>2011-02-03</premiered>
  <year>2011</year>
  <actor>
    <name>Ada Lin</name>
    <role>Grandmother</role>
    <tmdbid>77001</tmdbid>
  </actor>
</movie>
)";

// A film as an older media centre (its version 15) writes it: a year of 0
// and the IMDb id as the plain <id>.
constexpr const char* kKodi15Film = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<movie>
    <title>Stone River</title>
    <originaltitle>Stone River</originaltitle>
    <rating>6.900000</rating>
    <epbookmark>0.000000</epbookmark>
    <year>0</year>
    <top250>0</top250>
    <votes>120</votes>
    <outline></outline>
    <plot>A ferryman carries one passenger too many.</plot>
    <runtime>0</runtime>
    <id>tt0000015</id>
    <genre>Drama</genre>
    <premiered>2015-07-20</premiered>
</movie>
)";

// Its version 17: the scraper's id, of a service it does not name.
constexpr const char* kKodi17Film = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<movie>
    <title>Glass Harbour</title>
    <rating>7.000000</rating>
    <year>2016</year>
    <plot>A glassblower's last commission.</plot>
    <id>71717</id>
    <uniqueid type="unknown" default="true">71717</uniqueid>
    <genre>Drama</genre>
</movie>
)";

// Runs one row per film layout above through the parser and compares the fields each layout puts
// in a different place. An ASSERT that fails ends the whole test, so rows after a file that cannot
// be read are not tried.
TEST(OtherToolsNfo, FilmsAsEachManagerWritesThem) {
  struct Case {
    const char* manager;
    const char* text;
    const char* title;
    // std::nullopt is itself an expectation: the parser must report no TMDB id. It does not mean
    // that the check is skipped for that row.
    std::optional<std::int64_t> tmdb_id;
    std::optional<std::string> overview;
    // Compared exactly, with no tolerance. This holds because the parsed text and the literal here
    // round to the same double, so "6.900000" in the file equals 6.9.
    std::optional<double> rating;
  };
  // Some values show which of several candidates must win. The Emby film gives 170 although the
  // actors' 2037 and 5081 come first and the set's 9170 follows. The tinyMediaManager film gives
  // 7.3, the score marked as default, not the 7.4 listed before it. Kodi 15's <id> is an IMDb id
  // and Kodi 17's 71717 stands beside a uniqueid of type "unknown", so neither yields a TMDB id.
  const Case cases[] = {
      {"Emby", kEmbyFilm, "Harbour Light", 170,
       "A retired lighthouse keeper takes one last night watch as a storm & a ship close in.",
       7.1},
      {"MediaPortal", kMediaPortalFilm, "Quiet Orchard", 2332,
       "Two sisters keep their father's orchard going through one dry summer.", 6.4},
      {"tinyMediaManager", kTinyManagerFilm, "Paper Lanterns", 3998,
       "A boy who makes paper lanterns finds his grandmother's letters.", 7.3},
      {"Kodi 15", kKodi15Film, "Stone River", std::nullopt,
       "A ferryman carries one passenger too many.", 6.9},
      {"Kodi 17", kKodi17Film, "Glass Harbour", std::nullopt, "A glassblower's last commission.",
       7.0},
  };
  for (const Case& c : cases) {
    auto read = parse_library_nfo(c.text);
    ASSERT_TRUE(read) << c.manager << ": " << read.error().code;
    // For the tinyMediaManager text this also shows that the comment before <movie> is passed over
    // and not taken for the root.
    EXPECT_EQ(read->root, "movie") << c.manager;
    EXPECT_EQ(read->title, c.title) << c.manager;
    EXPECT_EQ(read->tmdb_id, c.tmdb_id) << c.manager;
    EXPECT_EQ(read->overview, c.overview) << c.manager;
    EXPECT_EQ(read->rating, c.rating) << c.manager;
  }
  auto emby = parse_library_nfo(kEmbyFilm);
  ASSERT_TRUE(emby);
  EXPECT_EQ(emby->year, "2009");
  EXPECT_EQ(emby->genres, std::vector<std::string>{"Drama"});
  EXPECT_EQ(emby->studios, std::vector<std::string>{"North Pier Films"});
  // This layout wraps its <genre> in a <genres> element, where the Emby one puts it directly under
  // the root. Both must give the same plain list.
  auto media_portal = parse_library_nfo(kMediaPortalFilm);
  ASSERT_TRUE(media_portal);
  EXPECT_EQ(media_portal->genres, std::vector<std::string>{"Drama"});
  // Dereferenced without a check of its own: the loop above has already read this same text and
  // would have ended the test had that failed.
  EXPECT_EQ(parse_library_nfo(kTinyManagerFilm)->year, "2011");
}

// One row for expect_nfo_cases: a name for the failure message, the NFO text, and the check to run
// on the parsed record.
struct OwnIdCase {
  const char* name;
  const char* text;
  // A plain function pointer, so the lambdas in the tables must not capture anything. Each one
  // checks just the field its row is about.
  void (*check)(const LibraryNfo&);
};

// Shared by the table tests below. It returns void because ASSERT macros need that, and a failed
// ASSERT leaves only this helper: the calling test carries on with whatever follows the call.
void expect_nfo_cases(const std::vector<OwnIdCase>& cases) {
  for (const OwnIdCase& c : cases) {
    auto read = parse_library_nfo(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().code;
    // Reached only with a value, since the ASSERT above returns on an error. A failed expectation
    // inside the check is reported at the lambda's own line, which tells the row.
    c.check(*read);
  }
}

// An id counts when it stands directly under the root; ids inside an actor, a set or the stream
// details belong to something else, wherever they come in the file. Among the record's own
// explicit ids the first wins, so <tmdb>1</tmdb><tmdbid>2</tmdbid> gives 1, and the uniqueid type
// is matched without regard to case.
TEST(OtherToolsNfo, OnlyTheRecordsOwnIdsAreItsIds) {
  // The plain <id> is only a fallback. In a film 603 alone gives 603, but a <tmdbid> of 604 beats
  // it even when <id> comes first. An imdb uniqueid beside it rules it out altogether, as the
  // number's service is then in doubt. In a tvshow a plain number is never taken, and a "tt" id is
  // not a number.
  expect_nfo_cases({
      {"an actor's id before the film's",
       R"(<movie><actor><name>A</name><tmdbid>2037</tmdbid></actor><uniqueid type="Tmdb">170</uniqueid></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 170); }},
      {"only an actor's id", "<movie><actor><name>A</name><tmdbid>2037</tmdbid></actor></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
      {"a set's id", "<movie><set><name>S</name><tmdbid>10</tmdbid></set><tmdbid>11</tmdbid></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 11); }},
      {"a stream's",
       R"(<movie><fileinfo><streamdetails><uniqueid type="tmdb">5</uniqueid></streamdetails></fileinfo></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
      {"the type in capitals", R"(<tvshow><uniqueid type="TMDB">62</uniqueid></tvshow>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 62); }},
      {"a <tmdb> of its own", "<movie><title>Q</title><tmdb>2332</tmdb></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 2332); }},
      {"the first of its own ids", "<movie><tmdb>1</tmdb><tmdbid>2</tmdbid></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 1); }},
      {"a film's plain number", "<movie><title>X</title><id>603</id></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 603); }},
      {"after its other ids", "<movie><id>603</id><tmdbid>604</tmdbid></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 604); }},
      {"a film's IMDb id", "<movie><id>tt0133093</id></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
      {"a plain number beside typed ids",
       R"(<movie><id>603</id><uniqueid type="imdb">tt0133093</uniqueid></movie>)",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
      {"a series' plain number (its TVDB id)", "<tvshow><title>T</title><id>121361</id></tvshow>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
      {"an actor's plain number", "<movie><actor><id>9</id></actor></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, std::nullopt); }},
  });
}

// CDATA content is joined with the text around it, and the white space at the ends of the whole is
// trimmed: "\n  A ", "B" and " & C\n" become "A B & C". References are resolved outside a section
// but not inside it, so &amp; within CDATA stays five characters. A plot of two spaces counts as
// blank and lets the outline take its place.
TEST(OtherToolsNfo, CdataSectionsAreText) {
  expect_nfo_cases({
      {"a plot", "<movie><plot><![CDATA[Tom & Jerry <3]]></plot></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.overview, "Tom & Jerry <3"); }},
      {"an outline when the plot is blank",
       "<movie><plot><![CDATA[  ]]></plot><outline><![CDATA[Short.]]></outline></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.overview, "Short."); }},
      {"with white space and text around it",
       "<movie><title>\n  A <![CDATA[B]]> &amp; C\n</title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "A B & C"); }},
      {"references stay as written", "<movie><title><![CDATA[&amp;]]></title></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.title, "&amp;"); }},
      {"an id", "<movie><tmdbid><![CDATA[42]]></tmdbid></movie>",
       [](const LibraryNfo& n) { EXPECT_EQ(n.tmdb_id, 42); }},
  });
  // Two texts that must be refused as a whole, with no partial record: a section before the root
  // element, where XML allows no character data, and a section without its "]]>", which swallows
  // the closing tags up to the end of the input.
  for (const char* text : {"<![CDATA[x]]><movie></movie>", "<movie><plot><![CDATA[open</plot></movie>"}) {
    auto read = parse_library_nfo(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, "library_nfo_invalid") << text;
  }
}

// A film written by a Windows tool: its declaration, CRLF line ends.
std::string windows_tool_film(std::string_view encoding, std::string_view title) {
  // The encoding argument only fills in the declaration; the bytes returned are still those of the
  // source literals. Callers pass the result to encoded_as to get the real bytes, which lets a
  // case make the declaration and the bytes disagree. The year 2000 and the id 146 are fixed, and
  // the encoding test relies on both.
  return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) +
         "\" standalone=\"yes\"?>\r\n<movie>\r\n  <title>" + std::string(title) +
         "</title>\r\n  <year>2000</year>\r\n  <uniqueid type=\"tmdb\">146</uniqueid>\r\n"
         "</movie>\r\n";
}

TEST(OtherToolsNfo, EncodingsAsTheDocumentTellsThem) {
  struct Case {
    const char* label;
    // A std::string and not a C string, because UTF-16 text holds zero bytes: "<" is 3C 00 in
    // little-endian order, and a const char* would end there.
    std::string bytes;
    const char* title;
  };
  // The label "UTF-16" does not tell the byte order, so it must come from the mark (FF FE
  // little-endian, FE FF big-endian) or, without one, from the bytes themselves: "<" reads 3C 00
  // or 00 3C. Curly quotation marks are bytes 93 and 94 in CP1252 but control codes in ISO-8859-1,
  // so that label has to be read as CP1252. In the last row the declaration is legible in single
  // bytes, which contradicts the UTF-16 it names.
  const Case cases[] = {
      {"UTF-16LE with its mark", "\xFF\xFE" + encoded_as(windows_tool_film("UTF-16", "卧虎藏龙"), "UTF-16LE"),
       "卧虎藏龙"},
      {"UTF-16BE with its mark", "\xFE\xFF" + encoded_as(windows_tool_film("UTF-16", "卧虎藏龙"), "UTF-16BE"),
       "卧虎藏龙"},
      {"UTF-16LE without a mark", encoded_as(windows_tool_film("UTF-16", "Amélie"), "UTF-16LE"), "Amélie"},
      {"UTF-16BE without a mark", encoded_as(windows_tool_film("utf-16", "Amélie"), "UTF-16BE"), "Amélie"},
      {"declared ISO-8859-1", encoded_as(windows_tool_film("ISO-8859-1", "Amélie"), "ISO-8859-1"),
       "Amélie"},
      {"declared ISO-8859-1, with Windows quotation marks",
       encoded_as(windows_tool_film("iso-8859-1", "“Amélie”"), "CP1252"), "“Amélie”"},
      {"declared GBK", encoded_as(windows_tool_film("GBK", "卧虎藏龙"), "GBK"), "卧虎藏龙"},
      {"declared GB2312", encoded_as(windows_tool_film("gb2312", "卧虎藏龙"), "GB2312"), "卧虎藏龙"},
      {"declared Big5", encoded_as(windows_tool_film("Big5", "臥虎藏龍"), "BIG5"), "臥虎藏龍"},
      {"declared UTF-16 but written in single bytes", windows_tool_film("UTF-16", "Plain"), "Plain"},
  };
  testing::TempDir temp;
  for (const Case& c : cases) {
    // The same path serves each case, so write_file must replace the previous bytes completely; a
    // leftover tail would spoil the next document.
    const fs::path file = temp.path() / "movie.nfo";
    write_file(file, c.bytes);
    // Goes through the file on disk, while the other parser tests hand over text directly. The raw
    // bytes, zero bytes and CRLF line ends included, have to reach the decoder unchanged.
    auto read = read_library_nfo(file.string());
    ASSERT_TRUE(read) << c.label << ": " << read.error().code;
    EXPECT_EQ(read->title, c.title) << c.label;
    EXPECT_EQ(read->tmdb_id, 146) << c.label;
    EXPECT_EQ(read->year, "2000") << c.label;
  }
  // What cannot be told: GBK bytes said to be UTF-8 (or said nothing of),
  // an encoding nobody knows.
  for (const std::string& bytes :
       {encoded_as(windows_tool_film("UTF-8", "卧虎藏龙"), "GBK"),
        encoded_as("<movie><title>卧虎藏龙</title></movie>", "GBK"),
        windows_tool_film("x-no-such-encoding", "A")}) {
    // Parsing from memory decodes as well, so the encoding errors show up here without a file. XML
    // without a declaration or mark is taken as UTF-8, and the GBK bytes of this title are not
    // valid UTF-8.
    auto read = parse_library_nfo(bytes);
    ASSERT_FALSE(read);
    // A different code from the library_nfo_invalid of malformed XML: here the text could not be
    // decoded, so its structure was never judged.
    EXPECT_EQ(read.error().code, "library_nfo_read_failed");
    // The scan test at the end expects this same wording inside an entry's scrape_error, so a
    // change to the message has to be made in both places.
    EXPECT_EQ(read.error().message, "NFO 文件编码无法识别");
  }
}

// A local scan of show folders against the library's own stores.
class ShowFolderScanTest : public ::testing::Test {
 protected:
  // Completes env before each test; scan() passes it to the worker and must not run earlier.
  void SetUp() override {
    env.running = std::make_shared<RunningScans>();
    env.app = &app;
  }

  // Only builds the path. Tests write their files under it before they call scan(). The folder
  // name is not ASCII, so such paths are exercised along the way.
  fs::path root() const { return f.media() / "剧集"; }

  // Registers root() as a source and scans it by a direct call, so the entries are complete on
  // return. Failures give an empty list after a recorded EXPECT, because ASSERT cannot be used in
  // a function that returns a value; the callers' ASSERT on the number of entries then stops the
  // test.
  std::vector<LibraryEntry> scan() {
    auto added = add_local_library_source(root().string());
    EXPECT_TRUE(added) << added.error().code;
    if (!added) return {};
    // The source just added is taken to be the last in the returned list.
    auto snapshot = scan_library_source_worker(env, added->sources.back().id, false);
    EXPECT_TRUE(snapshot) << snapshot.error().message;
    if (!snapshot) return {};
    return snapshot->entries;
  }

  // Finds an entry by file name alone and returns the first match, so a test must give its videos
  // distinct names even across folders. The reference points into the caller's vector, which has
  // to outlive it.
  static const LibraryEntry& named(const std::vector<LibraryEntry>& entries,
                                   std::string_view file_name) {
    for (const LibraryEntry& entry : entries) {
      if (entry.file_name == file_name) return entry;
    }
    ADD_FAILURE() << "no entry " << file_name;
    // Static so that the returned reference stays valid. A missing file thus records a failure and
    // the caller goes on comparing against an empty entry, without a null to check.
    static const LibraryEntry none;
    return none;
  }

  testing::LibraryFixture f;
  testing::ScopedClock clock{1'700'000'000};
  // Declared before env, which holds a raw pointer to it from SetUp on. Members are destroyed in
  // reverse order, so env goes first and the pointer does not outlast its target.
  testing::RecordingApp app;
  LibraryScanEnv env;
};

// A series' own file as managers write it beside the season folders.
constexpr const char* kAmericanGodsShow = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<tvshow>
  <title>American Gods</title>
  <originaltitle>American Gods</originaltitle>
  <year>2017</year>
  <plot>An ex-convict becomes the bodyguard of a con man.</plot>
  <uniqueid type="tvdb" default="true">253573</uniqueid>
  <uniqueid type="tmdb">46639</uniqueid>
  <genre>Drama</genre>
  <studio>Starz</studio>
  <premiered>2017-04-30</premiered>
</tvshow>
)";

// An episode's own file: its title, numbers, plot and score, the series
// named as the manager had it, ids of the episode.
std::string american_gods_episode(int episode, std::string_view title) {
  // The episode must be a single digit, since it is appended to "7." and "2017-05-0": 3 gives a
  // score of 7.3 and the date 2017-05-03, while 10 would give the malformed 2017-05-010. The title
  // goes in unescaped, so it must hold no & or <. The series name with its year and the id,
  // 1300001 for episode 1, differ from tvshow.nfo on purpose of the check that they do not replace
  // the series' values.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<episodedetails>\n"
         "  <title>" + std::string(title) + "</title>\n"
         "  <showtitle>American Gods (2017)</showtitle>\n"
         "  <season>1</season>\n  <episode>" + std::to_string(episode) + "</episode>\n"
         "  <plot>Episode " + std::to_string(episode) + " of the first season.</plot>\n"
         "  <rating>7." + std::to_string(episode) + "</rating>\n"
         "  <uniqueid type=\"tmdb\" default=\"true\">" + std::to_string(1300000 + episode) +
         "</uniqueid>\n  <aired>2017-05-0" + std::to_string(episode) + "</aired>\n"
         "</episodedetails>\n";
}

// Checks how the two files are merged: the series' identity comes from tvshow.nfo for each
// episode, and the episode's own file adds only what belongs to the episode. Otherwise episodes
// with and without a file of their own would fall into different series.
TEST_F(ShowFolderScanTest, EpisodesWithAndWithoutTheirOwnNfoAreOneSeries) {
  const fs::path show = root() / "American Gods";
  write_file(show / "tvshow.nfo", kAmericanGodsShow);
  write_file(show / "Season 1" / "American.Gods.S01E01.mkv", "1");
  write_file(show / "Season 1" / "American.Gods.S01E01.nfo",
             american_gods_episode(1, "The Bone Orchard"));
  write_file(show / "Season 1" / "American.Gods.S01E02.mkv", "2");
  write_file(show / "Season 1" / "American.Gods.S01E03.mkv", "3");
  write_file(show / "Season 1" / "American.Gods.S01E03.nfo",
             american_gods_episode(3, "Head Full of Snow"));
  // A season folder of another name, and a show whose tvshow.nfo names no
  // TMDB id: grouped by title and year, which must agree as well.
  write_file(show / "Book Two" / "American.Gods.S02E01.mkv", "4");
  write_file(show / "Book Two" / "American.Gods.S02E01.nfo",
             american_gods_episode(1, "House on the Rock"));
  const fs::path futurama = root() / "Futurama";
  // Names only a TVDB id. The entries must therefore end up without a TMDB id; 73871 must not be
  // taken for one.
  write_file(futurama / "tvshow.nfo",
             "<tvshow><title>Futurama</title><year>1999</year>"
             "<uniqueid type=\"tvdb\" default=\"true\">73871</uniqueid></tvshow>");
  write_file(futurama / "Season 01" / "Futurama.S01E01.mkv", "5");
  write_file(futurama / "Season 01" / "Futurama.S01E01.nfo",
             "<episodedetails><title>Space Pilot 3000</title><showtitle>Futurama</showtitle>"
             "<season>1</season><episode>1</episode><aired>1999-03-28</aired></episodedetails>");
  write_file(futurama / "Season 01" / "Futurama.S01E02.mkv", "6");

  const std::vector<LibraryEntry> entries = scan();
  // Four videos of one show and two of the other. The NFO files themselves make no entries.
  ASSERT_EQ(entries.size(), 6u);
  for (const char* name : {"American.Gods.S01E01.mkv", "American.Gods.S01E02.mkv",
                           "American.Gods.S01E03.mkv", "American.Gods.S02E01.mkv"}) {
    const LibraryEntry& entry = named(entries, name);
    EXPECT_EQ(entry.title, "American Gods") << name;
    EXPECT_EQ(entry.year, "2017") << name;
    // The series' id, not the 1300001 or 1300003 that the episodes' own files carry under the same
    // uniqueid type.
    EXPECT_EQ(entry.tmdb_id, 46639) << name;
    EXPECT_EQ(entry.kind, "电视剧") << name;
    EXPECT_EQ(entry.scrape_state, "matched") << name;
    EXPECT_EQ(entry.genres, std::vector<std::string>{"Drama"}) << name;
    EXPECT_EQ(entry.scrape_error, std::nullopt) << name;
  }
  // The episode's own file gives the episode.
  const LibraryEntry& first = named(entries, "American.Gods.S01E01.mkv");
  EXPECT_EQ(first.episode_title, "The Bone Orchard");
  EXPECT_EQ(first.overview, "Episode 1 of the first season.");
  EXPECT_EQ(first.rating, 7.1);
  // The show folder is resolved with canonical because the entry holds the resolved path, which
  // can differ from the one written to when the temporary folder is reached through a symbolic
  // link.
  EXPECT_EQ(first.metadata.nfo_path,
            (fs::canonical(show) / "Season 1" / "American.Gods.S01E01.nfo").string());
  // Both files supply a title, so merging their locked fields could list "title" twice; it must
  // appear exactly once.
  EXPECT_EQ(std::count(first.metadata.locked_fields.begin(), first.metadata.locked_fields.end(),
                       "title"),
            1);
  // One without: the series' file, as before.
  const LibraryEntry& second = named(entries, "American.Gods.S01E02.mkv");
  // The series' title must not slip in as the episode's: without a file of its own the episode has
  // no title, while the overview does fall back to the series' plot.
  EXPECT_EQ(second.episode_title, std::nullopt);
  EXPECT_EQ(second.overview, "An ex-convict becomes the bodyguard of a con man.");
  // One of these has its own file and the other does not, yet both must agree on title and year,
  // as there is no id to hold them together.
  for (const char* name : {"Futurama.S01E01.mkv", "Futurama.S01E02.mkv"}) {
    const LibraryEntry& entry = named(entries, name);
    EXPECT_EQ(entry.title, "Futurama") << name;
    EXPECT_EQ(entry.year, "1999") << name;
    EXPECT_EQ(entry.tmdb_id, std::nullopt) << name;
  }
  EXPECT_EQ(named(entries, "Futurama.S01E01.mkv").episode_title, "Space Pilot 3000");
}

// One scan over readable and unreadable files: an NFO that fails leaves its message on the entries
// it concerns, and neither stops the scan nor removes a video from the result.
TEST_F(ShowFolderScanTest, AFileThatCannotBeReadCostsOnlyItself) {
  write_file(root() / "Broken.2001.mkv", "1");
  write_file(root() / "Broken.2001.nfo", "<movie><title>A</title></tvshow>");
  write_file(root() / "Untold.2002.mkv", "2");
  // Written in GBK without a declaration, so it fails at decoding, whereas Broken.2001.nfo decodes
  // well and fails on its mismatched end tag. The two messages below differ accordingly.
  write_file(root() / "Untold.2002.nfo", encoded_as("<movie><title>无声</title></movie>", "GBK"));
  write_file(root() / "Good.2003.mkv", "3");
  write_file(root() / "Good.2003.nfo", "<movie><title>好片</title><tmdbid>7</tmdbid></movie>");
  // An episode whose own file is broken still takes its series'; one whose
  // series file is broken keeps its own.
  write_file(root() / "Show" / "tvshow.nfo", "<tvshow><title>Show</title><year>2010</year></tvshow>");
  write_file(root() / "Show" / "Season 1" / "Show.S01E01.mkv", "4");
  write_file(root() / "Show" / "Season 1" / "Show.S01E01.nfo", "<episodedetails><title>x");
  write_file(root() / "Other" / "tvshow.nfo", "<tvshow><title>Other</tvshow>");
  write_file(root() / "Other" / "Season 1" / "Other.S01E01.mkv", "5");
  write_file(root() / "Other" / "Season 1" / "Other.S01E01.nfo",
             "<episodedetails><title>Pilot</title><showtitle>Other</showtitle></episodedetails>");

  const std::vector<LibraryEntry> entries = scan();
  ASSERT_EQ(entries.size(), 5u);
  const LibraryEntry& broken = named(entries, "Broken.2001.mkv");
  // The title falls back to the whole file name, extension included. The "A" that could be read
  // before the bad end tag is dropped with the rest of the file.
  EXPECT_EQ(broken.title, "Broken.2001.mkv");
  EXPECT_EQ(broken.scrape_state, "pending");
  // The message is put together from the NFO's file name, a full-width colon, the reader's own
  // message and a closing clause saying that nothing was taken from the file.
  EXPECT_EQ(broken.scrape_error, "Broken.2001.nfo：NFO 文件格式无法识别，未读取其中的信息");
  const LibraryEntry& untold = named(entries, "Untold.2002.mkv");
  EXPECT_EQ(untold.title, "Untold.2002.mkv");
  EXPECT_EQ(untold.scrape_state, "pending");
  EXPECT_EQ(untold.scrape_error, "Untold.2002.nfo：NFO 文件编码无法识别，未读取其中的信息");
  const LibraryEntry& good = named(entries, "Good.2003.mkv");
  EXPECT_EQ(good.title, "好片");
  EXPECT_EQ(good.tmdb_id, 7);
  EXPECT_EQ(good.scrape_error, std::nullopt);
  const LibraryEntry& episode = named(entries, "Show.S01E01.mkv");
  EXPECT_EQ(episode.title, "Show");
  EXPECT_EQ(episode.year, "2010");
  // State and error are independent: the series' file is enough for "matched", while the error
  // still reports the episode file that was cut short.
  EXPECT_EQ(episode.scrape_state, "matched");
  EXPECT_EQ(episode.scrape_error, "Show.S01E01.nfo：NFO 文件格式无法识别，未读取其中的信息");
  const LibraryEntry& other = named(entries, "Other.S01E01.mkv");
  EXPECT_EQ(other.title, "Other");
  EXPECT_EQ(other.episode_title, "Pilot");
  // The message names tvshow.nfo and not the episode's file, so an entry can carry an error from a
  // file it shares with the rest of its show, even though its own file was read and gave the title
  // "Pilot".
  EXPECT_EQ(other.scrape_error, "tvshow.nfo：NFO 文件格式无法识别，未读取其中的信息");
}

}  // namespace
}  // namespace zoz::library
