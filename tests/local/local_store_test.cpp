/*
 * Checks the two JSON stores behind the local catalog, one for sources and one for media entries,
 * from the ids and type rules their records rest on to reading, writing and failure. Reading is
 * strict about known members but accepts two record forms, and a missing file counts as empty
 * while a damaged one is an error. Writing goes to a temporary sibling that is then renamed over
 * the store, so a failed save leaves the old content. Some tests save through the library and
 * compare bytes; others plant bytes and read them back through the catalog, which also shows that
 * remembered content never hides a change on disk.
 */
#include "local/local_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include <limits>

#include "local/catalog_text.h"

#include "common/command_fixture.h"
#include "common/file_size_limit.h"
#include "image_fixtures.h"
#include "support/json_store.h"

namespace zoz::local {
namespace {
namespace fs = std::filesystem;

class LocalStoreTest : public ::testing::Test {
 protected:
  fs::path sources_file() const { return f.data() / "local-sources.json"; }
  fs::path media_file() const { return f.data() / "local-media.json"; }

  testing::CommandFixture f;
};

// The spacing is part of the fixture: the test of invalid content finds pieces such as "size": 10
// by their exact text. If one is no longer found, find gives npos and std::string's replace or
// insert throws.
const char* const kEntryObject = R"({
    "id": "local-media:0000000000000001",
    "sourceId": "local-source:0000000000000002",
    "fileName": "a.mkv",
    "relativePath": "a.mkv",
    "path": "/m/a.mkv",
    "mediaType": "video",
    "size": 10,
    "modifiedAt": 0,
    "lastSeenAt": 5,
    "isAvailable": false
  })";

TEST(LocalIds, AreSipHashOfThePathText) {
  // Fixed values guard the ids because they are saved in the stores and entries refer to sources
  // by them: another hash would no longer match earlier data. The leading zero here shows that the
  // sixteen hex digits are padded.
  EXPECT_EQ(local_source_id("/media/电影"), "local-source:09a6cf0bce8f82e6");
  EXPECT_EQ(local_media_id("/media/电影/Season 1/第一集.mkv"), "local-media:cc948c7e99d14550");
  EXPECT_EQ(local_path_hash("abc"), 0xef09e0f4895a251dULL);
}

TEST(LocalMediaType, FollowsTheExtensionRule) {
  struct Case {
    const char* path;
    const char* type;
    bool media;
  };
  // The type falls back to "video" for whatever is not known audio, so it says nothing about
  // whether a path is media; the second function decides that. A name that is only a dot and
  // letters, such as .flac, has no extension, and in a.mp3.part only .part counts.
  const Case cases[] = {
      {"/m/song.FLAC", "audio", true},
      {"/m/movie.MKV", "video", true},
      {"/m/.mkv", "video", false},
      {"/m/.flac", "video", false},
      {"/m/name.", "video", false},
      {"/m/noext", "video", false},
      {"/m/a.mp3.part", "video", false},
      {"/m/..", "video", false},
      {"/", "video", false},
      {"/m/x.tar.gz", "video", false},
      {"/m/a.b.opus", "audio", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_media_type(c.path), c.type) << c.path;
    EXPECT_EQ(is_local_media_file(c.path), c.media) << c.path;
  }
}

TEST_F(LocalStoreTest, MissingFilesReadAsAnEmptyCatalogAndNothingIsWritten) {
  auto answer = f.call("get_local_catalog");
  EXPECT_EQ(answer.text, R"({"sources":[],"entries":[]})");
  // Even the data folder must not appear: reading leaves creation to the first save.
  EXPECT_FALSE(fs::exists(f.data()));
}

TEST_F(LocalStoreTest, InvalidContentIsRefusedWholesale) {
  const std::string entry = kEntryObject;
  std::string without_available = entry;
  // The comma before the member is cut with it, so the text stays valid JSON and the missing
  // member is the only reason to refuse it.
  without_available.replace(without_available.find(",\n    \"isAvailable\": false"),
                            std::string(",\n    \"isAvailable\": false").size(), "");
  std::string repeated = entry;
  // The key now occurs twice, first with 11 and then with 10. Many JSON parsers quietly keep one
  // of them; here the repeat is an error.
  repeated.insert(repeated.find("\"size\""), "\"size\": 11,\n    ");
  std::string negative = entry;
  negative.replace(negative.find("\"size\": 10"), 10, "\"size\": -1");
  std::string fraction = entry;
  fraction.replace(fraction.find("\"size\": 10"), 10, "\"size\": 1.5");
  std::string too_big = entry;
  // This is 2^64, one more than the largest unsigned 64-bit value, so it must be refused and not
  // wrapped to 0 or rounded.
  too_big.replace(too_big.find("\"size\": 10"), 10, "\"size\": 18446744073709551616");
  std::string wrong_type = entry;
  wrong_type.replace(wrong_type.find("false"), 5, "\"no\"");

  // One bad record spoils the whole store; no part of it is returned. An empty file is damaged,
  // unlike a missing one, and so is anything after the closing bracket or a byte order mark before
  // the opening one. The array record has nine values, one short of the ten members.
  const std::string cases[] = {
      "",
      "{}",
      "[" + entry + "] []",
      "[" + entry + "],",
      "[" + without_available + "]",
      "[" + repeated + "]",
      "[" + negative + "]",
      "[" + fraction + "]",
      "[" + too_big + "]",
      "[" + wrong_type + "]",
      "[1]",
      R"([["local-media:1","s","a.mkv","a.mkv","/m/a.mkv","video",10,0,5]])",
      "\xEF\xBB\xBF[]",
      "[\"\xFF\"]",
  };
  for (const std::string& content : cases) {
    testing::write_bytes(media_file(), content);
    auto answer = f.call("get_local_catalog");
    EXPECT_EQ(
        answer.text,
        R"({"code":"local_storage_invalid","message":"本地媒体索引无法读取","retryable":false})")
        << content;
  }
}

TEST_F(LocalStoreTest, TheArrayFormAndUnknownKeysRead) {
  // Both record forms may stand in one store. The array form has no keys, so its ten values must
  // follow the member order of the object form, ending with the availability flag.
  testing::write_bytes(media_file(),
                       " \n\t[" + std::string(kEntryObject) +
                           R"(, ["local-media:2","s","b.mp3","b.mp3","/m/b.mp3","audio",3,4,5,true]]
)");
  // The scan error and last scan time are left out and read as no value, whereas a missing
  // isAvailable in an entry is refused. The unknown key holds nested data, so skipping it means
  // passing over a whole value.
  testing::write_bytes(sources_file(), R"([{"id":"s","name":"m","root":"/m","addedAt":1,
    "scanState":"idle","itemCount":0,"extra":{"deep":[1,2,3]}}])");
  auto catalog = local_catalog();
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->entries.size(), 2u);
  EXPECT_FALSE(catalog->entries[0].is_available) << "a stored false stays";
  EXPECT_EQ(catalog->entries[1].file_name, "b.mp3");
  EXPECT_EQ(catalog->entries[1].media_type, "audio");
  ASSERT_EQ(catalog->sources.size(), 1u);
  EXPECT_FALSE(catalog->sources[0].scan_error);
  EXPECT_FALSE(catalog->sources[0].last_scan_at);
}

TEST_F(LocalStoreTest, StoresArePrettyPrintedWithEveryKeyInOrder) {
  // The last member, the root device, is not given here and is expected as null below: members
  // without a value are written out, not dropped.
  LocalSource source{"local-source:1", "电影", "/m", 7, "idle", std::nullopt, std::nullopt, 0};
  ASSERT_TRUE(save_local_sources({source}));
  EXPECT_EQ(testing::read_bytes(sources_file()),
            "[\n"
            "  {\n"
            "    \"id\": \"local-source:1\",\n"
            "    \"name\": \"电影\",\n"
            "    \"root\": \"/m\",\n"
            "    \"addedAt\": 7,\n"
            "    \"scanState\": \"idle\",\n"
            "    \"scanError\": null,\n"
            "    \"lastScanAt\": null,\n"
            "    \"itemCount\": 0,\n"
            "    \"rootDevice\": null\n"
            "  }\n"
            "]");
  // Saving an empty list still writes a file.
  ASSERT_TRUE(save_local_media({}));
  EXPECT_EQ(testing::read_bytes(media_file()), "[]");
  // The answer to a command uses the same members in the same order as the store, but without line
  // breaks or indentation.
  EXPECT_EQ(
      serialize_local_catalog(*local_catalog()),
      R"({"sources":[{"id":"local-source:1","name":"电影","root":"/m","addedAt":7,)"
      R"("scanState":"idle","scanError":null,"lastScanAt":null,"itemCount":0,"rootDevice":null}],)"
      R"("entries":[]})");
}

// The catalogue's own text writers against the generic JSON writer, on
// texts that need every kind of escape and on the extremes of each member.
TEST(LocalCatalogText, IsWhatTheGenericWriterGives) {
  // The zero byte is added as a single char because a string built from a literal ends at the
  // first zero. The last two texts are not valid UTF-8, so both writers must also agree on how
  // they treat broken bytes.
  const std::string hard[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("nul ") + '\0' + " one \x01 unit \x1f space \x20 del \x7f",
      "电影/第一集 🎬.mkv",
      "\xFF\xFE broken \xC3",
      "overlong \xC0\xAF surrogate \xED\xA0\x80 end",
  };
  LocalCatalog catalog;
  std::uint64_t n = 0;
  for (const std::string& text : hard) {
    // Odd and even n take turns: at n = 0 the error is empty and the scan time is 0, at n = 1 the
    // error is set and the time is empty. Each optional member is thus written both ways, and a
    // present 0 is told apart from null.
    catalog.sources.push_back({text, text, text, n, text,
                               n % 2 ? std::optional<std::string>(text) : std::nullopt,
                               n % 2 ? std::nullopt : std::optional<std::uint64_t>(n * 7),
                               std::numeric_limits<std::uint64_t>::max() - n});
    catalog.entries.push_back({text, text, text, text, text, text, n,
                               std::numeric_limits<std::uint64_t>::max(), 0, n % 2 == 0});
    ++n;
  }
  // The ordered JSON type is needed because whole texts are compared. A member added to either
  // record has to go into both writers, in the same place, or this test fails.
  support::OrderedJson sources = support::OrderedJson::array();
  for (const LocalSource& source : catalog.sources) sources.push_back(source);
  support::OrderedJson entries = support::OrderedJson::array();
  for (const LocalMediaEntry& entry : catalog.entries) entries.push_back(entry);
  EXPECT_EQ(local_store_text(catalog.sources), support::write_json_pretty(sources));
  EXPECT_EQ(local_store_text(catalog.entries), support::write_json_pretty(entries));
  EXPECT_EQ(local_catalog_text(catalog.sources, catalog.entries),
            support::write_json(support::OrderedJson(catalog)));
  EXPECT_EQ(local_catalog_text({}, {}), R"({"sources":[],"entries":[]})");
  EXPECT_EQ(local_store_text(std::vector<LocalSource>{}), "[]");
}

// A store read or written before is known by its text; a store changed
// behind the program's back, even to text of the same length, is read anew.
TEST_F(LocalStoreTest, AStoreChangedOnDiskIsReadAgain) {
  LocalMediaEntry entry{"local-media:1", "s", "a.mkv", "a.mkv", "/m/a.mkv", "video", 1, 2, 3, true};
  ASSERT_TRUE(save_local_media({entry}));
  ASSERT_EQ(local_catalog()->entries.at(0).file_name, "a.mkv");
  std::string text = testing::read_bytes(media_file());
  // The search includes the quotes, so it skips the path, where a slash precedes the name, and
  // meets the file name first. Seven characters replace seven, so the size of the file gives no
  // hint of the change.
  text.replace(text.find("\"a.mkv\""), 7, "\"b.mkv\"");
  testing::write_bytes(media_file(), text);
  EXPECT_EQ(local_catalog()->entries.at(0).file_name, "b.mkv");
  // Damaged content must give an error and not the catalog remembered from the read before.
  testing::write_bytes(media_file(), "[1]");
  EXPECT_FALSE(local_catalog());
}

// The hook is a plain function with no object to keep results in, so it leaves them in these two
// variables for the test to read.
std::string seen_sibling;
std::string seen_sibling_bytes;
// Runs between the writing of the sibling and its renaming, the only moment when that name can be
// seen. The bytes are copied at once because the path is gone afterwards.
void remember_sibling(const fs::path& sibling) {
  seen_sibling = sibling.filename().string();
  seen_sibling_bytes = testing::read_bytes(sibling);
}

TEST_F(LocalStoreTest, SavesGoThroughATemporarySiblingAndKeepTheOldFileOnFailure) {
  LocalSource source{"local-source:1", "m", "/m", 7, "idle", std::nullopt, std::nullopt, 0};
  support::set_before_rename_hook(&remember_sibling);
  ASSERT_TRUE(save_local_sources({source}));
  // The hook is set outside the fixture and does not end with the test object, so it is cleared by
  // hand before other saves run.
  support::set_before_rename_hook(nullptr);
  const std::string saved = testing::read_bytes(sources_file());
  // The sibling is this writer's own: the process id and a count.
  EXPECT_TRUE(std::regex_match(
      seen_sibling, std::regex("local-sources\\.json\\." + std::to_string(::getpid()) + "-[0-9]+\\.tmp")))
      << seen_sibling;
  EXPECT_EQ(seen_sibling_bytes, saved) << "the sibling holds exactly the new bytes";
  // One item in the folder means the sibling became the store and no temporary file was left
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.data()), fs::directory_iterator()), 1);

  // A sibling that the disk cannot take: the save fails, the store is intact.
  testing::FileSizeLimit full_disk(4);
  source.name = "changed";
  auto failed = save_local_sources({source});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "local_storage_write_failed");
  EXPECT_EQ(failed.error().message, "本地媒体索引保存失败");
  // A failed write may succeed later, so it is marked retryable; damaged content, which would read
  // the same again, is not.
  EXPECT_TRUE(failed.error().retryable);
  EXPECT_EQ(testing::read_bytes(sources_file()), saved);
}

TEST_F(LocalStoreTest, AnUncreatableDataFolderFailsTheSave) {
  fs::create_directories(f.data().parent_path());
  // A regular file holds the name of the data folder, so the folder cannot be made. The save stops
  // there, with a message of its own, before any sibling is written.
  testing::write_bytes(f.data(), "a file where the folder should be");
  auto failed = save_local_media({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "本地媒体索引目录创建失败");
}

TEST_F(LocalStoreTest, AnUnreadableStoreIsAReadFailure) {
  // Something exists under the name, so this must not pass for a missing store and read as empty.
  // No content was obtained either, so the answer is a read failure that may be retried, not
  // invalid content.
  fs::create_directories(media_file());  // a folder in the store's place
  auto answer = f.call("get_local_catalog");
  EXPECT_EQ(
      answer.text,
      R"({"code":"local_storage_read_failed","message":"本地媒体索引读取失败","retryable":true})");
}

}  // namespace
}  // namespace zoz::local
