// Golden files of the video library's stored forms and answers: the exact
// bytes the stores write (declared member order, absent members as null,
// two-space pretty form, "8.0" for a whole rating, null for what is not
// finite, raw UTF-8, no final line break) and the events and answers the
// pages receive. A golden file changes only when a stored form is meant to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "golden/golden.h"
#include "library/library_rematch.h"
#include "library/library_scrape.h"
#include "library/library_store.h"
#include "library/rename_history.h"
#include "library/scan_checkpoint.h"
#include "library/scan_progress.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"
#include "library_fixture.h"
#include "tmdb_fixture.h"
#include "platform/secret_store.h"

namespace zoz::library {
namespace {
using golden::expect_golden;
using testing::read_file;

// Sample film shared by both tests. Its text puts CJK characters, an ampersand, a line break,
// double quotes and a backslash through the JSON writer. Changing a value here alters
// library.json, snapshot.json and events.txt, and the rename history too when the id or the source
// path changes.
LibraryEntry full_entry() {
  LibraryEntry e;
  e.id = "local:/影视|/影视/猫和老鼠 Tom & Jerry (1940).mkv";
  e.file_name = "猫和老鼠 Tom & Jerry (1940).mkv";
  e.title = "猫和老鼠";
  e.match_name = "Tom & Jerry";
  e.original_title = "Tom and Jerry";
  e.tmdb_id = 5;
  e.year = "1940";
  e.kind = "电影";
  e.rating = 8;
  e.genres = {"动画", "喜剧"};
  e.overview = "一只猫和一只老鼠。\n\"引号\" \\ 反斜杠";
  e.poster_url = "/data/tmdb-cache/0123456789abcdef.jpg";
  e.director = LibraryPerson{"William Hanna", "导演", std::nullopt};
  e.cast = {LibraryPerson{"Tom", "猫", "https://image.example/t/p/w185/t.jpg"}};
  e.source_id = "local:/影视";
  e.source_type = "local";
  e.source_path = "/影视/猫和老鼠 Tom & Jerry (1940).mkv";
  e.directory = "影视";
  // Larger than 32 bits can hold (4294967295 is the unsigned limit), so a size narrowed anywhere
  // on the way to the file would change the golden bytes.
  e.size = 1234567890123;
  e.metadata.certification = "G";
  e.metadata.collection_id = 7;
  e.metadata.countries = {"美国"};
  e.metadata.media_role = "main";
  e.metadata.technical.resolution = "1080P";
  e.metadata.technical.video_codec = "H.264";
  e.metadata.technical.has_subtitle_hint = true;
  e.metadata.sidecar_subtitles = {"/影视/猫和老鼠 Tom & Jerry (1940).zh.srt"};
  e.metadata.locked_fields = {"poster", "title"};
  e.scrape_state = "matched";
  e.added_at = 1700000000;
  return e;
}

// The order of the members matters: secrets_in_use refers to secrets, so it is built after it and
// destroyed before it. The clock is pinned to one second, which keeps a time taken from it the
// same on every run.
class LibraryGolden : public ::testing::Test {
 protected:
  testing::LibraryFixture f;
  testing::ScopedClock clock{1'700'000'500};
  platform::MemorySecretStore secrets;
  testing::SecretStoreScope secrets_in_use{secrets};
};

// Each step saves through the store's own function and then compares the raw file, so both the
// path and the bytes are covered. The steps share one library folder, so library.json has to be
// compared and read back before the empty save further down replaces it.
TEST_F(LibraryGolden, TheStoresWriteTheirExactForms) {
  LibraryEntry cloud;
  cloud.id = "cloudqel:9|f1";
  cloud.file_name = "Show.S01E02.mkv";
  cloud.title = "Show.S01E02.mkv";
  // NaN has no JSON form, so it goes out as null and comes back as no rating. The reloaded cloud
  // entry therefore differs from this one, and below just its rating is checked, while
  // full_entry() must come back equal as a whole.
  cloud.rating = std::numeric_limits<double>::quiet_NaN();
  cloud.source_id = "cloudqel:9";
  cloud.source_type = "cloudqel";
  cloud.source_path = "cloud://f1";
  cloud.directory = "剧集/Show";
  cloud.pick_code = "pc1";
  cloud.cloud_parent_id = "9";
  cloud.scrape_state = "pending";
  cloud.added_at = 1700000001;
  ASSERT_TRUE(save_library_entries({full_entry(), cloud}));
  expect_golden("library/library.json", read_file(library_entries_path()));
  // Read back and written again: the same bytes (NaN has become null).
  auto entries = load_library_entries();
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[0], full_entry());
  EXPECT_EQ((*entries)[1].rating, std::nullopt);

  LibrarySource local = testing::local_source("/影视");
  local.added_at = 1700000000;
  local.scan_state = "ready";
  local.last_scan_at = 1700000100;
  LibrarySource drive = testing::cloud_source(std::string("9"), "剧集");
  drive.added_at = 1700000002;
  drive.scan_state = "error";
  drive.scan_error = "续扫暂停：网络错误。下次启动或重试时会从断点继续";
  ASSERT_TRUE(save_library_sources({local, drive}));
  expect_golden("library/library-sources.json", read_file(library_sources_path()));

  ASSERT_TRUE(write_library_group_order({"电影", "B"}));
  expect_golden("library/library-group-order.json", read_file(library_group_order_path()));
  // Saving no entries still writes a file: the two bytes "[]" replace the earlier list, so old
  // entries cannot come back on the next load.
  ASSERT_TRUE(save_library_entries({}));
  EXPECT_EQ(read_file(library_entries_path()), "[]");

  ASSERT_TRUE(save_cloud_scan_checkpoint(drive, {{"12", "剧集/Show"}}, {"9", "root"},
                                         {CloudMedia{"f1", "Show.S01E02.mkv", "cloud://f1", "剧集/Show", 10,
                                                     "pc1", "12", std::nullopt}},
                                         1700000003));
  // The checkpoint's path is derived from the source id, so it must be asked for with the id of
  // the same source that was passed to the save.
  expect_golden("library/checkpoint.json", read_file(library_checkpoint_path(drive.id)));

  // The key goes to the in-memory secret store the fixture put in use. The golden file shows the
  // settings with a blank key beside the flag and the mode.
  ASSERT_TRUE(save_tmdb_settings(TmdbSettings{"secret-key", true, "v4"}));
  expect_golden("library/tmdb.json", read_file(tmdb_settings_path()));

  LibraryRenameOperation op;
  op.id = "rename:00112233445566ff";
  op.entry_id = full_entry().id;
  op.source_id = "local:/影视";
  op.source_type = "local";
  op.old_file_name = "a.mkv";
  op.new_file_name = "猫和老鼠 Tom & Jerry (1940).mkv";
  op.old_source_path = "/影视/a.mkv";
  op.new_source_path = full_entry().source_path;
  op.created_at = 1700000004;
  ASSERT_TRUE(save_library_rename_history({op}));
  expect_golden("library/library-rename-history.json", read_file(library_rename_history_path()));
}

TEST_F(LibraryGolden, TheAnswersAndEventsThePagesReceive) {
  ASSERT_TRUE(save_library_entries({full_entry()}));
  LibrarySource local = testing::local_source("/影视");
  local.added_at = 1700000000;
  ASSERT_TRUE(save_library_sources({local}));
  ASSERT_TRUE(write_library_group_order({"电影"}));
  // The snapshot is put together from the stores, so the entries, the sources and the group order
  // are written first. A step left out would change the golden answer.
  auto snapshot = load_library_snapshot();
  ASSERT_TRUE(snapshot);
  expect_golden("library/snapshot.json", library_snapshot_json(*snapshot));

  LibraryScanProgress scan;
  scan.source_id = "cloudqel:9";
  scan.source_name = "剧集";
  scan.state = "running";
  scan.directories_visited = 1;
  scan.directories_queued = 2;
  scan.media_found = 3;
  scan.current_directory = "剧集/Show";
  scan.message = "正在读取云端目录";
  LibraryScrapeProgress scrape;
  scrape.source_id = local.id;
  scrape.source_name = local.name;
  scrape.state = "running";
  scrape.total = 2;
  scrape.completed = 1;
  scrape.matched = 1;
  scrape.current_file = full_entry().file_name;
  scrape.entry = full_entry();
  LibraryMatchCandidate candidate{949, "Heat", "Heat", "1995", "电影", std::nullopt, std::nullopt, 201};
  // Four texts in a fixed order: scan progress, scrape progress, rematch progress, candidate. A
  // line break follows each, so this golden file ends in one, unlike the stored files.
  expect_golden("library/events.txt",
                library_scan_progress_json(scan) + "\n" + library_scrape_progress_json(scrape) + "\n" +
                    library_rematch_progress_json("id", "error", 4, "TMDB 没有找到足够匹配的结果，已保留原影库内容") +
                    "\n" + record_json_text(candidate) + "\n");
}

}  // namespace
}  // namespace zoz::library
