// A library of real downloads' names, scanned into the real stores and
// scraped against the TMDB double: every episode lands in its series, with
// its season and episode, one series per show, and TMDB is searched by the
// title alone.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/recording_app.h"
#include "doubles/tmdb/tmdb_double.h"
#include "fake_drive.h"
#include "library/library_scan.h"
#include "library/library_scrape.h"
#include "library/library_snapshot.h"
#include "library/library_sources.h"
#include "library/library_store.h"
#include "library/tmdb_settings.h"
#include "library_fixture.h"
#include "tmdb_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using doubles::tmdb::DoubleJson;
using doubles::tmdb::TmdbDouble;
using doubles::tmdb::TmdbTitle;
using support::Json;
using testing::FakeDrive;
using testing::write_file;

// One file's expected outcome after the scrape. A null episode_title is turned into std::nullopt
// where it is compared, so a film must have no episode title at all; an empty string would fail.
struct Expected {
  std::int64_t tmdb_id;
  const char* kind;
  const char* episode_title;  // nullptr: none (a film)
};

// The stores, clock, app recorder and drive are members here, while tmdb and services come from
// the TmdbTestSetup base. The series and film helpers fill the double before a test scrapes.
class ReleaseScanTest : public ::testing::Test, protected testing::TmdbTestSetup {
 protected:
  // Wires env to the fixture's own members by address, so they have to live as long as env is
  // used. Scans read cloud folders through drive.lister() and take their time from the fixed
  // clock.
  void SetUp() override {
    env.running = std::make_shared<RunningScans>();
    env.cloud.lock = &cloud_lock;
    env.cloud.list_folder = drive.lister();
    env.app = &app;
    env.clock = &clock.clock;
    // The settings carry the double's own key. A failure here is fatal in SetUp, so gtest does not
    // go on to run the test body.
    ASSERT_TRUE(save_tmdb_settings(TmdbSettings{tmdb.v3_key(), true, "v3"}));
  }

  // Registers a show together with the episode list of one season. The name is also given as the
  // original name, so a search cannot match through a differing second title.
  void series(std::int64_t id, const std::string& name, const std::string& aired, int season,
              std::map<int, std::string> episodes) {
    tmdb.add_title(TmdbTitle{"tv", id, {{"name", name}, {"original_name", name},
                                        {"first_air_date", aired}}});
    DoubleJson listed = DoubleJson::array();
    for (const auto& [number, title] : episodes) {
      listed.push_back({{"episode_number", number}, {"name", title}});
    }
    tmdb.add_season(id, season, listed);
  }

  void film(std::int64_t id, const std::string& title, const std::string& released) {
    tmdb.add_title(TmdbTitle{"movie", id, {{"title", title}, {"original_title", title},
                                           {"release_date", released}}});
  }

  testing::LibraryFixture f;
  // The fixed time comes back in the second test, which looks for it as the addedAt of a stored
  // entry.
  testing::ScopedClock clock{1'700'000'000};
  testing::RecordingApp app;
  FakeDrive drive;
  support::FifoMutex cloud_lock;
  // Declared last and so destroyed first, before the app, clock, drive and lock it points to.
  LibraryScanEnv env;
};

// Files are written and both sources added, then both are scanned, and the match names are checked
// before any scrape runs. After the scrapes come the entries and, last, the requests the double
// received.
TEST_F(ReleaseScanTest, DownloadsBecomeEpisodesOfTheirSeriesSearchedByTitleAlone) {
  series(8592, "Parks and Recreation", "2009-04-09", 3,
         {{1, "Go Big or Go Home"}, {2, "Flu Season"}, {3, "Time Capsule"}});
  series(1399, "Game of Thrones", "2011-04-17", 6,
         {{5, "The Door"}, {6, "Blood of My Blood"}, {8, "No One"}});
  // The show is registered with a small x while the file names have a capital one. The query keeps
  // the capital of the file name, so the match has to succeed across the difference in case.
  series(46298, "Hunter x Hunter", "2011-10-02", 1, {{136, "Past x And x Future"}, {137, "Hope x And x Despair"}});
  // Episodes 5 and 6 belong to local files. Episode 7 is there for the cloud file alone.
  series(62427, "Zoo", "2015-06-30", 2, {{5, "Flight"}, {6, "Nightfall"}, {7, "Escape"}});
  series(204541, "三体", "2023-01-15", 1, {{3, "第三集"}});
  // The title itself starts with a number that looks like a year. From 2001.A.Space.Odyssey.1968
  // the query must keep 2001 and drop 1968.
  film(62, "2001: A Space Odyssey", "1968-04-02");
  film(9384, "Das Appartement", "1996-11-06");

  const fs::path root = f.media() / "下载";
  // The keys are paths relative to root. They serve twice: to create the files, and to look up the
  // expectation of each scanned entry.
  const std::map<std::string, Expected> files = {
      {"Parks and Recreation/Parks_and_Recreation-s03-e01.mkv", {8592, "电视剧", "Go Big or Go Home"}},
      {"Parks and Recreation/Parks.and.Recreation.3x02.720p.HDTV.mkv", {8592, "电视剧", "Flu Season"}},
      {"Parks and Recreation/Season 3/Parks and Recreation - 03.mkv", {8592, "电视剧", "Time Capsule"}},
      {"Game of Thrones/Game.of.Thrones.S6.Ep5.mkv", {1399, "电视剧", "The Door"}},
      {"Game of Thrones/Game.of.Thrones.S06E06E07.1080p.mkv", {1399, "电视剧", "Blood of My Blood"}},
      {"Game of Thrones/Game of Thrones Season 6 Episode 08.mkv", {1399, "电视剧", "No One"}},
      {"Anime/[HorribleSubs] Hunter X Hunter - 136 [720p].mkv", {46298, "电视剧", "Past x And x Future"}},
      {"Anime/[HorribleSubs] Hunter X Hunter - 137 [720p][ABCD1234].mkv",
       {46298, "电视剧", "Hope x And x Despair"}},
      {"Zoo.S02E05.1080p.WEB-DL-NTb/160725_02.mkv", {62427, "电视剧", "Flight"}},
      {"Zoo/Zoo.S02E06.mkv", {62427, "电视剧", "Nightfall"}},
      {"三体/[字幕组] 三体 第1季 03.mp4", {204541, "电视剧", "第三集"}},
      {"Films/2001.A.Space.Odyssey.1968.1080p.BluRay.mkv", {62, "电影", nullptr}},
      {"Films/Das.Appartement.German.AC3D.DL.720p.mkv", {9384, "电影", nullptr}},
  };
  for (const auto& [path, expected] : files) write_file(root / path, "x");
  auto added = add_local_library_source(root.string());
  ASSERT_TRUE(added) << added.error().message;
  // The source just added is the last of the list, and its id is what the scan and the scrape
  // take.
  const std::string local_id = added->sources.back().id;

  // A cloud folder of the same kind: an obfuscated file in its release folder.
  drive.put("100", {FakeDrive::folder("zoo", "Zoo.S02E07.720p.HDTV")});
  // The name holds neither title nor numbers, so all that can identify this episode is the folder
  // above it.
  drive.put("zoo", {FakeDrive::file("z7", "3f9a2c7b1e8d.mkv", 10)});
  ASSERT_TRUE(add_cloud_library_source("100", "网盘"));

  auto scanned = scan_library_source_worker(env, local_id, false);
  ASSERT_TRUE(scanned) << scanned.error().message;
  auto cloud_scanned = scan_library_source_worker(env, "cloudqel:100", false);
  ASSERT_TRUE(cloud_scanned) << cloud_scanned.error().message;

  // The obfuscated files are matched by their folders' names.
  const std::vector<LibraryEntry> scanned_entries = load_library_entries().value();
  for (const LibraryEntry& entry : scanned_entries) {
    if (entry.file_name == "160725_02.mkv") {
      // The match name is the folder's name with the file's extension put after it:
      // Zoo.S02E05.1080p.WEB-DL-NTb and .mkv.
      EXPECT_EQ(entry.match_name, "Zoo.S02E05.1080p.WEB-DL-NTb.mkv");
    } else if (entry.file_name == "3f9a2c7b1e8d.mkv") {
      EXPECT_EQ(entry.match_name, "Zoo.S02E07.720p.HDTV.mkv");
    } else {
      // A file whose own name can be read gets no match name, even when its folder also names the
      // show.
      EXPECT_EQ(entry.match_name, std::nullopt) << entry.file_name;
    }
  }

  // Never set in this test, so both scrapes run to their end.
  std::atomic<bool> cancel{false};
  // The two sources are scraped in separate runs, which is why Zoo is searched twice and its
  // season is listed twice below.
  ASSERT_TRUE(scrape_library_source(services, cancel, &app, local_id));
  ASSERT_TRUE(scrape_library_source(services, cancel, &app, "cloudqel:100"));

  const std::vector<LibraryEntry> entries = load_library_entries().value();
  // The local files and the one cloud file; an entry missing or made twice would show here.
  ASSERT_EQ(entries.size(), files.size() + 1);
  for (const LibraryEntry& entry : entries) {
    const bool cloud = entry.source_id == "cloudqel:100";
    // The root is made canonical before the relative path is taken, because a symbolic link in it
    // would otherwise give a path that is no key of files. An unknown path makes files.at throw,
    // which fails the test.
    const std::string path =
        cloud ? "" : fs::relative(entry.source_path, fs::canonical(root)).generic_string();
    // The cloud entry has no path below root, so its expectation is given here instead of in the
    // table.
    const Expected expected = cloud ? Expected{62427, "电视剧", "Escape"} : files.at(path);
    EXPECT_EQ(entry.scrape_state, "matched") << path << ": " << entry.scrape_error.value_or("");
    EXPECT_EQ(entry.tmdb_id, expected.tmdb_id) << entry.file_name;
    EXPECT_EQ(entry.kind, expected.kind) << entry.file_name;
    EXPECT_EQ(entry.episode_title, expected.episode_title
                                       ? std::optional<std::string>(expected.episode_title)
                                       : std::nullopt)
        << entry.file_name;
    EXPECT_EQ(entry.metadata.media_role, "main") << entry.file_name;
  }

  // One search per show, by its title alone.
  std::multiset<std::string> queries;
  for (const auto& request : tmdb.requests_to(TmdbDouble::kSearch)) {
    queries.insert(request.param("query"));
  }
  // Thirteen local files make seven searches, one for each title, and the cloud run adds the
  // second Zoo. Das Appartement has no year in its file name, so the query has to end before
  // German without one.
  EXPECT_EQ(queries, (std::multiset<std::string>{"Parks and Recreation", "Game of Thrones",
                                                 "Hunter X Hunter", "Zoo", "三体",
                                                 "2001 A Space Odyssey", "Das Appartement", "Zoo"}));
  // Each season listed once a run: the run of each source.
  EXPECT_EQ(tmdb.count("/3/tv/8592/season/3"), 1u);
  EXPECT_EQ(tmdb.count("/3/tv/1399/season/6"), 1u);
  // One listing for the local run, which covers episodes 5 and 6, and one for the cloud run with
  // episode 7.
  EXPECT_EQ(tmdb.count("/3/tv/62427/season/2"), 2u);
}

// A show folder as downloads and a media manager leave it: each entry is
// given the numbers of its episode, read from its name in its folder or
// from its own NFO, stored with it and sent in the snapshot; a film gets
// none. The scrape asks TMDB for the episode those numbers name.
TEST_F(ReleaseScanTest, EveryEpisodeIsStoredWithItsSeasonAndEpisode) {
  // Zoo is the only title this test registers. The Hunter X Hunter and film entries must hold
  // their numbers, or their lack of them, without a TMDB match.
  series(62427, "Zoo", "2015-06-30", 2, {{5, "Flight"}, {6, "Nightfall"}, {7, "Escape"}});
  const fs::path root = f.media() / "剧集";
  // A season of -1 marks a film, since 0 is a real season here, the one of the specials.
  struct Numbered {
    const char* path;
    int season;  // -1: none
    int episode;
  };
  // Where a name gives only an episode, the season comes from elsewhere: "[Group] Zoo - 06" takes
  // 2 from its folder "Season 2", and "Hunter X Hunter - 136", with no season folder, becomes
  // season 1.
  const Numbered files[] = {
      {"Zoo/Season 1/Zoo.1x09.720p.HDTV.mkv", 1, 9},
      {"Zoo/Season 1/Zoo 1x10.mkv", 1, 10},
      {"Zoo/Season 1/Zoo.S01E11.mkv", 1, 11},
      {"Zoo/Zoo.S02E05.1080p.WEB-DL-NTb/160725_02.mkv", 2, 5},
      {"Zoo/Season 2/[Group] Zoo - 06 [720p].mkv", 2, 6},
      // Its own NFO numbers an episode its name does not.
      {"Zoo/Season 2/Zoo.Escape.mkv", 2, 7},
      // ... and its own NFO's numbers come before its name's.
      {"Zoo/Specials/Zoo.S02E99.mkv", 0, 1},
      {"Anime/[HorribleSubs] Hunter X Hunter - 136 [720p].mkv", 1, 136},
      {"Films/2001.A.Space.Odyssey.1968.1080p.BluRay.mkv", -1, 0},
  };
  for (const Numbered& file : files) write_file(root / file.path, "x");
  // Ties the show folder to its TMDB id.
  write_file(root / "Zoo/tvshow.nfo",
             "<tvshow><title>Zoo</title><year>2015</year>"
             "<uniqueid type=\"tmdb\">62427</uniqueid></tvshow>");
  // The title differs from TMDB's on purpose, so the last check can tell which of the two was
  // stored. The displayseason of -1 must not be taken for the season.
  write_file(root / "Zoo/Season 2/Zoo.Escape.nfo",
             "<episodedetails><title>Die Flucht</title><showtitle>Zoo</showtitle>"
             "<season>2</season><episode>7</episode><displayseason>-1</displayseason>"
             "</episodedetails>");
  write_file(root / "Zoo/Specials/Zoo.S02E99.nfo",
             "<episodedetails><title>Inside the Zoo</title><season>0</season>"
             "<episode>1</episode></episodedetails>");
  auto added = add_local_library_source(root.string());
  ASSERT_TRUE(added) << added.error().message;
  const std::string source_id = added->sources.back().id;
  auto scanned = scan_library_source_worker(env, source_id, false);
  ASSERT_TRUE(scanned) << scanned.error().message;

  // Run after the scan, the rescan and the scrape, with the phase in each message. A fatal
  // assertion leaves only this lambda, so the test goes on after it.
  const auto check = [&](const std::vector<LibraryEntry>& entries, const char* when) {
    ASSERT_EQ(entries.size(), std::size(files)) << when;
    for (const Numbered& file : files) {
      const std::string path = fs::canonical(root / file.path).string();
      // Entries are found by full path, so the check does not depend on the order in which the
      // store holds them.
      const auto at = std::find_if(entries.begin(), entries.end(),
                                   [&](const LibraryEntry& e) { return e.source_path == path; });
      ASSERT_NE(at, entries.end()) << file.path;
      // Both numbers must be absent; a stored 0 would make the film a special.
      if (file.season < 0) {
        EXPECT_EQ(at->season, std::nullopt) << when << ": " << file.path;
        EXPECT_EQ(at->episode, std::nullopt) << when << ": " << file.path;
      } else {
        EXPECT_EQ(at->season, static_cast<std::uint32_t>(file.season)) << when << ": " << file.path;
        EXPECT_EQ(at->episode, static_cast<std::uint32_t>(file.episode))
            << when << ": " << file.path;
      }
    }
  };
  check(load_library_entries().value(), "scanned");

  // Stored with the entry, and sent in the snapshot; a film's entry names
  // no numbers at all.
  const std::string stored = testing::read_file(f.data() / "library.json");
  // Compares the raw text, so key order and indentation count. No comma follows the episode, which
  // makes it the last key of its entry. The numbers are those of 160725_02.mkv.
  EXPECT_NE(stored.find("\"addedAt\": 1700000000,\n    \"season\": 2,\n    \"episode\": 5\n"),
            std::string::npos);
  auto snapshot = load_library_snapshot();
  ASSERT_TRUE(snapshot);
  const Json answer = Json::parse(library_snapshot_json(*snapshot));
  std::map<std::string, std::pair<Json, Json>> sent;
  for (const Json& entry : answer["entries"]) {
    // A missing key is read as JSON null, so an entry sent without numbers cannot equal the pairs
    // expected below.
    sent[entry["fileName"].get<std::string>()] = {entry.value("season", Json()),
                                                  entry.value("episode", Json())};
    // For the film the key itself must be missing, not present with a null value.
    EXPECT_EQ(entry.contains("season"),
              entry["fileName"] != "2001.A.Space.Odyssey.1968.1080p.BluRay.mkv");
  }
  EXPECT_EQ(sent["160725_02.mkv"], std::make_pair(Json(2), Json(5)));
  EXPECT_EQ(sent["Zoo.Escape.mkv"], std::make_pair(Json(2), Json(7)));
  // Season 0 has to be sent as the number 0, not left out as if it were unset.
  EXPECT_EQ(sent["Zoo.S02E99.mkv"], std::make_pair(Json(0), Json(1)));

  // A rescan reads them again; the scrape asks for the episodes they name
  // (the NFO's numbers, not the name's, where the NFO gives them).
  ASSERT_TRUE(scan_library_source_worker(env, source_id, false));
  // The second scan meets entries that are already stored; the count inside check shows that it
  // adds no duplicates.
  check(load_library_entries().value(), "rescanned");
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(scrape_library_source(services, cancel, &app, source_id));
  const std::vector<LibraryEntry> scraped = load_library_entries().value();
  check(scraped, "scraped");
  std::map<std::string, std::optional<std::string>> titles;
  for (const LibraryEntry& entry : scraped) titles[entry.file_name] = entry.episode_title;
  EXPECT_EQ(titles["160725_02.mkv"], "Flight");
  EXPECT_EQ(titles["[Group] Zoo - 06 [720p].mkv"], "Nightfall");
  // TMDB's title of season 2 episode 7 replaces "Die Flucht" from the NFO, while the numbers that
  // led to it came from that NFO.
  EXPECT_EQ(titles["Zoo.Escape.mkv"], "Escape");
  // The special by its NFO's season 0, not the S02E99 of its name.
  EXPECT_EQ(tmdb.count("/3/tv/62427/season/0"), 1u);
}

}  // namespace
}  // namespace zoz::library
