// The video library's rows through the real table and dispatcher, as the
// library page calls them: answers in the records' JSON, the scan's events,
// argument errors and error objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/command_fixture.h"
#include "doubles/tmdb/tmdb_double.h"
#include "image_fixtures.h"
#include "library/tmdb_settings.h"
#include "platform/secret_store.h"
#include "library/library_scan.h"
#include "library/scan_progress.h"
#include "library_fixture.h"
#include "support/json.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using support::Json;
using CommandAnswer = testing::Answer;
using testing::CommandFixture;

// Writes the text as a JSON string, quotes and escapes included, so that paths and ids can be
// joined into a payload as they are.
std::string quoted(const std::string& text) { return support::write_json(Json(text)); }

TEST(LibraryCommands, ALocalSourceAddedScannedBrowsedAndRemovedThroughTheTable) {
  CommandFixture f;
  const fs::path root = f.temp.path() / "影视 库";
  // The root has a space and Chinese characters in its name, so the payload, the id and the stored
  // paths all have to carry them unharmed. Of the three files only the two videos may become
  // entries.
  testing::write_file(root / "Heat.1995.1080p.mkv", "x");
  testing::write_file(root / "Show" / "Show.S01E02.mkv", "y");
  testing::write_file(root / "notes.txt", "z");

  Json added = f.ok("add_local_library_source", R"({"path":)" + quoted(root.string()) + "}");
  ASSERT_EQ(added["sources"].size(), 1u);
  const std::string id = added["sources"][0]["id"];
  // The id is made from the canonical path, not from the text that was sent. Adding a source does
  // not scan it, so there are no entries yet.
  EXPECT_EQ(id, "local:" + fs::canonical(root).string());
  EXPECT_TRUE(added["entries"].empty());
  EXPECT_EQ(added["tmdb"]["configured"], false);
  EXPECT_TRUE(added["groupOrder"].empty());

  CommandAnswer scanned = f.call("scan_library_source", R"({"sourceId":)" + quoted(id) + "}");
  ASSERT_EQ(scanned.kind, CommandAnswer::Kind::resolved) << scanned.text;
  // rfind with position 0 tests only the start of the text. It looks at the raw answer because
  // parsing would hide whitespace.
  EXPECT_EQ(scanned.text.rfind(R"({"sources":[{"id":)", 0), 0u) << "compact, in member order";
  Json snapshot = scanned.json();
  ASSERT_EQ(snapshot["entries"].size(), 2u);
  EXPECT_EQ(snapshot["entries"][0]["fileName"], "Heat.1995.1080p.mkv");
  // The directory is given relative to the source's root.
  EXPECT_EQ(snapshot["entries"][1]["directory"], "Show");
  EXPECT_EQ(snapshot["entries"][0]["metadata"]["technical"]["resolution"], "1080P");
  EXPECT_EQ(snapshot["sources"][0]["scanState"], "ready");
  std::vector<std::string> states;
  // Adding the source must have sent nothing, since each event recorded so far has to be a scan
  // event. The number of running events is left open; only the first and last states are fixed.
  for (const auto& event : f.app().events()) {
    EXPECT_EQ(event.event, kLibraryScanProgressEvent);
    EXPECT_FALSE(event.target) << "every page hears the scan";
    states.push_back(Json::parse(event.payload_json)["state"]);
  }
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "running");
  EXPECT_EQ(states.back(), "completed");

  // Reading the stores again gives the same snapshot as the scan's answer, so what the page was
  // told is what was saved.
  EXPECT_EQ(f.ok("get_library_snapshot"), snapshot);

  Json preview = f.ok("preview_library_file_name", R"({"fileName":"Heat.1995.1080p.mkv"})");
  EXPECT_EQ(preview["matchQuery"], "Heat");
  EXPECT_EQ(preview["year"], "1995");
  EXPECT_EQ(preview["preferredKind"], "电影");
  // A null directory is accepted like one left out.
  EXPECT_EQ(f.ok("preview_library_file_name", R"({"fileName":"a.mkv","directory":null})")["input"],
            "a.mkv");
  EXPECT_EQ(f.error("preview_library_file_name", R"({"fileName":"  "})")["code"],
            "library_parse_name_empty");

  Json refreshed = f.ok("refresh_library_index");
  EXPECT_EQ(refreshed["report"]["checkedEntries"], 2);
  EXPECT_EQ(refreshed["report"]["missingLocalFiles"], 0);
  EXPECT_EQ(refreshed["snapshot"]["entries"].size(), 2u);

  const std::string first = snapshot["entries"][0]["id"];
  CommandAnswer nfo = f.call("export_library_nfo", R"({"entryId":)" + quoted(first) + R"(,"overwrite":false})");
  ASSERT_EQ(nfo.kind, CommandAnswer::Kind::resolved) << nfo.text;
  // The answer is the bare path as a JSON string, not an object.
  EXPECT_EQ(nfo.json(), (fs::canonical(root) / "Heat.1995.1080p.nfo").string());
  // The entry names the NFO written beside its file, as a scan would.
  const Json after_export = f.ok("get_library_snapshot");
  ASSERT_EQ(after_export["entries"].size(), 2u);
  for (const Json& entry : after_export["entries"]) {
    if (entry["id"] == first) {
      EXPECT_EQ(entry["metadata"]["nfoPath"], nfo.json());
    } else {
      EXPECT_EQ(entry["metadata"]["nfoPath"], nullptr);
    }
  }
  // The first export left a file there, so the same call now fails; with overwrite set it succeeds
  // again.
  EXPECT_EQ(f.error("export_library_nfo", R"({"entryId":)" + quoted(first) + R"(,"overwrite":false})")["code"],
            "library_nfo_exists");
  EXPECT_EQ(f.call("export_library_nfo", R"({"entryId":)" + quoted(first) + R"(,"overwrite":true})").kind,
            CommandAnswer::Kind::resolved);

  // Keys are trimmed, empty ones dropped and repeats removed, keeping the first place: " A " and
  // "A" become one A, "" goes, B follows.
  EXPECT_EQ(f.ok("save_library_group_order", R"({"groupKeys":[" A ","A","","B"]})"),
            Json::parse(R"(["A","B"])"));
  EXPECT_EQ(f.ok("get_library_snapshot")["groupOrder"], Json::parse(R"(["A","B"])"));

  Json fewer = f.ok("remove_library_entries", R"({"entryIds":[)" + quoted(first) + "]}");
  EXPECT_EQ(fewer["entries"].size(), 1u);
  // An empty list is an error rather than a removal of nothing.
  EXPECT_EQ(f.error("remove_library_entries", R"({"entryIds":[]})")["code"],
            "library_entries_missing");

  // Removing the source takes its last entry along, and a later scan of that id finds no source.
  Json empty = f.ok("remove_library_source", R"({"sourceId":)" + quoted(id) + "}");
  EXPECT_TRUE(empty["sources"].empty());
  EXPECT_TRUE(empty["entries"].empty());
  EXPECT_EQ(f.error("scan_library_source", R"({"sourceId":)" + quoted(id) + "}")["code"],
            "library_source_missing");
}

TEST(LibraryCommands, TheWholeLibraryScanSendsNoEventsAndStoresEverySource) {
  CommandFixture f;
  const fs::path one = f.temp.path() / "one";
  const fs::path two = f.temp.path() / "two";
  testing::write_file(one / "a.mkv", "a");
  testing::write_file(two / "b.mp4", "b");
  // With no source stored the whole scan fails, using the same code as a scan of an unknown
  // source.
  EXPECT_EQ(f.error("scan_library")["code"], "library_source_missing");
  f.ok("add_local_library_source", R"({"path":)" + quoted(one.string()) + "}");
  f.ok("add_local_library_source", R"({"path":)" + quoted(two.string()) + "}");
  Json snapshot = f.ok("scan_library");
  ASSERT_EQ(snapshot["entries"].size(), 2u);
  EXPECT_EQ(snapshot["entries"][0]["fileName"], "a.mkv");
  EXPECT_EQ(snapshot["entries"][1]["fileName"], "b.mp4");
  // Unlike the scan of a single source, which reports its progress, this one gives only its
  // answer.
  EXPECT_TRUE(f.app().events().empty());
}

TEST(LibraryCommands, ArgumentsAreDecodedStrictlyInTheirOrder) {
  CommandFixture f;
  struct Case {
    const char* command;
    const char* payload;
    // The start of the expected error text. Where it ends in a colon, the decoder's own words that
    // follow are not fixed.
    const char* text;
  } cases[] = {
      {"add_local_library_source", "{}",
       "invalid args `path` for command `add_local_library_source`: command "
       "add_local_library_source missing required key path"},
      {"add_cloud_library_source", R"({"parentId":5,"name":""})",
       "invalid args `parentId` for command `add_cloud_library_source`: "},
      {"add_cloud_library_source", R"({"parentId":null})",
       "invalid args `name` for command `add_cloud_library_source`: "},
      {"remove_library_entries", R"({"entryIds":"a"})",
       "invalid args `entryIds` for command `remove_library_entries`: "},
      {"save_library_group_order", R"({"groupKeys":[1]})",
       "invalid args `groupKeys` for command `save_library_group_order`: "},
      {"export_library_nfo", R"({"entryId":"x","overwrite":"yes"})",
       "invalid args `overwrite` for command `export_library_nfo`: "},
      {"scan_library_source", R"({"sourceId":null})",
       "invalid args `sourceId` for command `scan_library_source`: "},
  };
  // Each case has one bad argument. In the case with parentId null the error names `name`, which
  // shows that null passes for the parent and that decoding went on to the next argument.
  for (const Case& c : cases) {
    CommandAnswer answer = f.call(c.command, c.payload);
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::rejected) << c.command << " " << c.payload;
    EXPECT_EQ(answer.json().get<std::string>().rfind(c.text, 0), 0u) << answer.text;
  }
  // A cloud folder named by nothing is the drive's root.
  Json root = f.ok("add_cloud_library_source", R"({"parentId":null,"name":"  "})");
  EXPECT_EQ(root["sources"][0]["id"], "cloudqel:root");
  // A name of blanks counts as none, so the root folder gets its default name.
  EXPECT_EQ(root["sources"][0]["name"], "QelLumo根目录");
  // Leaving parentId out means the root as well, so this names the source that is already there
  // and the list stays at one.
  EXPECT_EQ(f.ok("add_cloud_library_source", R"({"name":"x"})")["sources"].size(), 1u);
}

TEST(LibraryCommands, ASecondScanOfOneSourceIsBusyWhileTheFirstRuns) {
  CommandFixture f;
  const fs::path root = f.temp.path() / "m";
  testing::write_file(root / "a.mkv", "a");
  Json added = f.ok("add_local_library_source", R"({"path":)" + quoted(root.string()) + "}");
  const std::string id = added["sources"][0]["id"];
  // The running-scan set of the application state is the one the row uses.
  auto held = begin_library_scan(f.state().library_jobs.scans, id);
  // Registering the scan by hand stands in for a running one, so the test needs no second thread
  // and no timing. The variable lives until the test ends, which keeps the source taken during the
  // call.
  ASSERT_TRUE(held);
  Json busy = f.error("scan_library_source", R"({"sourceId":)" + quoted(id) + "}");
  EXPECT_EQ(busy["code"], "library_scan_busy");
  // The same call can succeed once the other scan has ended, hence retryable.
  EXPECT_EQ(busy["retryable"], true);
}

TEST(LibraryCommands, TheMetadataRowsReachTmdbTheStoresAndTheHistory) {
  doubles::tmdb::TmdbDouble tmdb;
  tmdb.start();
  tmdb.add_title({"movie", 949, {{"title", "Heat"}, {"release_date", "1995-12-15"}}});
  // The variables are set before the fixture is built, so that everything in it talks to the local
  // double from its first call.
  for (const auto& [name, value] : tmdb.environment()) ::setenv(name.c_str(), value.c_str(), 1);
  platform::MemorySecretStore secrets;
  // The store is a local object passed by pointer, so it must be unset before this function
  // returns. The cached credential is dropped as well, or a key from an earlier test could answer
  // in its place.
  platform::set_secret_store(&secrets);
  forget_cached_tmdb_credential();
  {
    // The inner scope ends the fixture before the secret store and the environment are put back.
    CommandFixture f;
    EXPECT_EQ(f.error("search_library_match_candidates", R"({"query":"Heat"})")["code"], "tmdb_not_ready");
    // Saving does not check the key: even "x" is taken, and the status says it is not yet
    // verified.
    EXPECT_EQ(f.ok("save_tmdb_api_key", R"({"apiKey":"x"})"),
              Json::parse(R"({"configured":true,"verified":false,"message":"已保存，尚未验证"})"));
    EXPECT_EQ(f.ok("test_tmdb_api_key", R"({"apiKey":)" + quoted(tmdb.v3_key()) + "}")["verified"], true);
    // The double knows the title only as Heat, so the year in the query must not keep it from
    // being found.
    Json candidates = f.ok("search_library_match_candidates", R"({"query":"Heat 1995","kind":null})");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0]["tmdbId"], 949);

    const fs::path root = f.temp.path() / "films";
    testing::write_file(root / "Heat.1995.mkv", "x");
    Json added = f.ok("add_local_library_source", R"({"path":)" + quoted(root.string()) + "}");
    const std::string source = added["sources"][0]["id"];
    Json scanned = f.ok("scan_library_source", R"({"sourceId":)" + quoted(source) + "}");
    const std::string entry = scanned["entries"][0]["id"];
    Json scraped = f.ok("scrape_library_source", R"({"sourceId":)" + quoted(source) + "}");
    EXPECT_EQ(scraped["entries"][0]["tmdbId"], 949);
    std::size_t scrape_events = 0;
    // The recording also holds the scan's events, so they are picked by name; each match adds one.
    // One file to scrape gives three events.
    for (const auto& event : f.app().events()) scrape_events += event.event == "library:scrape-progress";
    EXPECT_EQ(scrape_events, 3u);
    EXPECT_EQ(f.call("cancel_scrape_library").text, "null");
    // Cancelling answers null and only raises a shared flag, here with no scrape running. The next
    // line shows that the raised flag does not make a later scrape fail.
    EXPECT_TRUE(f.state().library_jobs.scrape_cancel->load());
    EXPECT_EQ(f.ok("scrape_library")["entries"][0]["scrapeState"], "matched");

    // The empty strings stand for fields without a value; each member of the update is sent, as
    // the page would. An update without members is rejected below.
    Json edited = f.ok("update_library_metadata",
                       R"({"entryIds":[)" + quoted(entry) + R"(],"update":{"title":"热","originalTitle":"",
                       "year":"1995","kind":"电影","overview":"","director":"","certification":"",
                       "collectionName":"","originalLanguage":"","mediaRole":"main","extraType":"",
                       "lockedFields":["title"]}})");
    EXPECT_EQ(edited["entries"][0]["title"], "热");
    EXPECT_EQ(f.call("update_library_metadata", R"({"entryIds":[],"update":{}})").kind, CommandAnswer::Kind::rejected);

    const fs::path png = f.temp.path() / "p.png";
    // The file holds a real PNG of 2 by 2 pixels, not placeholder text.
    testing::write_bytes(png, testing::solid_png(2, 2, {9, 9, 9, 255}));
    Json art = f.ok("set_library_artwork", R"({"entryIds":[)" + quoted(entry) + R"(],"imagePath":)" +
                                               quoted(png.string()) + "}");
    EXPECT_EQ(art["entries"][0]["metadata"]["artworkSource"], "custom");
    Json cleared = f.ok("clear_library_artwork", R"({"entryIds":[)" + quoted(entry) + R"(],"artworkKind":"poster"})");
    // Clearing leaves no poster at all, and the entry answers null.
    EXPECT_EQ(cleared["entries"][0]["posterUrl"], nullptr);

    Json rematched = f.ok("rematch_library_entry", R"({"entryId":)" + quoted(entry) +
                                                       R"(,"matchName":"Heat","fileName":"Heat","renameOriginal":true})");
    // The wanted name was sent without an extension; the file's own .mkv is kept.
    EXPECT_EQ(rematched["entries"][0]["fileName"], "Heat.mkv");
    Json history = f.ok("list_library_rename_history", R"({"entryIds":null})");
    ASSERT_EQ(history.size(), 1u);
    // The id comes from the history's only record. Undoing the rename brings the original file
    // name back on disk, and a record can be undone just once, so the second call is refused.
    f.ok("rollback_library_rename", R"({"operationId":)" + quoted(history[0]["id"]) + "}");
    EXPECT_TRUE(fs::exists(root / "Heat.1995.mkv"));
    EXPECT_EQ(f.error("rollback_library_rename", R"({"operationId":)" + quoted(history[0]["id"]) + "}")["code"],
              "library_rename_already_reverted");
  }
  // Undoes the process-wide settings, so that later tests in this program see neither the dead
  // store, the cached key nor the double's addresses.
  platform::set_secret_store(nullptr);
  forget_cached_tmdb_credential();
  for (const auto& [name, value] : tmdb.environment()) ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace zoz::library
