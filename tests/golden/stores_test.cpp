// The files the stores write, the answers read back from them, and what the
// records' readers make of stored and sent texts, good and bad.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "app/legacy_migration.h"
#include "app/playback_window_media.h"
#include "cloudqel/credentials.h"
#include "common/command_fixture.h"
#include "golden.h"
#include "local/local_catalog.h"
#include "local/local_scan.h"
#include "support/app_data_dir.h"
#include "support/clock.h"
#include "support/json.h"
#include "support/json_store.h"
#include "support/task_runtime.h"

namespace zoz {
namespace {
namespace fs = std::filesystem;
using golden::expect_golden;
using golden::OutcomeTable;
using golden::read_bytes;
using golden::reader_outcomes;
using golden::write_bytes;

// One program over a data folder of the test's own, reached through the
// real command table.
class StoreGolden : public testing::CommandTest {
 protected:
  // The process clock is shared by the whole test binary, while a test that sets one keeps it on
  // its own stack. Clearing it here means a body that leaves early cannot hand later tests a
  // pointer to a dead clock.
  ~StoreGolden() override { support::set_process_clock(nullptr); }
};

// The id is computed from the root, so two calls with the same root give the same id. The name is
// the last part of the path: "/media/电影" becomes "电影". The fixed added_at keeps the golden bytes
// the same from run to run.
local::LocalSource source(std::string root) {
  local::LocalSource s;
  s.id = local::local_source_id(root);
  s.name = fs::path(root).filename().string();
  // The move has to stay below the two lines above, since both the id and the name are still read
  // from root.
  s.root = std::move(root);
  s.added_at = 1700000000123;
  s.scan_state = "idle";
  return s;
}

// The empty and the filled lists go to the same two files, so the empty ones must be compared
// before the second pair of saves replaces them.
TEST_F(StoreGolden, LocalStoresAndTheirCatalogue) {
  ASSERT_TRUE(local::save_local_sources({}));
  ASSERT_TRUE(local::save_local_media({}));
  expect_golden("local/local-sources-empty.json", read_bytes(data() / "local-sources.json"));
  expect_golden("local/local-media-empty.json", read_bytes(data() / "local-media.json"));

  // This source gets a last scan time and no error text. The failed one below is the other way
  // round, with an error that is set but empty, so the golden shows how the writer treats an unset
  // field beside an empty one.
  local::LocalSource ready = source("/media/电影");
  ready.scan_state = "ready";
  ready.last_scan_at = 1700000300456;
  ready.item_count = 2;
  // The quotes and the backslash in this root have to be escaped in the JSON, both in the root
  // itself and wherever the name taken from it is written.
  local::LocalSource failed = source("/mnt/\"外置\" 盘\\a");
  failed.scan_state = "error";
  failed.scan_error = "";
  // 18446744073709551615 is the top of the unsigned 64-bit range. A writer that passed it through
  // a double would round it to 18446744073709551616, and the golden would differ.
  failed.item_count = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(local::save_local_sources({ready, failed}));
  local::LocalMediaEntry entry;
  entry.id = local::local_media_id("/media/电影/第 #1 集.mkv");
  entry.source_id = ready.id;
  entry.file_name = "第 #1 集.mkv";
  entry.relative_path = "第 #1 集.mkv";
  entry.path = "/media/电影/第 #1 集.mkv";
  entry.media_type = "video";
  // 4294967296 is 2 to the power of 32, the first size that does not fit in 32 unsigned bits; cut
  // to 32 bits it would be stored as 0.
  entry.size = 4294967296;
  entry.modified_at = 1699999999000;
  entry.last_seen_at = 1700000300456;
  // The copy keeps the source id and both times of the first entry, so the two records differ just
  // in the fields assigned below. Both belong to the ready source; the failed one has no entries.
  local::LocalMediaEntry gone = entry;
  gone.id = local::local_media_id("/media/电影/歌.flac");
  gone.file_name = "歌.flac";
  gone.relative_path = "歌.flac";
  gone.path = "/media/电影/歌.flac";
  gone.media_type = "audio";
  gone.size = 0;
  // The first entry never sets this flag, so the golden also pins its default value.
  gone.is_available = false;
  ASSERT_TRUE(local::save_local_media({entry, gone}));
  expect_golden("local/local-sources.json", read_bytes(data() / "local-sources.json"));
  expect_golden("local/local-media.json", read_bytes(data() / "local-media.json"));
  // The catalogue is asked for through the command table after both saves, so the answer is built
  // from the same records whose files were compared above.
  expect_golden("local/catalog-answer.json", call("get_local_catalog", "{}").text);
}

// The stored text of one source, with `members` after its required ones.
std::string stored_source(std::string_view members) {
  // The inserted text must bring its own trailing comma, because itemCount follows it directly.
  // Passing "lastScanAt":9, gives a valid record, and an empty text leaves the required members
  // alone. A member named here a second time, such as name, makes a repeated key.
  return R"([{"id":"local-source:1","name":"n","root":"/r","addedAt":5,"scanState":"idle",)" +
         std::string(members) + R"("itemCount":0}])";
}

// Each case is a whole file body, put in place of the real store and read by the real loader. The
// cases differ from a plain record in one respect at a time, so a changed golden row points at one
// rule.
TEST_F(StoreGolden, LocalStoreReaderOutcomes) {
  // A complete object without the surrounding brackets, so it can be placed in a list once or
  // twice. Used twice, it gives a list with the same id in both entries.
  const char* const kEntry =
      R"({"id":"local-media:1","sourceId":"local-source:1","fileName":"a.mkv",)"
      R"("relativePath":"a.mkv","path":"/m/a.mkv","mediaType":"video","size":10,)"
      R"("modifiedAt":0,"lastSeenAt":5,"isAvailable":false})";
  // The label names the row in the golden, which keeps a row recognisable where the body is empty
  // or holds bytes that are not valid UTF-8.
  struct Case {
    const char* label;
    std::string sources;
  };
  // The number cases sit at the edges of an unsigned 64-bit field: 18446744073709551615 is the
  // largest that fits and ...616 is one more. The spellings -0, 1.0 and 1e3 are whole in value but
  // not plain digits. The positional records hold seven, eight, nine and ten values, to show which
  // lengths the reader takes.
  const Case cases[] = {
      {"plain", stored_source("")},
      {"optionals null", stored_source(R"("scanError":null,"lastScanAt":null,)")},
      {"optionals set", stored_source(R"("scanError":"坏了","lastScanAt":9,)")},
      {"unknown member", stored_source(R"("extra":{"x":[1,2]},)")},
      {"duplicate in unknown member", stored_source(R"("extra":{"x":1,"x":2},)")},
      {"repeated key", stored_source(R"("name":"again",)")},
      {"negative", stored_source(R"("lastScanAt":-1,)")},
      {"negative zero", stored_source(R"("lastScanAt":-0,)")},
      {"fraction", stored_source(R"("lastScanAt":1.5,)")},
      {"integral fraction", stored_source(R"("lastScanAt":1.0,)")},
      {"exponent", stored_source(R"("lastScanAt":1e3,)")},
      {"beyond 64 bits", stored_source(R"("lastScanAt":18446744073709551616,)")},
      {"largest", stored_source(R"("lastScanAt":18446744073709551615,)")},
      {"number as text", stored_source(R"("lastScanAt":"9",)")},
      {"wrong type for optional", stored_source(R"("scanError":5,)")},
      {"missing required",
       R"([{"id":"local-source:1","name":"n","root":"/r","addedAt":5,"itemCount":0}])"},
      {"array form", R"([["local-source:1","n","/r",5,"idle",null,7,3]])"},
      {"short array form", R"([["local-source:1","n","/r",5,"idle",null,7]])"},
      {"array form with the root's device", R"([["local-source:1","n","/r",5,"idle",null,7,3,4]])"},
      {"long array form", R"([["local-source:1","n","/r",5,"idle",null,7,3,4,5]])"},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"blanks around", " \t\r\n[]\n "},
      {"trailing text", "[] x"},
      {"object at top", R"({"sources":[]})"},
      {"empty file", ""},
      {"null element", "[null]"},
      {"escaped texts", stored_source(R"("scanError":"\u4e2d\ud83d\ude00\n\"",)")},
      {"lone surrogate", stored_source(R"("scanError":"\ud800",)")},
      {"bad UTF-8", stored_source("\"scanError\":\"\xFF\",")},
  };
  expect_golden(
      "local/local-sources-reader.txt", reader_outcomes(data() / "local-sources.json", cases, [] {
        // An accepted text is shown as the records written out again, so defaults filled in and
        // members dropped become visible. A refused one leaves just its error code, so two
        // refusals with the same code look alike here.
        auto loaded = local::load_local_sources();
        return loaded ? support::write_json(support::OrderedJson(*loaded)) : loaded.error().code;
      }));

  // The positional records have ten values. Two of them change a single place, the flag as 1
  // instead of true and the size as null; the last case is an object with isAvailable left out.
  const Case entry_cases[] = {
      {"plain", std::string("[") + kEntry + "]"},
      {"array form", R"([["local-media:1","local-source:1","a","a","/a","audio",1,2,3,true]])"},
      {"available as number",
       R"([["local-media:1","local-source:1","a","a","/a","audio",1,2,3,1]])"},
      {"null size", R"([["local-media:1","local-source:1","a","a","/a","audio",null,2,3,true]])"},
      {"two entries", std::string("[") + kEntry + "," + kEntry + "]"},
      {"missing available",
       R"([{"id":"1","sourceId":"s","fileName":"a","relativePath":"a","path":"/a",)"
       R"("mediaType":"audio","size":1,"modifiedAt":2,"lastSeenAt":3}])"},
  };
  expect_golden(
      "local/local-media-reader.txt", reader_outcomes(data() / "local-media.json", entry_cases, [] {
        // The loader takes no path. It finds the case through the data folder, so the file name
        // passed above must be the one this loader reads.
        auto loaded = local::load_local_media();
        return loaded ? support::write_json(support::OrderedJson(*loaded)) : loaded.error().code;
      }));
}

// The three calls cover a path without an error, an error without a path, and neither. The last
// also has an empty source id and the largest 64-bit count.
TEST_F(StoreGolden, LocalScanProgressPayload) {
  local::emit_local_scan_progress(app(), "local-source:1", "running", 12,
                                  std::string("/m/第一集.mkv"), std::nullopt);
  local::emit_local_scan_progress(app(), "local-source:1", "error", 0, std::nullopt,
                                  std::string("本地目录不存在"));
  local::emit_local_scan_progress(app(), "", "done", std::numeric_limits<std::uint64_t>::max(),
                                  std::nullopt, std::nullopt);
  // One line for each event, its name before its payload, in the order the test app holds them. A
  // renamed event, an extra one or a changed order therefore shows up as well as a changed
  // payload.
  std::string payloads;
  for (const auto& event : app().events())
    payloads += event.event + " " + event.payload_json + "\n";
  expect_golden("local/scan-progress-events.txt", payloads);
}

// Both saves write the same cache file, so the first golden has to be taken before the default
// profile replaces it. The reader cases then overwrite that file in turn.
TEST_F(StoreGolden, ProfileCacheFileAndReader) {
  using cloudqel::UserProfile;
  // One avatar link is unset between two that are set, so the file shows how a gap is written. The
  // name ends in a backslash, which must be escaped or it would swallow the closing quote.
  ASSERT_TRUE(cloudqel::save_profile_cache(
      data(), UserProfile{"123", "名字 \"A\"\\", "https://s", std::nullopt, "https://l?a=1&b=2"}));
  expect_golden("cloudqel/profile-cache.json", read_bytes(cloudqel::profile_cache_path(data())));
  ASSERT_TRUE(cloudqel::save_profile_cache(data(), UserProfile{}));
  expect_golden("cloudqel/profile-cache-empty.json",
                read_bytes(cloudqel::profile_cache_path(data())));

  // The positional form appears with five, four and six values. Among the objects, userId is given
  // twice in one and an unknown member repeats a key inside itself in another, which shows whether
  // the reader treats the two differently.
  const char* const cases[] = {
      R"({"userId":"1","userName":"n"})",
      R"({"userId":"1","userName":"n","avatarSmallUrl":null,"avatarMediumUrl":"m","avatarLargeUrl":"l"})",
      R"({"avatarLargeUrl":"l","userName":"n","userId":"1","extra":{"a":1,"a":2}})",
      R"({"userId":"1","userName":"n","userId":"2"})",
      R"({"userId":"1"})",
      R"({"userId":1,"userName":"n"})",
      R"({"userId":"1","userName":null})",
      R"({"userId":"1","userName":"n","avatarSmallUrl":5})",
      R"(["1","n",null,"https://m",null])",
      R"(["1","n",null,"https://m"])",
      R"(["1","n",null,"https://m",null,null])",
      R"([1,"n",null,null,null])",
      "\xEF\xBB\xBF{\"userId\":\"1\",\"userName\":\"n\"}",
      R"({"userId":"1","userName":"n"} x)",
      R"("text")",
      "",
  };
  OutcomeTable outcomes;
  // The text serves as its own label. Refusals are recorded as "none" whatever the cause, so this
  // golden tells which texts are refused but not why.
  for (const char* text : cases) {
    write_bytes(cloudqel::profile_cache_path(data()), text);
    auto profile = cloudqel::load_profile_cache(data());
    outcomes.add(text, profile ? support::write_json(support::OrderedJson(*profile)) : "none");
  }
  expect_golden("cloudqel/profile-cache-reader.txt", outcomes.text());
}

// No fixture is needed: the serializer and the parser work on text alone, without a data folder or
// the command table.
TEST(TokenGolden, StoredTextAndReader) {
  using cloudqel::TokenState;
  // The quote, the backslash and the line break must be escaped in JSON, while the slash and the
  // accented letter may stand as they are. The golden pins which spelling is written.
  expect_golden("cloudqel/token-state.json",
                cloudqel::serialize_token_state(
                    TokenState{"a\"b\\c/é", "r\n", std::numeric_limits<std::uint64_t>::max()}));
  expect_golden("cloudqel/token-state-empty.json", cloudqel::serialize_token_state({}));
  const char* const cases[] = {
      R"({"access_token":"a","refresh_token":"r","expires_at":5})",
      R"({"expires_at":5,"refresh_token":"r","access_token":"a","extra":[1]})",
      R"({"access_token":"a","refresh_token":"r","expires_at":5,"x":{"k":1,"k":2}})",
      R"(  ["a","r",5]  )",
      R"(["a","r",5,6])",
      R"({"access_token":"a","refresh_token":"r","expires_at":-0})",
      R"({"access_token":"a","refresh_token":"r","expires_at":0})",
      R"({"access_token":"a","refresh_token":"r","expires_at":1.0})",
      R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551615})",
      R"({"access_token":"a","refresh_token":"r","expires_at":null})",
      R"({"access_token":null,"refresh_token":"r","expires_at":1})",
      R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":5})",
      "\xEF\xBB\xBF[\"a\",\"r\",5]",
      R"({})",
  };
  OutcomeTable outcomes;
  // Accepted text goes through the parser and back through the serializer. If the list ["a","r",5]
  // is accepted, its row therefore shows the serializer's own form, not the text that came in.
  for (const char* text : cases) {
    auto token = cloudqel::parse_token_state(text);
    outcomes.add(text, token ? cloudqel::serialize_token_state(*token) : "none");
  }
  expect_golden("cloudqel/token-state-reader.txt", outcomes.text());
}

TEST_F(StoreGolden, ClientStateFiles) {
  // The value mixes things a rewrite could change: z ahead of a, 1.0e3 and 1e-7, a negative zero,
  // both ends of the 64-bit ranges and an escaped slash. The raw literal leaves the backslashes
  // for the JSON parser to read.
  const std::string history =
      R"({"name":"recent-history.json","value":[{"title":"第一集","kind":"视频","path":"/m/a.mkv",)"
      R"("position":61.5,"duration":1.0e3,"updatedAt":1700000000123,"z":null,"a":{"y":-0,"x":0.1},)"
      R"("big":18446744073709551615,"neg":-9223372036854775808,"e":1e-7,"s":"\u0000\u001f\"\\\/é"}]})";
  // A successful write answers with JSON null. Asserting it first stops the test before it
  // compares a file that was not written.
  ASSERT_EQ(call("write_client_state", history).text, "null");
  expect_golden("app/recent-history-written.json",
                read_bytes(data() / "state" / "recent-history.json"));
  // The same history is pinned twice, as bytes on disk and as the read command's answer, so a
  // change on the reading side alone can be told apart.
  expect_golden("app/recent-history-read.json",
                call("read_client_state", R"({"name":"recent-history.json"})").text);
  ASSERT_EQ(
      call("write_client_state", R"({"name":"search-history.json","value":["电影","a b",""," "]})")
          .text,
      "null");
  expect_golden("app/search-history.json", read_bytes(data() / "state" / "search-history.json"));
  // The same name now gets an object where it had a list. The command still has to answer null,
  // and the golden pins what the file holds afterwards.
  ASSERT_EQ(call("write_client_state", R"({"name":"search-history.json","value":{}})").text,
            "null");
  expect_golden("app/search-history-object.json",
                read_bytes(data() / "state" / "search-history.json"));
}

// The upserts build on one another through the stored file, so their order is part of the test.
// The first and third share a title and a path, apart from blanks around the first path, but the
// third has a placeholder poster and position 0; the golden shows what is merged and which values
// survive. The fourth has neither a path nor a pick code, and its updatedAt is 1.5.
TEST_F(StoreGolden, RecentHistoryUpserts) {
  const char* const entries[] = {
      R"({"entry":{"title":"第一集","kind":"视频","source":"local","path":" /m/a.mkv ",)"
      R"("poster":"/p/a.jpg","posterOrigin":"local","position":61.5,"duration":1440,)"
      R"("updatedAt":1700000000000}})",
      R"({"entry":{"title":"歌","kind":"音乐","source":"cloud","cloudPickCode":"pc1",)"
      R"("poster":"icon-music.svg","position":0,"updatedAt":1700000000500}})",
      R"({"entry":{"title":"第一集","kind":"视频","source":"local","path":"/m/a.mkv",)"
      R"("poster":"icon-file-play.svg","posterOrigin":"placeholder","position":0,)"
      R"("updatedAt":1700000001000}})",
      R"({"entry":{"title":"直播","kind":"视频","source":"web","updatedAt":1.5}})",
  };
  for (const char* entry : entries) ASSERT_EQ(call("upsert_recent_history", entry).text, "null");
  expect_golden("app/recent-history-upserted.json",
                read_bytes(data() / "state" / "recent-history.json"));
}

TEST_F(StoreGolden, MigrationReportAndRewrittenStores) {
  // A fixed wall time makes any time in the status answer the same on each run.
  support::VirtualClock clock{true, support::Clock::WallTime(std::chrono::seconds(1'750'000'000))};
  support::set_process_clock(&clock);
  expect_golden("app/migration-status.json", call("get_migration_status", "{}").text);
  // The clock is removed as soon as the status is taken, so the migration below does not run on it
  // and no pointer to the local object outlives this body.
  support::set_process_clock(nullptr);

  const fs::path legacy = roaming() / "Qel Player";
  const fs::path current = data();
  write_bytes(current / "library.json", R"([{"Poster":")" + legacy.string() +
                                            R"(/posters/a.jpg","title":"片",)"
                                            R"("url":"file://)" +
                                            legacy.string() +
                                            R"(/x.mkv","n":1.50,"other":"/elsewhere"}])");
  app::MigrationReport report;
  ASSERT_TRUE(app::migrate_legacy_json_files(current, legacy, current, report));
  std::string rewritten = read_bytes(current / "library.json");
  // The folder of the test changes from run to run.
  for (std::size_t at; (at = rewritten.find(current.string())) != std::string::npos;) {
    // Each pass removes one occurrence, and "<data>" does not contain the folder's path, so
    // searching again from the start comes to an end.
    rewritten.replace(at, current.string().size(), "<data>");
  }
  expect_golden("app/legacy-rewritten-store.json", rewritten);
}

TEST(WindowMediaGolden, ReaderOutcomes) {
  // The five members come without braces so that a case can add more after them. Adding a second
  // title makes a repeated key.
  const std::string base = R"("title":"a","src":"b","kind":"视频","poster":"","source":"")";
  // Depth 0 is a single plain object, and each further step makes the text so far the sole
  // playlist item of a new one. The cases use 8 and 9, so the golden records whether one more
  // level changes the answer.
  auto nested = [&](int depth) {
    std::string text = "{" + base + "}";
    for (int i = 0; i < depth; ++i) text = "{" + base + R"(,"playlist":[)" + text + "]}";
    return text;
  };
  const std::string cases[] = {
      "{" + base + "}",
      "{" + base + R"(,"position":"12"})",
      "{" + base + R"(,"position":12})",
      "{" + base + R"(,"position":null})",
      "{" + base + R"(,"position":-1.5e-300})",
      "{" + base + R"(,"path":5})",
      "{" + base + R"(,"path":null})",
      "{" + base + R"(,"path":""})",
      "{" + base + R"(,"playlist":null})",
      "{" + base + R"(,"playlist":[]})",
      "{" + base + R"(,"playlist":[{"title":"x"}]})",
      "{" + base + R"(,"playlist":[5]})",
      "{" + base + R"(,"extra":{"x":1}})",
      "{" + base + R"(,"title":"again"})",
      R"({"title":"a"})",
      R"({"src":5})",
      R"({"zzz":1,"kind":null})",
      R"({"poster":"","source":""})",
      "{}",
      R"(["a","b","视频","","","/p",1,null,null])",
      R"(["a","b","视频","","","/p",1,null])",
      R"(["a","b","视频","","","/p",1,null,null,null,null,null,null,null,null,null,null,[],1])",
      R"(["a","b","视频","","","/p",1,null,null,"9","k","t","m","ar","al","ly","src",[]])",
      R"(["a","b","视频","","",5,1,null,null])",
      R"([])",
      R"("text")",
      "null",
      "12",
      nested(8),
      nested(9),
      "{" + base + R"(,"playlist":[)" +
          R"(["a","b","视频","","",null,null,null,null,null,null,null,null,null,null,null,null,[5]]]})",
  };
  OutcomeTable outcomes;
  for (const std::string& text : cases) {
    // The text must first be well-formed JSON, so the refusals in the golden come from the decoder
    // below and not from the parser.
    auto value = support::parse_json(text);
    ASSERT_TRUE(value) << text;
    // A new record for each case, so no member decoded from one text can remain in the next row.
    app::PlaybackWindowMedia media;
    using support::decode_json_value;
    // The call is unqualified on purpose of lookup: the using line brings in the support
    // overloads, and argument-dependent lookup adds those declared beside the record's type. An
    // empty result means success; otherwise it holds the error text.
    auto error = decode_json_value(*value, media);
    // Long texts are labelled by their size in bytes. The base is 61 bytes in UTF-8, so depth 0 is
    // 63 and each level adds 77: depth 8 gives "nested 679" and depth 9 "nested 756".
    outcomes.add(text.size() > 300 ? "nested " + std::to_string(text.size()) : text,
                 error ? *error : support::write_json(support::OrderedJson(media)));
  }
  expect_golden("app/window-media-reader.txt", outcomes.text());
}

}  // namespace
}  // namespace zoz
