/*
 * Checks that refreshing the library index brings stored entries in line with the files and names
 * around them, and that reading a file name alone yields the same kind of facts. The refresh tests
 * scan a real folder into the stores, change the stored entries or the files behind the scan's
 * back, then refresh and compare the report's counters with the returned snapshot. Order matters:
 * what exists before the scan is already stored, and only what changes afterwards is left for the
 * refresh to find. Several tests refresh twice, since a second run over unchanged files must count
 * nothing new.
 */
#include "library/index_refresh.h"

#include <gtest/gtest.h>

#include <map>

#include "library/file_name_preview.h"
#include "library/library_scan.h"
#include "library/library_sources.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class IndexRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist first, because fs::canonical throws on a missing path. Entries hold
    // canonical paths, so expectations are built from real, while files are written through
    // root().
    fs::create_directories(root());
    real = fs::canonical(root());
  }

  fs::path root() const { return f.media() / "Films"; }

  // Scans the folder as it stands.
  std::vector<LibraryEntry> scan() {
    auto snapshot = add_local_library_source(root().string());
    EXPECT_TRUE(snapshot);
    // No app is set, so the scan runs without anyone to hear its events; the running set is still
    // supplied. The source id is "local:" followed by the canonical path.
    LibraryScanEnv env;
    env.running = std::make_shared<RunningScans>();
    auto scanned = scan_library_source_worker(env, "local:" + real.string(), false);
    EXPECT_TRUE(scanned) << scanned.error().message;
    return scanned ? scanned->entries : std::vector<LibraryEntry>{};
  }

  LibraryIndexRefresh refresh() {
    auto refreshed = refresh_library_index();
    // An ASSERT cannot be used in a function that returns a value, so a failed refresh is recorded
    // here and an empty result lets the test go on without dereferencing an error.
    EXPECT_TRUE(refreshed) << refreshed.error().code;
    return refreshed ? std::move(*refreshed) : LibraryIndexRefresh{};
  }

  // Applies the change to each stored entry and saves them all, without touching the video files.
  // A failed ASSERT leaves only this method, not the calling test.
  void edit(const std::function<void(LibraryEntry&)>& change) {
    auto entries = load_library_entries();
    ASSERT_TRUE(entries);
    for (LibraryEntry& entry : *entries) change(entry);
    ASSERT_TRUE(save_library_entries(*entries));
  }

  testing::LibraryFixture f;
  fs::path real;
};

TEST_F(IndexRefreshTest, AnEmptyCatalogueReportsZerosAndRewritesTheStores) {
  const LibraryIndexRefresh result = refresh();
  EXPECT_EQ(result.report, LibraryIndexReport{});
  EXPECT_EQ(read_file(f.data() / "library.json"), "[]");
  EXPECT_EQ(read_file(f.data() / "library-sources.json"), "[]");
  // The whole text is compared, so member names, their order and the absence of whitespace are all
  // fixed here.
  EXPECT_EQ(library_index_refresh_json(result),
            R"({"snapshot":{"sources":[],"entries":[],"tmdb":{"configured":false,"verified":false,)"
            R"("message":"未配置"},"groupOrder":[]},"report":{"checkedEntries":0,"matchedEntries":0,)"
            R"("missingLocalFiles":0,"missingArtwork":0,"restoredSidecars":0,"migratedEntries":0,)"
            R"("technicalUpdated":0,"extrasClassified":0}})");
}

TEST_F(IndexRefreshTest, AMissingFileIsCountedAndItsEntryKept) {
  write_file(root() / "Gone.mkv", "g");
  write_file(root() / "Gone.srt", "s");
  write_file(root() / "Gone.jpg", "p");
  scan();
  // A matched entry whose poster is gone would otherwise count as missing artwork, which makes the
  // zero below meaningful.
  edit([](LibraryEntry& entry) { entry.scrape_state = "matched"; });
  fs::remove(root() / "Gone.mkv");
  fs::remove(root() / "Gone.jpg");
  const LibraryIndexRefresh result = refresh();
  EXPECT_EQ(result.report.checked_entries, 1u);
  EXPECT_EQ(result.report.missing_local_files, 1u);
  EXPECT_EQ(result.report.missing_artwork, 0u);  // not counted for a missing file
  EXPECT_EQ(result.report.matched_entries, 1u);
  ASSERT_EQ(result.snapshot.entries.size(), 1u);
  const LibraryEntry& entry = result.snapshot.entries[0];
  // With the video gone its sidecars are not looked up again: the poster path stays as stored
  // although Gone.jpg was removed too.
  EXPECT_EQ(entry.metadata.sidecar_subtitles, std::vector<std::string>{(real / "Gone.srt").string()});
  EXPECT_EQ(entry.poster_url, (real / "Gone.jpg").string());
  // A folder or a link in its place is missing too.
  fs::create_symlink(root() / "Gone.srt", root() / "Gone.mkv");
  // The link points at Gone.srt, which still exists, so a check that followed links would report 0
  // here.
  EXPECT_EQ(refresh().report.missing_local_files, 1u);
}

TEST_F(IndexRefreshTest, LockedTechnicalFactsAndRolesAreKept) {
  write_file(root() / "Film.mkv", "f");
  write_file(root() / "Other.mkv", "o");
  scan();
  // Both entries get the same values, none of which their names support; only Film.mkv locks them.
  // Any difference after the refresh therefore comes from the locks.
  edit([](LibraryEntry& entry) {
    entry.metadata.technical.resolution = "8K";
    entry.metadata.media_role = "extra";
    entry.metadata.extra_type = "自定义";
    if (entry.file_name == "Film.mkv") entry.metadata.locked_fields = {"technical", "mediaRole"};
  });
  const LibraryIndexRefresh result = refresh();
  // Both counts of 1 stand for Other.mkv: its 8K is cleared and its role goes from extra back to
  // main. Becoming main is a migration but no new extra, so extras_classified stays 0.
  EXPECT_EQ(result.report.technical_updated, 1u);
  EXPECT_EQ(result.report.migrated_entries, 1u);
  EXPECT_EQ(result.report.extras_classified, 0u);
  const LibraryEntry& film = result.snapshot.entries[0];
  EXPECT_EQ(film.metadata.technical.resolution, "8K");
  EXPECT_EQ(film.metadata.media_role, "extra");
  EXPECT_EQ(film.metadata.extra_type, "自定义");
  const LibraryEntry& other = result.snapshot.entries[1];
  EXPECT_EQ(other.metadata.technical.resolution, std::nullopt);
  EXPECT_EQ(other.metadata.media_role, "main");
  EXPECT_EQ(other.metadata.extra_type, std::nullopt);
}

TEST_F(IndexRefreshTest, ARenameToATrailerMakesAnExtraOnce) {
  write_file(root() / "X.mkv", "x");
  scan();
  // Only the stored name changes; the file on disk is still X.mkv, so the new role can come from
  // nothing but the entry's file name.
  edit([](LibraryEntry& entry) { entry.file_name = "X.Trailer.mkv"; });
  const LibraryIndexRefresh first = refresh();
  // One change of role raises two counters: the entry was migrated, and it became an extra.
  EXPECT_EQ(first.report.extras_classified, 1u);
  EXPECT_EQ(first.report.migrated_entries, 1u);
  EXPECT_EQ(first.snapshot.entries[0].metadata.media_role, "extra");
  EXPECT_EQ(first.snapshot.entries[0].metadata.extra_type, "预告片");
  // This run starts from what the first one stored, so a nonzero counter would mean that a result
  // was not saved or is worked out differently each time.
  const LibraryIndexRefresh second = refresh();
  EXPECT_EQ(second.report.extras_classified, 0u);
  EXPECT_EQ(second.report.migrated_entries, 0u);
  EXPECT_EQ(second.report.restored_sidecars, 0u);
  EXPECT_EQ(second.report.technical_updated, 0u);
}

TEST_F(IndexRefreshTest, ARestoredSidecarPosterLocksThePoster) {
  write_file(root() / "Film.mkv", "f");
  // The cached poster lies outside the scanned folder, so it cannot be taken for a sidecar of the
  // video.
  const fs::path cached = f.temp.path() / "cache" / "poster.jpg";
  write_file(cached, "c");
  scan();
  edit([&](LibraryEntry& entry) {
    entry.scrape_state = "matched";
    entry.poster_url = cached.string();
  });
  // The cached poster is lost; a sidecar poster lies beside the video.
  fs::remove(cached);
  write_file(root() / "Film-poster.jpg", "p");
  const LibraryIndexRefresh result = refresh();
  const LibraryEntry& entry = result.snapshot.entries[0];
  EXPECT_EQ(entry.poster_url, (real / "Film-poster.jpg").string());
  EXPECT_EQ(entry.metadata.sidecar_poster, (real / "Film-poster.jpg").string());
  // Restoring from the sidecar also locks the poster field, which the entry did not have locked
  // before.
  EXPECT_EQ(entry.metadata.locked_fields, std::vector<std::string>{"poster"});
  EXPECT_EQ(result.report.restored_sidecars, 2u);  // the sidecar found, the poster restored
  EXPECT_EQ(result.report.missing_artwork, 0u);
  EXPECT_EQ(refresh().report.restored_sidecars, 0u);
  // Without a sidecar the lost poster counts as missing artwork.
  fs::remove(root() / "Film-poster.jpg");
  const LibraryIndexRefresh without = refresh();
  // The entry's poster was the sidecar just removed, so the matched entry now has no artwork file
  // at all.
  EXPECT_EQ(without.report.missing_artwork, 1u);
  EXPECT_EQ(without.report.restored_sidecars, 1u);  // the sidecar poster is gone
  EXPECT_EQ(without.snapshot.entries[0].metadata.sidecar_poster, std::nullopt);
}

TEST_F(IndexRefreshTest, AnExistingLocalPosterIsKept) {
  write_file(root() / "Film.mkv", "f");
  const fs::path own = f.temp.path() / "own.jpg";
  write_file(own, "o");
  scan();
  edit([&](LibraryEntry& entry) { entry.poster_url = own.string(); });
  write_file(root() / "Film.png", "p");
  const LibraryIndexRefresh result = refresh();
  // The sidecar is recorded, yet it does not replace a poster whose file still exists; compare the
  // test above, where that file was lost.
  EXPECT_EQ(result.snapshot.entries[0].poster_url, own.string());
  EXPECT_EQ(result.snapshot.entries[0].metadata.sidecar_poster, (real / "Film.png").string());
}

TEST_F(IndexRefreshTest, ANewNfoIsAppliedOnceAndAnUnchangedOneIsNotReadAgain) {
  write_file(root() / "Film.mkv", "f");
  scan();
  // Written after the scan, so the entry has no NFO path yet and the refresh meets this one as
  // new.
  write_file(root() / "Film.nfo", "<movie><title>新片名</title><year>2020</year></movie>");
  const LibraryIndexRefresh first = refresh();
  const LibraryEntry& entry = first.snapshot.entries[0];
  EXPECT_EQ(entry.title, "新片名");
  EXPECT_EQ(entry.year, "2020");
  EXPECT_EQ(entry.scrape_state, "matched");
  EXPECT_EQ(entry.metadata.nfo_path, (real / "Film.nfo").string());
  EXPECT_EQ(first.report.restored_sidecars, 1u);
  EXPECT_EQ(first.report.matched_entries, 1u);
  // The user edits the title; the NFO at the same path changes but is not read.
  edit([](LibraryEntry& e) { e.title = "用户的片名"; });
  // The stored NFO path is the same as before, and that alone decides: changed content does not
  // cause another read, so the user's title survives.
  write_file(root() / "Film.nfo", "<movie><title>又改了</title></movie>");
  const LibraryIndexRefresh second = refresh();
  EXPECT_EQ(second.snapshot.entries[0].title, "用户的片名");
  EXPECT_EQ(second.report.restored_sidecars, 0u);
  // An NFO that cannot be read is only stored.
  fs::rename(root() / "Film.nfo", root() / "movie.nfo");
  // The rename leaves movie.nfo as the only NFO, and its path differs from the stored one, so it
  // counts as new. Its title element is never closed, which makes it malformed: the path is stored
  // and the title stays.
  write_file(root() / "movie.nfo", "<movie><title>x</movie>");
  const LibraryIndexRefresh third = refresh();
  EXPECT_EQ(third.snapshot.entries[0].metadata.nfo_path, (real / "movie.nfo").string());
  EXPECT_EQ(third.snapshot.entries[0].title, "用户的片名");
}

// Entries stored before entries carried their episode's numbers take
// those their names read in their folders; numbers an entry carries stay.
TEST_F(IndexRefreshTest, AnEntryStoredWithoutNumbersIsNumberedByItsName) {
  // The file name holds no season or episode mark, so 2 and 5 can only come from the folder's
  // S02E05.
  write_file(root() / "Zoo.S02E05.1080p.WEB-DL" / "160725_02.mkv", "x");
  write_file(root() / "Show.3x04.mkv", "x");
  write_file(root() / "Heat.1995.mkv", "x");
  write_file(root() / "Show.S01E01.mkv", "x");
  scan();
  edit([](LibraryEntry& e) {
    if (e.file_name == "Show.S01E01.mkv") {
      // Season 0 contradicts the S01 in the name, so the result shows whether a carried number,
      // zero included, wins over the name.
      e.season = 0;  // as its NFO once said
      e.episode = 1;
    } else {
      e.season.reset();
      e.episode.reset();
    }
  });
  // Only the Zoo entry can have season 2, so its absence proves that the edit reached the store;
  // the same search after the refresh must find it again.
  EXPECT_EQ(read_file(f.data() / "library.json").find("\"season\": 2"), std::string::npos);
  const LibraryIndexRefresh result = refresh();
  using Numbers = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;
  // Keyed by file name, so the expectations do not depend on the order of entries.
  std::map<std::string, Numbers> numbers;
  for (const LibraryEntry& e : result.snapshot.entries) {
    numbers[e.file_name] = {e.season, e.episode};
  }
  EXPECT_EQ(numbers["160725_02.mkv"], (Numbers{2, 5}));
  EXPECT_EQ(numbers["Show.3x04.mkv"], (Numbers{3, 4}));
  // The 1995 is not split into a season and an episode; a name without numbers leaves both empty.
  EXPECT_EQ(numbers["Heat.1995.mkv"], (Numbers{std::nullopt, std::nullopt}));
  EXPECT_EQ(numbers["Show.S01E01.mkv"], (Numbers{0, 1}));
  EXPECT_EQ(result.report.migrated_entries, 0u) << "what the file name tells is not a migration";
  EXPECT_NE(read_file(f.data() / "library.json").find("\"season\": 2"), std::string::npos);
}

TEST_F(IndexRefreshTest, CloudEntriesAreOnlyClassified) {
  // The entry is built by hand and saved directly, with no source stored for it; the refresh needs
  // neither a scan nor the drive.
  LibraryEntry cloud;
  cloud.id = "cloudqel:1|c";
  cloud.file_name = "Show.2160p.mkv";
  cloud.title = "Show";
  cloud.source_id = "cloudqel:1";
  cloud.source_type = "cloudqel";
  cloud.source_path = "cloud://c";
  cloud.directory = "影视/Extras";
  cloud.scrape_state = "matched";
  cloud.metadata.media_role = "main";
  ASSERT_TRUE(save_library_entries({cloud}));
  const LibraryIndexRefresh result = refresh();
  // A cloud path names no local file, so it is not looked for on disk. The artwork count still
  // applies, as the entry is matched and has no poster.
  EXPECT_EQ(result.report.missing_local_files, 0u);
  EXPECT_EQ(result.report.missing_artwork, 1u);
  // The folder Extras outweighs the stored role main, and the 2160p in the name becomes 4K.
  EXPECT_EQ(result.report.extras_classified, 1u);
  EXPECT_EQ(result.snapshot.entries[0].metadata.technical.resolution, "4K");
}

TEST(FileNamePreview, ReadsAllTheNameTells) {
  // The surrounding blanks are dropped from the input that is handed back, and the query ends
  // where the episode mark begins.
  auto preview = preview_library_file_name("  Show.Name.S01E02.2160p.mkv ", std::nullopt);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->input, "Show.Name.S01E02.2160p.mkv");
  EXPECT_EQ(preview->match_query, "Show Name");
  EXPECT_EQ(preview->preferred_kind, "电视剧");
  EXPECT_EQ(preview->season, 1);
  EXPECT_EQ(preview->episode, 2);
  EXPECT_EQ(preview->technical.resolution, "4K");
  EXPECT_EQ(preview->media_role, "main");
  JsonWriter out(false);
  write_record(out, *preview);
  EXPECT_EQ(out.text(),
            R"({"input":"Show.Name.S01E02.2160p.mkv","matchQuery":"Show Name","preferredKind":"电视剧",)"
            R"("year":null,"season":1,"episode":2,"mediaRole":"main","extraType":null,"technical":)"
            R"({"resolution":"4K","hdr":null,"videoCodec":null,"audioCodec":null,"edition":null,)"
            R"("hasSubtitleHint":false}})");

  // The name says nothing about extras; the folder alone makes this one, as the same name without
  // a folder shows below.
  auto film = preview_library_file_name("女超人.2019.mkv", std::string("Extras"));
  ASSERT_TRUE(film);
  EXPECT_EQ(film->match_query, "女超人");
  EXPECT_EQ(film->preferred_kind, "电影");
  EXPECT_EQ(film->year, "2019");
  EXPECT_EQ(film->season, std::nullopt);
  EXPECT_EQ(film->episode, std::nullopt);
  EXPECT_EQ(film->media_role, "extra");
  auto without = preview_library_file_name("女超人.2019.mkv", std::nullopt);
  EXPECT_EQ(without->media_role, "main");
  EXPECT_EQ(without->input, film->input);
  EXPECT_EQ(without->match_query, film->match_query);
  // A known Chinese title is turned into its English one for the query, and the leading word for
  // American series is left out.
  EXPECT_EQ(preview_library_file_name("美剧 超女.mkv", std::nullopt)->match_query, "Supergirl");

  // U+3000 is the ideographic space, so trimming has to cover more than ASCII blanks for this to
  // count as empty.
  auto blank = preview_library_file_name(" \u3000 ", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "library_parse_name_empty");
  EXPECT_EQ(blank.error().message, "文件名不能为空");
  EXPECT_FALSE(blank.error().retryable);
}

}  // namespace
}  // namespace zoz::library
