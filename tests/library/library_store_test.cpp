/*
 * Exercises the library's stores of entries, sources and group order through real files in a
 * fixture's data folder, with GoogleTest. Tests either save records and compare the file's exact
 * bytes, or write a file by hand and check what loading returns, which error it gives and whether
 * the file changed. One golden entry and its JSON text are shared: the tests write it, read it
 * back and cut or patch it into damaged variants. Loading can itself write, since older layouts
 * are migrated and lost sources restored, so tests put their files back before a second read. The
 * snapshot answer built by streaming is also held against the one built from loaded records.
 */
#include "library/library_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "library/library_snapshot.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// GoogleTest builds a new object of this class for each test, so no test sees files through
// another's fixture object. The three paths name the files the stores read and write; tests use
// them to plant input and to inspect output behind the stores' backs.
class LibraryStoreTest : public ::testing::Test {
 protected:
  fs::path entries_file() const { return f.data() / "library.json"; }
  fs::path sources_file() const { return f.data() / "library-sources.json"; }
  fs::path order_file() const { return f.data() / "library-group-order.json"; }

  // The data folder does not exist when a test starts; MissingFilesAreEmptyAndNothingIsWritten
  // relies on that.
  testing::LibraryFixture f;
};

// Must stay in step with kGoldenEntries, member by member. The overview holds quotes and a line
// break so that escaping is covered, and members left unset here, such as the poster, must come
// out as null. Season and episode stay unset and therefore have no key in the text.
LibraryEntry golden_entry() {
  LibraryEntry entry;
  entry.id = "local:/影视/电影|/影视/电影/流浪地球.2019.mkv";
  entry.file_name = "流浪地球.2019.mkv";
  entry.title = "流浪地球";
  entry.match_name = "流浪地球";
  entry.tmdb_id = 535167;
  entry.year = "2019";
  entry.kind = "电影";
  entry.rating = 8.0;
  entry.genres = {"科幻", "冒险"};
  entry.overview = "太阳即将毁灭，\"人类\"\n带着地球流浪。";
  entry.director = LibraryPerson{"郭帆", "导演", std::nullopt};
  entry.cast = {LibraryPerson{"吴京", "刘培强", "https://img.example/w.jpg"}};
  entry.source_id = "local:/影视/电影";
  entry.source_type = "local";
  entry.source_path = "/影视/电影/流浪地球.2019.mkv";
  entry.directory = "电影";
  entry.size = 1234;
  entry.metadata.media_role = "main";
  entry.metadata.technical.resolution = "1080P";
  entry.metadata.locked_fields = {"poster"};
  entry.scrape_state = "matched";
  entry.added_at = 1700000000;
  return entry;
}

// The exact bytes expected on disk: two-space indentation, members in a fixed order, 8.0 with its
// decimal, Chinese text unescaped, and no line break after the closing bracket. Other tests search
// this text for fragments to replace, so a change of spacing or order here breaks their searches
// too.
constexpr const char* kGoldenEntries = R"([
  {
    "id": "local:/影视/电影|/影视/电影/流浪地球.2019.mkv",
    "fileName": "流浪地球.2019.mkv",
    "title": "流浪地球",
    "matchName": "流浪地球",
    "episodeTitle": null,
    "originalTitle": null,
    "tmdbId": 535167,
    "year": "2019",
    "kind": "电影",
    "rating": 8.0,
    "genres": [
      "科幻",
      "冒险"
    ],
    "overview": "太阳即将毁灭，\"人类\"\n带着地球流浪。",
    "posterUrl": null,
    "backdropUrl": null,
    "director": {
      "name": "郭帆",
      "role": "导演",
      "profileUrl": null
    },
    "cast": [
      {
        "name": "吴京",
        "role": "刘培强",
        "profileUrl": "https://img.example/w.jpg"
      }
    ],
    "sourceId": "local:/影视/电影",
    "sourceType": "local",
    "sourcePath": "/影视/电影/流浪地球.2019.mkv",
    "directory": "电影",
    "size": 1234,
    "pickCode": null,
    "cloudParentId": null,
    "thumbnail": null,
    "metadata": {
      "certification": null,
      "collectionId": null,
      "collectionName": null,
      "productionCompanies": [],
      "countries": [],
      "originalLanguage": null,
      "languages": [],
      "tags": [],
      "mediaRole": "main",
      "extraType": null,
      "technical": {
        "resolution": "1080P",
        "hdr": null,
        "videoCodec": null,
        "audioCodec": null,
        "edition": null,
        "hasSubtitleHint": false
      },
      "sidecarSubtitles": [],
      "sidecarPoster": null,
      "artworkSource": null,
      "nfoPath": null,
      "lockedFields": [
        "poster"
      ]
    },
    "scrapeState": "matched",
    "scrapeError": null,
    "addedAt": 1700000000
  }
])";

// Gives a std::string, so callers can append raw bytes or replace parts without touching the
// constant.
std::string read_file_text_of_golden() { return kGoldenEntries; }

TEST_F(LibraryStoreTest, EntriesAreWrittenInTheGoldenForm) {
  ASSERT_TRUE(save_library_entries({golden_entry()}));
  // Compares bytes rather than parsed values, so a change in indentation, member order or number
  // format fails here even if the file would still load.
  EXPECT_EQ(read_file(entries_file()), kGoldenEntries);
  // It reads back as the same entry; a rating that is not finite is written as null.
  auto read = load_library_entries();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front(), golden_entry());

  // From here on, the text is searched instead of loading the entry back: a NaN compares unequal
  // to itself, so an equality check of entries could not pass.
  LibraryEntry odd = golden_entry();
  odd.rating = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(save_library_entries({odd}));
  EXPECT_NE(read_file(entries_file()).find("\"rating\": null,"), std::string::npos);
  odd.rating = 7.25;
  ASSERT_TRUE(save_library_entries({odd}));
  EXPECT_NE(read_file(entries_file()).find("\"rating\": 7.25,"), std::string::npos);
  // In doubles 0.1 + 0.2 is not 0.3, and 17 significant digits are needed to read the same value
  // back. A writer that rounded to fewer digits would store a different rating.
  odd.rating = 0.1 + 0.2;
  ASSERT_TRUE(save_library_entries({odd}));
  EXPECT_NE(read_file(entries_file()).find("\"rating\": 0.30000000000000004,"), std::string::npos);

  // Saving an empty list replaces the earlier content with a bare pair of brackets, with no line
  // break between them; the file is neither deleted nor left as it was.
  ASSERT_TRUE(save_library_entries({}));
  EXPECT_EQ(read_file(entries_file()), "[]");
}

TEST_F(LibraryStoreTest, SourcesAreWrittenWithEveryMemberAndReadBack) {
  LibrarySource source;
  source.id = "cloudqel:root";
  source.name = "QelLumo根目录";
  source.source_type = "cloudqel";
  source.root = "QelLumo根目录";
  source.added_at = 5;
  ASSERT_TRUE(save_library_sources({source}));
  // Unlike an entry's season and episode, unset members of a source are written as null, so the
  // file shows all sixteen keys even when just five were given.
  EXPECT_EQ(read_file(sources_file()), R"([
  {
    "id": "cloudqel:root",
    "name": "QelLumo根目录",
    "sourceType": "cloudqel",
    "root": "QelLumo根目录",
    "rootId": null,
    "addedAt": 5,
    "scanState": null,
    "scanError": null,
    "lastScanAt": null,
    "scrapeState": null,
    "scrapeError": null,
    "scrapeTotal": null,
    "scrapedCount": null,
    "matchedCount": null,
    "lastScrapeAt": null,
    "rootDevice": null
  }
])");
  auto read = load_library_sources();
  ASSERT_TRUE(read);
  // The null members must read back as unset, not as zero or empty text, or this equality would
  // fail.
  EXPECT_EQ(*read, std::vector<LibrarySource>{source});
  // No temporary sibling stays behind.
  EXPECT_EQ(testing::folder_names(f.data()), std::vector<std::string>{"library-sources.json"});
}

TEST_F(LibraryStoreTest, MissingFilesAreEmptyAndNothingIsWritten) {
  auto entries = load_library_entries();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  auto snapshot = load_library_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(library_snapshot_json(*snapshot),
            R"({"sources":[],"entries":[],"tmdb":{"configured":false,"verified":false,"message":"未配置"},"groupOrder":[]})");
  // Not even the folder may appear: loading must not create directories in preparation for a write
  // that does not come.
  EXPECT_FALSE(fs::exists(f.data()));
}

// Every file of this table is refused whole and left as it was.
TEST_F(LibraryStoreTest, InvalidEntriesFilesAreRefusedAndLeftUnchanged) {
  const std::string entry = read_file_text_of_golden();
  // Replaces the first occurrence in a copy of the golden text. EXPECT_NE is used because
  // ASSERT_NE returns without a value and would not compile in a lambda that returns a string. If
  // the fragment is absent, replace throws std::out_of_range, so a stale fragment cannot pass
  // silently as a valid case.
  auto replaced = [&](std::string from, std::string to) {
    std::string text = entry;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return text;
  };
  // The name appears in failure messages to tell the rows apart; the text is stored as raw bytes
  // and may be invalid UTF-8.
  struct Case {
    std::string name;
    std::string text;
    const char* code;
  };
  // Two codes are told apart: bytes that are not UTF-8 count as a failed read, even outside a
  // string, while well-encoded text of the wrong shape is invalid. Numbers are strict: 1234.0 is
  // refused as a size although its value is whole. A repeated key is refused even when the key is
  // unknown, and 129 nested arrays are refused as well.
  const Case cases[] = {
      {"top-level object", "{}", "library_storage_invalid"},
      {"bare value", "7", "library_storage_invalid"},
      {"empty text", "", "library_storage_invalid"},
      {"byte-order mark", "\xEF\xBB\xBF" + entry, "library_storage_invalid"},
      {"year as a number", replaced("\"year\": \"2019\"", "\"year\": 2019"),
       "library_storage_invalid"},
      {"duplicate key", replaced("\"title\": \"流浪地球\",", "\"title\": \"流浪地球\", \"title\": \"B\","),
       "library_storage_invalid"},
      {"duplicate unknown key", replaced("\"title\": \"流浪地球\",", "\"title\": \"流浪地球\", \"x\": 1, \"x\": 2,"),
       "library_storage_invalid"},
      {"fractional size", replaced("\"size\": 1234", "\"size\": 1234.5"), "library_storage_invalid"},
      {"integral float size", replaced("\"size\": 1234", "\"size\": 1234.0"),
       "library_storage_invalid"},
      {"negative addedAt", replaced("\"addedAt\": 1700000000", "\"addedAt\": -1"),
       "library_storage_invalid"},
      {"fractional tmdbId", replaced("\"tmdbId\": 535167", "\"tmdbId\": 1.5"),
       "library_storage_invalid"},
      {"text tmdbId", replaced("\"tmdbId\": 535167", "\"tmdbId\": \"535167\""),
       "library_storage_invalid"},
      {"missing genres", replaced("\"genres\": [\n      \"科幻\",\n      \"冒险\"\n    ],", ""),
       "library_storage_invalid"},
      {"trailing text", entry + " x", "library_storage_invalid"},
      {"trailing comma", replaced("\"addedAt\": 1700000000", "\"addedAt\": 1700000000,"),
       "library_storage_invalid"},
      {"invalid UTF-8", replaced("流浪地球\",\n    \"matchName", "\xff\",\n    \"matchName"),
       "library_storage_read_failed"},
      {"invalid UTF-8 outside strings", entry + "\xff", "library_storage_read_failed"},
      {"too deep", std::string(129, '[') + std::string(129, ']'), "library_storage_invalid"},
  };
  for (const Case& c : cases) {
    write_file(entries_file(), c.text);
    auto read = load_library_entries();
    // ASSERT comes first because error() is read on the next line and would have no meaning on a
    // successful result.
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().code, c.code) << c.name;
    EXPECT_EQ(read_file(entries_file()), c.text) << c.name;
    // A refused entries file must not lead to sources being restored from it, so no sources file
    // may appear.
    EXPECT_FALSE(fs::exists(sources_file())) << c.name;
  }
  write_file(entries_file(), "");
  auto read = load_library_entries();
  ASSERT_FALSE(read);
  // The message is compared in full and tells the user to scan the sources again; the sources
  // store uses a shorter one for the same code.
  EXPECT_EQ(read.error().message, "影库数据格式无法识别，请重新扫描文件源");
  EXPECT_TRUE(read.error().retryable);
}

TEST_F(LibraryStoreTest, ReadsArraysOfValuesAndOddButValidEntries) {
  // Metadata absent: the empty record, mediaRole the empty text; {} reads as "main".
  write_file(entries_file(), R"([{"id":"a","fileName":"a.mkv","title":"a","genres":[],"cast":[],
    "sourceId":"local:/m","sourceType":"local","sourcePath":"/m/a.mkv","directory":"m",
    "scrapeState":"pending","addedAt":1,"unknown":{"deep":[1,2,{"x":null}]},"rating":8},
   {"id":"b","fileName":"b.mkv","title":"b","genres":[],"cast":[],"metadata":{},
    "sourceId":"local:/m","sourceType":"local","sourcePath":"/m/b.mkv","directory":"m",
    "scrapeState":"pending","addedAt":2,"tmdbId":null,"year":null}]  )");
  // Both entries omit optional members such as matchName and size, which read as unset. The spaces
  // after the closing bracket are allowed, unlike the trailing x in the table of refused files.
  auto read = load_library_entries();
  ASSERT_TRUE(read) << read.error().code;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].metadata.media_role, "");
  EXPECT_EQ((*read)[1].metadata.media_role, "main");
  // The file has the integer 8, which is accepted for a floating-point member; the write below
  // turns it into 8.0.
  EXPECT_EQ((*read)[0].rating, 8.0);
  // Unknown keys do not survive a read followed by a write.
  ASSERT_TRUE(save_library_entries(*read));
  EXPECT_EQ(read_file(entries_file()).find("unknown"), std::string::npos);
  EXPECT_NE(read_file(entries_file()).find("\"rating\": 8.0"), std::string::npos);

  // A person as an array of its three values.
  write_file(entries_file(), R"([{"id":"c","fileName":"c.mkv","title":"c","genres":[],
    "cast":[["A",null,"p"]],"sourceId":"local:/m","sourceType":"local","sourcePath":"/m/c.mkv",
    "directory":"m","scrapeState":"pending","addedAt":3}])");
  read = load_library_entries();
  ASSERT_TRUE(read);
  // The three values stand in the order name, role, profileUrl, so the null in the middle is the
  // missing role.
  EXPECT_EQ(read->front().cast, (std::vector<LibraryPerson>{{"A", std::nullopt, "p"}}));
  write_file(entries_file(), R"([{"id":"c","fileName":"c.mkv","title":"c","genres":[],
    "cast":[["A",null]],"sourceId":"local:/m","sourceType":"local","sourcePath":"/m/c.mkv",
    "directory":"m","scrapeState":"pending","addedAt":3}])");
  // Two values are one too few. An array names its values by position, so a short one is refused
  // instead of having its last value taken as unset.
  EXPECT_FALSE(load_library_entries());
}

// An episode's numbers stand after the 28 members an entry had before
// them, and only in the entries that have them: a film's entry, and every
// entry stored before entries carried them, keep their form; an entry in
// the array form names 28 values or all 30.
TEST_F(LibraryStoreTest, EpisodeNumbersAreStoredOnlyWhereAnEntryHasThem) {
  LibraryEntry episode = golden_entry();
  episode.id = "local:/影视/电影|/影视/电影/Show.2x05.mkv";
  episode.file_name = "Show.2x05.mkv";
  episode.season = 2;
  episode.episode = 5;
  // Zero is a real number here, not a mark for none. Were unset tested as zero, this entry would
  // lose its two keys and the equality after loading would fail.
  LibraryEntry special = golden_entry();
  special.id = "special";
  special.season = 0;
  special.episode = 0;
  ASSERT_TRUE(save_library_entries({golden_entry(), episode, special}));
  const std::string text = read_file(entries_file());
  // Dropping the last two characters removes the line break and the closing bracket, because in
  // the longer list a comma follows the film's closing brace instead.
  EXPECT_EQ(text.substr(0, std::string(kGoldenEntries).size() - 2),
            std::string(kGoldenEntries).substr(0, std::string(kGoldenEntries).size() - 2))
      << "the film's entry is written as before";
  EXPECT_NE(text.find("\"addedAt\": 1700000000,\n    \"season\": 2,\n    \"episode\": 5\n  },"),
            std::string::npos)
      << text;
  // This is the last entry, so its brace is followed by the end of the array rather than by a
  // comma.
  EXPECT_NE(text.find("\"addedAt\": 1700000000,\n    \"season\": 0,\n    \"episode\": 0\n  }\n]"),
            std::string::npos)
      << text;
  auto read = load_library_entries();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<LibraryEntry>{golden_entry(), episode, special}));
  // The snapshot copies them as stored, without reading an entry whole.
  auto answer = library_snapshot_answer();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("addedAt":1700000000,"season":2,"episode":5})"), std::string::npos);
  // The film's entry has no numbers, so the snapshot must leave the keys out rather than write
  // them as null.
  EXPECT_EQ(answer->find(R"("addedAt":1700000000,"season":null)"), std::string::npos);

  // An older entry reads without them; null reads as none; a wrong type
  // makes the file unreadable as any member's does.
  std::string older = kGoldenEntries;
  const std::string added = "\"addedAt\": 1700000000";
  write_file(entries_file(), older);
  read = load_library_entries();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->front().season, std::nullopt);
  EXPECT_EQ(read->front().episode, std::nullopt);
  std::string nulls = older;
  // A null season next to episode 3 shows that the two are read independently: one may be set
  // without the other.
  nulls.replace(nulls.find(added), added.size(),
                "\"addedAt\": 1700000000, \"season\": null, \"episode\": 3");
  write_file(entries_file(), nulls);
  read = load_library_entries();
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->front().season, std::nullopt);
  EXPECT_EQ(read->front().episode, 3u);
  std::string wrong = older;
  // The number is given as text. It is refused, not converted, and the whole file fails with it.
  wrong.replace(wrong.find(added), added.size(), "\"addedAt\": 1700000000, \"season\": \"2\"");
  write_file(entries_file(), wrong);
  EXPECT_FALSE(load_library_entries());

  // The array form: the 28 values, or the 30.
  const std::string values =
      R"(["a","a.mkv","a",null,null,null,null,null,null,null,[],null,null,null,null,[],)"
      R"("local:/m","local","/m/a.mkv","m",null,null,null,null,{},"pending",null,1)";
  // The values string opens its array but does not close it, so the test can end it in two ways:
  // directly, giving 28 values, or after 2 and 5, giving 30 with season and episode last.
  write_file(entries_file(), "[" + values + "]," + values + ",2,5]]");
  read = load_library_entries();
  ASSERT_TRUE(read) << read.error().code;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].episode, std::nullopt);
  EXPECT_EQ((*read)[1].season, 2u);
  EXPECT_EQ((*read)[1].episode, 5u);
  // Cutting at the last comma drops the final 1, which is addedAt, and leaves 27 values. Only the
  // two numbers at the end may be missing from the array form.
  write_file(entries_file(), "[" + values.substr(0, values.rfind(',')) + "]]");
  EXPECT_FALSE(load_library_entries()) << "27 values";
}

// The snapshot's answer read entry by entry is the whole way's, byte for
// byte, with the same writes of the stores, for every kind of entries file.
TEST_F(LibraryStoreTest, TheSnapshotAnswerReadEntryByEntryIsTheWholeWays) {
  // Migrating an older layout stamps entries with the current time. A fixed clock keeps both ways
  // on the same second, so their bytes can be compared.
  testing::ScopedClock clock(1800000000);
  // What one way of answering leaves behind: its answer and the contents of both files afterwards.
  // Keeping the files shows whether the two ways also write the same things.
  struct Outcome {
    std::string answer;  // or the error's code
    std::string entries;
    std::string sources;
  };
  // Stands in for a missing file with a marker text, so that absence can be compared like any
  // content; put understands the same marker and removes the file.
  auto file_or_none = [](const fs::path& path) {
    return fs::exists(path) ? read_file(path) : std::string("(none)");
  };
  auto put = [](const fs::path& path, const std::string& bytes) {
    if (bytes == "(none)") {
      fs::remove(path);
    } else {
      write_file(path, bytes);
    }
  };
  auto outcome = [&](const CommandResult<std::string>& answer) {
    return Outcome{answer ? *answer : "error " + answer.error().code, file_or_none(entries_file()),
                   file_or_none(sources_file())};
  };
  // Each way from the same files.
  auto expect_same = [&](const std::string& entries, const std::string& sources,
                         const char* what) {
    // Both files are set before each way runs, because the first run may migrate entries or
    // rewrite sources. Without the second reset, the whole way would start from the streamed way's
    // output and the comparison would prove little.
    put(entries_file(), entries);
    put(sources_file(), sources);
    const Outcome streamed = outcome(library_snapshot_answer());
    put(entries_file(), entries);
    put(sources_file(), sources);
    auto snapshot = load_library_snapshot();
    // Both arms are wrapped in CommandResult because the conditional operator needs one common
    // type for the text and the error.
    const Outcome whole = outcome(snapshot ? CommandResult<std::string>(library_snapshot_json(*snapshot))
                                           : CommandResult<std::string>(snapshot.error()));
    // The streamed outcome is returned as well, so callers can feed its files into the next case.
    EXPECT_EQ(streamed.answer, whole.answer) << what;
    EXPECT_EQ(streamed.entries, whole.entries) << what;
    EXPECT_EQ(streamed.sources, whole.sources) << what;
    return streamed;
  };

  LibraryEntry cloud = golden_entry();
  cloud.id = "cloudqel:root|f1";
  cloud.source_id = "cloudqel:root";
  cloud.source_type = "cloudqel";
  cloud.source_path = "cloud://f1";
  // Large enough to be written with an exponent, which is checked in the answer further down.
  cloud.rating = 1e21;
  cloud.metadata.technical.has_subtitle_hint = true;
  LibraryEntry other = golden_entry();
  other.id = "x|y";
  other.source_type = "other";
  other.source_id = "elsewhere";
  other.rating = std::nan("");
  // The byte 0xFF is not valid UTF-8, and a file containing it raw is refused. The stored text
  // still loads below, so writing must turn such a byte into something valid.
  other.file_name = "bad \xff byte";
  const std::vector<LibraryEntry> entries = {golden_entry(), cloud, other};
  const std::string stored = library_entries_text(entries);
  {
    // What the store writes is copied without a record (the metadata and
    // the rating have codecs of their own), into the compact form.
    JsonReader in(stored);
    // The false selects the compact form; the input is indented, so the copier has to drop the
    // white space and cannot pass the text through unchanged.
    JsonWriter out(false);
    support::RecordCopier<LibraryEntry> copier;
    ASSERT_TRUE(in.begin_array());
    out.begin_array();
    while (in.next_element()) ASSERT_TRUE(copier.copy(in, out)) << in.error();
    out.end_array();
    // Equal text alone would not show how it was made. A count of zero proves that none of these
    // entries was read into a record first, which is the point of the copier.
    EXPECT_EQ(copier.read_whole(), 0u);
    JsonWriter whole(false);
    write_record_list(whole, std::vector<LibraryEntry>{golden_entry(), cloud, other});
    EXPECT_EQ(out.text(), whole.text());
  }
  // Odd but valid forms: an array of values, unknown keys, escapes, no
  // metadata, metadata without mediaRole, numbers that are written anew.
  const std::string odd = R"([
    ["a","a.mkv","\u5f71 \/ a",null,null,null,-0,null,null,7.50,[],null,null,null,
     ["D",null,null],[["A",null,"p"]],"local:/影视/电影","local","/m/a.mkv","m",0,null,null,
     null,{"tags":["t"],"technical":{"hdr":"HDR10"}},"pending",null,-0],
    {"addedAt":2,"id":"b","title":"b","fileName":"b.mkv","genres":[],"cast":[],"x":{"y":[1]},
     "sourceId":"local:/影视/电影","sourceType":"local","sourcePath":"/m/b.mkv",
     "directory":"m","scrapeState":"pending","rating":1E2,"size":12}
  ])";

  // Sources without their summaries, then with them: the first read
  // writes them, the second changes nothing.
  LibrarySource local;
  local.id = "local:/影视/电影";
  local.name = "电影";
  local.source_type = "local";
  local.root = "/影视/电影";
  LibrarySource cloud_source = local;
  cloud_source.id = "cloudqel:root";
  cloud_source.source_type = "cloudqel";
  const std::string bare = library_sources_text({local, cloud_source});
  const Outcome summed = expect_same(stored, bare, "sources without summaries");
  // Makes sure the first read did write something; otherwise the steady case would start from the
  // same bare sources and test nothing new.
  EXPECT_NE(summed.sources, bare);
  const Outcome steady = expect_same(stored, summed.sources, "the steady state");
  // Reading again must not rewrite the summaries with other bytes, or each snapshot would change
  // the file.
  EXPECT_EQ(steady.sources, summed.sources);
  EXPECT_NE(steady.answer.find("\"rating\":1e21"), std::string::npos);
  expect_same(odd, summed.sources, "odd forms");
  // Sources to make again: a local one and a cloud one.
  expect_same(stored, library_sources_text({local}), "a cloud source to restore");
  expect_same(stored, library_sources_text({cloud_source}), "a local source to restore");
  // With no sources file at all, sources have to be rebuilt from the stored entries, and both ways
  // must write the same file.
  expect_same(stored, "(none)", "no sources file");
  // The older layout (migrated), an empty list, damage, no file at all.
  expect_same(R"([{"Title":"Film","SourcePath":"/m/film.mkv","TmdbId":"42"}])", "(none)",
              "the older layout");
  expect_same("[]", summed.sources, "no entries");
  expect_same("(none)", summed.sources, "no entries file");
  // Drops just the final bracket, so the entries before it are intact. The streamed way meets the
  // damage after it has gone through them all, and must still answer with the error alone.
  expect_same(stored.substr(0, stored.size() - 1), summed.sources, "cut short");
  // The inner array is taken as one entry in the array form, but it holds three objects instead of
  // 28 or 30 values.
  expect_same("[" + stored + "]", summed.sources, "nested too far in");
  expect_same(R"([{"id":"a","id":"b"}])", summed.sources, "a key twice");
  expect_same(std::string("[\"\xff\"]"), summed.sources, "not UTF-8");
}

TEST_F(LibraryStoreTest, LegacyRecordsAreMigratedOnce) {
  write_file(entries_file(), R"([{"Title":" Film ","SourcePath":"D:\\Movies\\film.mkv","TmdbId":" 42 ",
    "Unknown":[1]}])");
  // The raw string's double backslashes are JSON escapes, so the path read is D:\Movies\film.mkv.
  // It is split at the last backslash into directory and file name, which works whatever platform
  // the test runs on.
  auto read = load_library_entries();
  ASSERT_TRUE(read) << read.error().code;
  ASSERT_EQ(read->size(), 1u);
  const LibraryEntry& entry = read->front();
  EXPECT_EQ(entry.file_name, "film.mkv");
  EXPECT_EQ(entry.title, "Film");
  EXPECT_EQ(entry.directory, "D:\\Movies");
  EXPECT_EQ(entry.source_id, "local:D:\\Movies");
  EXPECT_EQ(entry.source_type, "local");
  // The id is the source id, a bar and the full path, the same form that the golden entry uses.
  EXPECT_EQ(entry.id, "local:D:\\Movies|D:\\Movies\\film.mkv");
  EXPECT_EQ(entry.source_path, "D:\\Movies\\film.mkv");
  EXPECT_EQ(entry.tmdb_id, 42);
  // Older records have no scrape state. It follows from the TMDB id: 42 was found after trimming
  // the spaces, so the entry counts as matched.
  EXPECT_EQ(entry.scrape_state, "matched");
  EXPECT_TRUE(entry.genres.empty());
  EXPECT_TRUE(entry.cast.empty());
  EXPECT_FALSE(entry.director.has_value());
  EXPECT_EQ(entry.metadata.media_role, "main");
  // The file now holds the current layout, and a source came back for the entry.
  auto again = load_library_entries();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
  // Checks that the file was rewritten, not just that it loads: its bytes are those the store
  // writes for these entries, so the unknown key is gone.
  EXPECT_EQ(read_file(entries_file()), library_entries_text(*read));
  auto sources = load_library_sources();
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ(sources->front().id, "local:D:\\Movies");
  EXPECT_EQ(sources->front().root, "D:\\Movies");
}

TEST_F(LibraryStoreTest, LegacyCloudRecordsGetStableHashedIds) {
  testing::ScopedClock clock(1'700'000'123);
  const std::string legacy =
      R"([{"Title":" Film ","SourcePath":"cloud://123","TmdbId":" 42 ","PickCode":"pc1",
           "Poster":" https://p/x.jpg ","Kind":"电影"},
         {"Title":"Other"}])";
  write_file(entries_file(), legacy);
  auto first = load_library_entries();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  LibraryEntry expected;
  // A literal value, so any change to how the id is computed fails here. Stored ids would
  // otherwise change for libraries that are migrated later.
  expected.id = "legacy:c4d09711f8534b54";
  expected.file_name = "123";
  expected.title = "Film";
  expected.tmdb_id = 42;
  expected.kind = "电影";
  expected.poster_url = "https://p/x.jpg";
  expected.source_id = "cloudqel:legacy";
  expected.source_type = "cloudqel";
  expected.source_path = "cloud://123";
  expected.directory = "cloud:";
  expected.pick_code = "pc1";
  // The one Poster value, trimmed, fills both the poster and the thumbnail.
  expected.thumbnail = "https://p/x.jpg";
  expected.metadata.media_role = "main";
  expected.scrape_state = "matched";
  // The older record carries no time, so the entry takes the clock's.
  expected.added_at = 1'700'000'123;
  EXPECT_EQ((*first)[0], expected);
  // Without a SourcePath: the title is the file name, the id "local:|".
  EXPECT_EQ((*first)[1].file_name, "Other");
  EXPECT_EQ((*first)[1].directory, "");
  EXPECT_EQ((*first)[1].source_id, "local:");
  EXPECT_EQ((*first)[1].id, "local:|");
  // There is no TMDB id, so the entry waits to be scraped.
  EXPECT_EQ((*first)[1].scrape_state, "pending");
  // Read the same legacy file again: the same ids.
  write_file(entries_file(), legacy);
  auto second = load_library_entries();
  ASSERT_TRUE(second);
  // The first load had replaced the older file, which is why it was written again; this compares
  // two separate migrations, not a migration and a plain read.
  EXPECT_EQ((*second)[0].id, (*first)[0].id);
  // The cloud entry brought back a history source; "local:" brings back none.
  auto sources = load_library_sources();
  ASSERT_TRUE(sources);
  // Two migrations have run by now and there is still one source, so the second did not add the
  // history source again.
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ(sources->front().id, "cloudqel:legacy");
  EXPECT_EQ(sources->front().name, "QelLumo历史来源");
  EXPECT_EQ(sources->front().root, "QelLumo历史目录");
}

TEST_F(LibraryStoreTest, LegacyPeopleRatingsAndIds) {
  write_file(entries_file(), R"([
    {"Title":"A","DirectorName":"","Director":"导演·张三","Cast":"A, B,, C ","CastAvatars":"http://a"},
    {"Title":"B","Director":"张三","Rating":"8.5","TmdbId":"+7"},
    {"Title":"C","Director":"导演·","Rating":" 8.5","TmdbId":"7a"},
    {"Title":"D","DirectorName":" 李四 ","DirectorAvatar":"http://d","Rating":true,"Genres":"剧情,喜剧"},
    {"Title":"E","Rating":9}
  ])");
  auto read = load_library_entries();
  ASSERT_TRUE(read) << read.error().code;
  ASSERT_EQ(read->size(), 5u);
  const auto& e = *read;
  // An empty DirectorName falls back to Director, whose leading role and middle dot are cut off:
  // 导演·张三 gives 张三.
  EXPECT_EQ(e[0].director, (LibraryPerson{"张三", "导演", std::nullopt}));
  // The cast is split at commas, trimmed, and the empty piece between the two commas dropped. The
  // single avatar goes to the first person and the others have none.
  EXPECT_EQ(e[0].cast, (std::vector<LibraryPerson>{{"A", "演员", "http://a"},
                                                   {"B", "演员", std::nullopt},
                                                   {"C", "演员", std::nullopt}}));
  EXPECT_EQ(e[1].director->name, "张三");
  EXPECT_EQ(e[1].rating, 8.5);
  // A leading plus sign is accepted in the id, so "+7" gives 7.
  EXPECT_EQ(e[1].tmdb_id, 7);
  // Nothing would remain after the prefix, so the text is kept whole instead of giving a director
  // without a name.
  EXPECT_EQ(e[2].director->name, "导演·");
  // The leading space makes the rating text unreadable, although TMDB ids are trimmed. Unusable
  // values in this row become unset and do not fail the file.
  EXPECT_EQ(e[2].rating, std::nullopt);
  EXPECT_EQ(e[2].tmdb_id, std::nullopt);
  EXPECT_EQ(e[2].scrape_state, "pending");
  // A filled DirectorName is used, trimmed, and takes its picture from DirectorAvatar.
  EXPECT_EQ(e[3].director, (LibraryPerson{"李四", "导演", "http://d"}));
  EXPECT_EQ(e[3].rating, std::nullopt);
  EXPECT_EQ(e[3].genres, (std::vector<std::string>{"剧情", "喜剧"}));
  // Ratings may be JSON numbers as well as text, but the true in the row before gives none.
  EXPECT_EQ(e[4].rating, 9.0);
}

TEST_F(LibraryStoreTest, ADamagedCurrentFileIsNeitherMigratedNorOverwritten) {
  // One entry lacks its id: the file is no legacy file and stays as it is.
  std::string text = read_file_text_of_golden();
  // Removes the whole id line from the golden text, including its comma, so the rest stays valid
  // JSON and the missing member is the sole damage.
  text.replace(text.find("\"id\": \"local:/影视/电影|/影视/电影/流浪地球.2019.mkv\",\n"),
               std::string("\"id\": \"local:/影视/电影|/影视/电影/流浪地球.2019.mkv\",\n").size(), "");
  write_file(entries_file(), text);
  auto read = load_library_entries();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "library_storage_invalid");
  EXPECT_EQ(read_file(entries_file()), text);
  // Nor is an array whose elements hold no legacy key, or some element that is not an object.
  for (const char* other : {R"([{"x":1}])", R"([{"Title":"A"}, 5])", R"([{"Title":"A","scrapeState":"x"}])",
                            R"([{"Title":"A","Title":"B"}])", R"([{"Title":5}])"}) {
    // The remaining cases have a legacy key and still fail: a Title beside the current layout's
    // scrapeState, a Title given twice, and a Title that is a number. Migrating them would
    // overwrite a file that was not understood.
    write_file(entries_file(), other);
    auto failed = load_library_entries();
    ASSERT_FALSE(failed) << other;
    EXPECT_EQ(failed.error().code, "library_storage_invalid") << other;
    EXPECT_EQ(read_file(entries_file()), other);
  }
}

TEST_F(LibraryStoreTest, SourcesFileRules) {
  const char* valid = R"([{"id":"local:/m","name":"m","sourceType":"local","root":"/m","addedAt":1,"x":2}])";
  write_file(sources_file(), valid);
  auto read = load_library_sources();
  ASSERT_TRUE(read);
  // Optional members may be missing as well as null, and the unknown x is ignored.
  EXPECT_EQ(read->front().scan_state, std::nullopt);
  write_file(sources_file(), "\n[]\n");
  EXPECT_TRUE(load_library_sources());
  for (const char* invalid :
       {R"([{"id":"local:/m","name":"m","sourceType":"local","root":"/m"}])",
        R"([{"id":"local:/m","name":"m","sourceType":"local","root":"/m","addedAt":1,"scrapeTotal":-1}])",
        R"([{"id":"local:/m","name":"m","sourceType":"local","root":"/m","addedAt":1,"scrapeTotal":1.5}])",
        R"({"id":"x"})"}) {
    // The texts lack addedAt, have a negative count, have a fractional count, or hold an object in
    // place of the list.
    write_file(sources_file(), invalid);
    auto failed = load_library_sources();
    ASSERT_FALSE(failed) << invalid;
    EXPECT_EQ(failed.error().code, "library_storage_invalid");
    EXPECT_EQ(failed.error().message, "影库数据格式无法识别");
  }
  // The file has to go first, since a folder cannot be made where a file stands. A folder at that
  // path exists but cannot be read as a file, so it gives a read error rather than counting as
  // missing and empty.
  fs::remove(sources_file());
  fs::create_directories(sources_file());
  auto folder = load_library_sources();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "library_storage_read_failed");
}

TEST_F(LibraryStoreTest, GroupOrderFileRules) {
  auto empty = load_library_group_order();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(order_file()));
  ASSERT_TRUE(write_library_group_order({"A", "电影"}));
  // Indented like the other stores, with no line break at the end.
  EXPECT_EQ(read_file(order_file()), "[\n  \"A\",\n  \"电影\"\n]");
  for (const char* invalid : {"[1, 2]", "{}", "[\"a\",]"}) {
    write_file(order_file(), invalid);
    auto failed = load_library_group_order();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "library_storage_invalid") << invalid;
    // Inside a snapshot the failure is silent.
    auto snapshot = load_library_snapshot();
    ASSERT_TRUE(snapshot);
    // The order falls back to empty, so a damaged order file does not keep the library from being
    // shown; loading it directly still reports the error.
    EXPECT_TRUE(snapshot->group_order.empty());
  }
  fs::remove(order_file());
  fs::create_directories(order_file());
  auto folder = load_library_group_order();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "library_storage_read_failed");
}

TEST_F(LibraryStoreTest, FindSourcePositionGivesTheFirst) {
  LibrarySource a = testing::cloud_source("1", "a");
  LibrarySource b = a;
  b.name = "b";
  // Both sources share one id, as b is a copy with another name, so the answer 0 shows that the
  // first match wins.
  EXPECT_EQ(find_source_position({a, b}, a.id), 0u);
  EXPECT_EQ(find_source_position({a, b}, "cloudqel:2"), std::nullopt);
}

TEST_F(LibraryStoreTest, AWriteThatCannotHappenIsReported) {
  // The data folder's place is taken by a file.
  fs::create_directories(f.data().parent_path());
  // A plain file at the folder's path makes creating the folder fail, which has its own message;
  // the later case has the folder but cannot write into it.
  write_file(f.data(), "not a folder");
  auto saved = save_library_entries({});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "library_storage_write_failed");
  EXPECT_EQ(saved.error().message, "影库数据目录创建失败");
  fs::remove(f.data());
  fs::create_directories(f.data());
  ::chmod(f.data().c_str(), 0500);
  // Root may write despite the folder's mode, so the refusal is checked only when access confirms
  // that writing is denied.
  if (::access(f.data().c_str(), W_OK) != 0) {  // not when the tests run as root
    auto refused = save_library_sources({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "影库数据保存失败");
  }
  ::chmod(f.data().c_str(), 0700);
}

}  // namespace
}  // namespace zoz::library
