/*
 * Checks that data left in the legacy folder is copied into the application data folder, and that
 * texts pointing at legacy files then point at the copies. The migration tests fill both folders
 * on disk, run migrate_legacy_data directly or through setup_application, and compare bytes,
 * times, counts and printed text. Copying comes before rewriting, so a failed copy leaves the
 * texts as they were. The rewriting rule is also tested on plain JSON values, without files. The
 * last tests ask the get_migration_status command for its fixed report under a clock they control.
 */
#include "app/legacy_migration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "common/command_fixture.h"
#include "common/file_bytes.h"
#include "support/clock.h"
#include "support/text.h"

namespace zoz::app {
namespace {
namespace fs = std::filesystem;
using support::Json;
using zoz::testing::CommandTest;

using zoz::testing::read_bytes;
using zoz::testing::read_stream;
using zoz::testing::write_bytes;

// Every entry beneath a folder, links not followed: kind, bytes, time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    std::string description;
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be described as a folder and its target would go unnoticed.
    if (it->is_symlink()) {
      description = "link " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      description = "folder";
    } else {
      // With the time beside the bytes, two equal snapshots also rule out a file that was written
      // again with the same content.
      description = read_bytes(path) + " @" +
                    std::to_string(fs::last_write_time(path).time_since_epoch().count());
    }
    entries[fs::relative(path, root).string()] = description;
  }
  return entries;
}

// Builds the two sides of a migration on disk. outside() lies next to the legacy folder and is
// reached only through links, so a change in it means that a link was followed.
class LegacyMigrationTest : public CommandTest {
 protected:
  fs::path legacy() const { return roaming() / "Qel Player"; }
  fs::path outside() const { return roaming() / "outside"; }

  // A legacy folder with every store and folder of the list, pictures and
  // other files in the caches, links that lead out of it, and texts that
  // point into it.
  void make_legacy_folder() {
    // The path is pasted into JSON without escaping, which works as long as it holds no quotes or
    // backslashes.
    const std::string old = legacy().string();
    // The list names folders as well as stores. Only the .json names get a file here; the folders
    // are filled one by one further down.
    for (std::string_view name : kLegacyMigrationList) {
      if (name.ends_with(".json"))
        write_bytes(legacy() / name, R"({"store":")" + std::string(name) + "\"}");
    }
    write_bytes(legacy() / "library.json",
                R"({"zeta":1,"entries":[{"poster":")" + old + R"(/posters/a.jpg",)" +
                    R"("nfo":"file://)" + old + R"(/subtitles/a/b/x.srt",)" + R"("note":"see )" +
                    old + R"(/posters","caseDiffers":")" + roaming().string() +
                    R"(/qel player/posters/a.jpg"}]})");
    write_bytes(legacy() / "tmdb.json", R"({"b":1,"a":2})");
    write_bytes(legacy() / "tmdb-cache" / "movie-1.json",
                R"({"poster":")" + old + R"(/tmdb-cache/p.jpg"})");
    write_bytes(legacy() / "tmdb-cache" / "p.jpg", "jpeg");
    write_bytes(legacy() / "posters" / "a.jpg", "a");
    write_bytes(legacy() / "posters" / "B.PNG", "b");
    write_bytes(legacy() / "posters" / "notes.txt", "n");
    write_bytes(legacy() / "cache" / "local-posters" / "l.webp", "l");
    write_bytes(legacy() / "cache" / "remote-images" / "r.gif", "r");
    write_bytes(legacy() / "cache" / "remote-images" / "sub" / "deep.jpeg", "d");
    write_bytes(legacy() / "library-scan-checkpoints" / "source-1.json", R"({"done":[]})");
    write_bytes(legacy() / "state" / "recent-history.json",
                R"([{"poster":"file://)" + old + R"(/posters/a.jpg","updatedAt":1}])");
    write_bytes(legacy() / "subtitles" / "a" / "b" / "x.srt", "1\n");
    // Has a picture's extension but lies outside the caches, so it counts as a copied file and not
    // as a restored one.
    write_bytes(legacy() / "subtitles" / "a" / "x.jpg", "not a cached picture");
    write_bytes(legacy() / "subtitles" / "shared.srt", "legacy version");
    write_bytes(legacy() / "unlisted.json", R"({"never":"copied"})");

    write_bytes(outside() / "secret.jpg", "outside");
    write_bytes(outside() / "store.json", R"({"p":")" + old + R"(/posters/a.jpg"})");
    // One link to a file and one to a folder, both inside folders that are copied. Neither the
    // links nor what they lead to may turn up in the data folder.
    fs::create_symlink(outside() / "secret.jpg", legacy() / "posters" / "link.jpg");
    fs::create_symlink(outside(), legacy() / "subtitles" / "linked-folder");
    // The loop has already written this store as a file, and create_symlink fails when the name is
    // taken.
    fs::remove(legacy() / "qel-auth.json");
    fs::create_symlink(outside() / "store.json", legacy() / "qel-auth.json");
  }

  // What the application data folder held before the first migration.
  void make_current_folder() {
    write_bytes(data() / "library-group-order.json", R"(["g1"])");
    write_bytes(data() / "subtitles" / "shared.srt", "current version");
    // The doubled backslashes are JSON escapes, so the stored text has single ones. This file
    // exists only in the data folder, which shows that the rewrite is not limited to files copied
    // in the same run.
    write_bytes(data() / "cache" / "older.json",
                R"({"img":")" + legacy().string() + R"(\\remote-images\\r.gif"})");
    fs::create_directories(data() / "cache");
    // The target holds a legacy path, so rewriting through this link would change
    // outside/store.json.
    fs::create_symlink(outside() / "store.json", data() / "cache" / "linked.json");
    // What a copy cut short by a crash left behind (no process has an id
    // above 2^22).
    write_bytes(data() / "library-sources.json.4194305-0.migrating", "{\"sto");
  }

  // Runs one migration with a fresh pair of temporary streams. The strings are assigned, not
  // appended to, so after a second call they hold the text of that call alone.
  MigrationOutcome migrate(std::string* out = nullptr, std::string* err = nullptr) {
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    MigrationOutcome outcome = migrate_legacy_data(data(), out_file, err_file);
    if (out) *out = read_stream(out_file);
    if (err) *err = read_stream(err_file);
    std::fclose(out_file);
    std::fclose(err_file);
    return outcome;
  }
};

TEST_F(LegacyMigrationTest, CopiesEveryStoreAndFolderOnceAndRewritesItsPaths) {
  make_legacy_folder();
  make_current_folder();
  const auto legacy_before = snapshot(legacy());
  const auto outside_before = snapshot(outside());

  std::string out, err;
  MigrationOutcome outcome = migrate(&out, &err);
  ASSERT_EQ(outcome.kind, MigrationOutcome::Kind::completed) << err;
  // 11 stores (one was there, one is a link), 2 + 3 + 1 + 2 files in the
  // caches, one checkpoint, one state file and two subtitle files (one was
  // there).
  EXPECT_EQ(outcome.report.files_copied, 23u);
  // p.jpg, a.jpg, B.PNG, l.webp, r.gif and deep.jpeg make six, so the extension counts in either
  // case and at any depth. notes.txt and the picture under subtitles are left out.
  EXPECT_EQ(outcome.report.media_restored, 6u);
  // Two texts in library.json and one each in recent-history.json, movie-1.json and
  // cache/older.json.
  EXPECT_EQ(outcome.report.paths_rewritten, 5u);
  EXPECT_EQ(out, "影库存储迁移完成: " + legacy().string() + " -> " + data().string() +
                     ", 复制 23 个文件，恢复 6 个媒体资源，重写 5 个路径\n");
  EXPECT_EQ(err, "");

  const std::string now = data().string();
  EXPECT_EQ(read_bytes(data() / "library.json"),
            "{\n  \"entries\": [\n    {\n      \"caseDiffers\": \"" + roaming().string() +
                "/qel player/posters/a.jpg\",\n      \"nfo\": \"" + now +
                "/subtitles/a/b/x.srt\",\n      \"note\": \"see " + legacy().string() +
                "/posters\",\n      \"poster\": \"" + now +
                "/posters/a.jpg\"\n    }\n  ],\n  \"zeta\": 1\n}");
  EXPECT_EQ(read_bytes(data() / "state" / "recent-history.json"),
            "[\n  {\n    \"poster\": \"" + now + "/posters/a.jpg\",\n    \"updatedAt\": 1\n  }\n]");
  // The backslashes after the legacy folder come out as slashes, because the rest of the path is
  // rebuilt beneath the new folder.
  EXPECT_EQ(support::parse_json(read_bytes(data() / "cache" / "older.json")).value()["img"],
            now + "/remote-images/r.gif");
  EXPECT_EQ(
      support::parse_json(read_bytes(data() / "tmdb-cache" / "movie-1.json")).value()["poster"],
      now + "/tmdb-cache/p.jpg");
  // Untouched: a store without legacy texts, stores and files that were
  // there, names off the list, and everything behind a link.
  EXPECT_EQ(read_bytes(data() / "tmdb.json"), R"({"b":1,"a":2})");
  EXPECT_EQ(read_bytes(data() / "library-group-order.json"), R"(["g1"])");
  EXPECT_EQ(read_bytes(data() / "subtitles" / "shared.srt"), "current version");
  EXPECT_EQ(read_bytes(data() / "music-folders.json"), R"({"store":"music-folders.json"})");
  // The half-written sibling of this store must not pass for the store itself, which still has to
  // be copied in full.
  EXPECT_EQ(read_bytes(data() / "library-sources.json"), R"({"store":"library-sources.json"})");
  EXPECT_EQ(read_bytes(data() / "cache" / "remote-images" / "sub" / "deep.jpeg"), "d");
  EXPECT_EQ(read_bytes(data() / "subtitles" / "a" / "b" / "x.srt"), "1\n");
  EXPECT_FALSE(fs::exists(data() / "unlisted.json"));
  // exists() on a path follows links and would call a dangling link absent. symlink_status looks
  // at the link itself, so a copied link would be caught here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "qel-auth.json")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "posters" / "link.jpg")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "subtitles" / "linked-folder")));
  EXPECT_EQ(snapshot(outside()), outside_before);
  // Copies keep their time; the legacy folder is exactly as it was.
  EXPECT_EQ(fs::last_write_time(data() / "posters" / "a.jpg"),
            fs::last_write_time(legacy() / "posters" / "a.jpg"));
  EXPECT_EQ(snapshot(legacy()), legacy_before);
  // This also covers the leftover from make_current_folder: the migration has to clear away an old
  // .migrating file that it did not write itself.
  for (const auto& [name, kind] : snapshot(data())) {
    EXPECT_FALSE(name.ends_with(".migrating") || name.ends_with(".tmp")) << name;
  }

  // A second start-up finds nothing to do and says nothing.
  const auto current_after = snapshot(data());
  outcome = migrate(&out, &err);
  EXPECT_EQ(outcome.kind, MigrationOutcome::Kind::completed);
  // The "note" text in library.json still names the legacy folder, but not at its start, so it is
  // not counted again at each start.
  EXPECT_EQ(outcome.report.files_copied + outcome.report.paths_rewritten, 0u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // Times are part of the snapshot, so this fails even if a store is replaced by identical bytes.
  EXPECT_EQ(snapshot(data()), current_after);

  // A file new in the legacy folder is picked up by the next one.
  write_bytes(legacy() / "posters" / "new.webp", "w");
  outcome = migrate(&out);
  EXPECT_EQ(outcome.report.files_copied, 1u);
  EXPECT_EQ(outcome.report.media_restored, 1u);
  EXPECT_EQ(read_bytes(data() / "posters" / "new.webp"), "w");
}

TEST_F(LegacyMigrationTest, AFailureKeepsWhatWasCopiedAndSkipsTheRewrite) {
  make_legacy_folder();
  // A file where the legacy "posters" folder has to go.
  write_bytes(data() / "posters", "in the way");
  std::string out, err;
  MigrationOutcome outcome = migrate(&out, &err);
  ASSERT_EQ(outcome.kind, MigrationOutcome::Kind::failed);
  EXPECT_EQ(out, "");
  // Only the start of the message is compared: it names the step and the folder, and what follows
  // the path is left open.
  EXPECT_TRUE(err.starts_with("影库存储迁移失败，将保留现有数据并继续启动: create folder " +
                              (data() / "posters").string()))
      << err;
  EXPECT_TRUE(err.ends_with("\n"));
  // The stores and tmdb-cache came before it; the rest did not.
  EXPECT_TRUE(fs::exists(data() / "qel-account-profile.json"));
  // Files copied before the failure stay; nothing is rolled back.
  EXPECT_EQ(read_bytes(data() / "tmdb-cache" / "p.jpg"), "jpeg");
  EXPECT_FALSE(fs::exists(data() / "state"));
  EXPECT_EQ(read_bytes(data() / "posters"), "in the way");
  // The copied store still points at the legacy folder, so those paths keep leading to the files
  // that were not copied.
  EXPECT_NE(read_bytes(data() / "library.json").find(legacy().string()), std::string::npos);
}

TEST_F(LegacyMigrationTest, EveryStartUpMigratesOnlyWhatIsNew) {
  make_legacy_folder();
  write_bytes(data() / "library.json", R"({"mine":true})");
  // Each call stands for a new process: the app and the runtime state are made afresh, and only
  // the folders on disk carry over to the next call.
  auto start_up = [&] {
    zoz::testing::RecordingApp app;
    RuntimeState state;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    auto done = setup_application(app, state, {"zoziveded"}, support::process_clock(),
                                  SetupStreams{out, err});
    EXPECT_TRUE(done);
    std::string printed = read_stream(out);
    std::fclose(out);
    std::fclose(err);
    return printed;
  };

  // library.json is kept this time while library-group-order.json is copied, so there are again 11
  // stores; shared.srt is new as well, which makes 24. The kept library.json holds no legacy path,
  // leaving movie-1.json and recent-history.json as the 2 rewrites.
  EXPECT_EQ(start_up(), "影库存储迁移完成: " + legacy().string() + " -> " + data().string() +
                            ", 复制 24 个文件，恢复 6 个媒体资源，重写 2 个路径\n");
  EXPECT_EQ(read_bytes(data() / "library.json"), R"({"mine":true})");
  EXPECT_EQ(support::parse_json(read_bytes(data() / "state" / "recent-history.json"))
                .value()[0]["poster"],
            (data() / "posters" / "a.jpg").string());
  const auto after_first = snapshot(data());
  EXPECT_EQ(start_up(), "");
  EXPECT_EQ(snapshot(data()), after_first);

  // The report is fixed and gives "migrated" even where no legacy folder exists, as
  // MigrationStatusTest shows. This checks that the command answers after a start-up, not that
  // files were copied.
  Json status = call("get_migration_status", "{}").json();
  EXPECT_EQ(status["schemaVersion"], 1);
  EXPECT_EQ(status["features"]["recentHistory"]["state"], "migrated");
}

// The rename hook sees each rewritten store while its sibling is complete
// and the store itself still holds the old text.
std::vector<std::string>* renames = nullptr;
// The hook is given only the sibling's path, so the result goes out through the renames pointer,
// which must be set before the hook is installed.
void record_rename(const fs::path& sibling) {
  // <store>.<writer tag>.tmp
  fs::path target = sibling;
  // The first call drops ".tmp" and the second the tag: "tmdb.json.w1.tmp" becomes "tmdb.json.w1"
  // and then "tmdb.json". A tag with a dot in it would break this.
  target.replace_extension().replace_extension();
  std::string tag = sibling.stem().extension().string().substr(1);
  // The tag differs between runs, so it is replaced by "<tag>" once temp_sibling_path confirms the
  // name. Any other name is recorded as it is and fails the comparison in the test.
  std::string name = sibling.filename() == support::temp_sibling_path(target, tag).filename()
                         ? target.filename().string() + ".<tag>.tmp"
                         : sibling.filename().string();
  renames->push_back(name + " " + read_bytes(target) + " -> " + read_bytes(sibling));
}

TEST_F(LegacyMigrationTest, RewrittenStoresAreReplacedThroughASibling) {
  const std::string old = legacy().string();
  write_bytes(legacy() / "tmdb.json", R"({"p":")" + old + R"("})");
  std::vector<std::string> seen;
  renames = &seen;
  support::set_before_rename_hook(&record_rename);
  MigrationOutcome outcome = migrate();
  // Taken off before the first ASSERT, which may leave the test early. A hook still in place would
  // later write into `seen` after it is gone.
  support::set_before_rename_hook(nullptr);
  ASSERT_EQ(outcome.kind, MigrationOutcome::Kind::completed);
  // The store is both copied and rewritten, yet only the rewrite reaches the hook.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "tmdb.json.<tag>.tmp {\"p\":\"" + old + "\"} -> {\n  \"p\": \"" +
                         data().string() + "\"\n}");
}

TEST_F(LegacyMigrationTest, NothingHappensWithoutALegacyFolder) {
  std::string out, err;
  EXPECT_EQ(migrate(&out, &err).kind, MigrationOutcome::Kind::skipped);
  // A skipped migration does not even create the data folder, unlike the completed one over an
  // empty legacy folder at the end of this test.
  EXPECT_FALSE(fs::exists(data()));
  write_bytes(legacy(), "a file, not a folder");
  EXPECT_EQ(migrate(&out, &err).kind, MigrationOutcome::Kind::skipped);
  EXPECT_EQ(out + err, "");
  fs::remove(legacy());
  fs::create_directories(legacy());
  // Here the data folder is the legacy folder itself, so there is nothing to move.
  EXPECT_EQ(migrate_legacy_data(legacy()).kind, MigrationOutcome::Kind::skipped);
  // An empty legacy folder: the data folder is made, nothing is said.
  EXPECT_EQ(migrate(&out, &err).kind, MigrationOutcome::Kind::completed);
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_EQ(out + err, "");
}

TEST(RewriteLegacyPaths, RewritesOnlyTextsBeneathTheLegacyFolder) {
  const fs::path old = "/data/Qel Player";
  const fs::path now = "/data/com.zoziveded.desktop";
  struct Case {
    const char* text;
    const char* rewritten;  // nullptr: unchanged
  };
  const Case cases[] = {
      {"/data/Qel Player/posters/a.jpg", "/data/com.zoziveded.desktop/posters/a.jpg"},
      {"file:///data/Qel Player/posters/a.jpg", "/data/com.zoziveded.desktop/posters/a.jpg"},
      {"/data/Qel Player", "/data/com.zoziveded.desktop"},
      {"/data/Qel Player/", "/data/com.zoziveded.desktop"},
      {"//data\\Qel Player\\subtitles\\a.srt", "/data/com.zoziveded.desktop/subtitles/a.srt"},
      {"/data/./Qel Player/x", "/data/com.zoziveded.desktop/x"},
      {"/data/qel player/x", nullptr},
      {"/data/Qel Players/x", nullptr},
      {"see /data/Qel Player/x", nullptr},
      {"data/Qel Player/x", nullptr},
      {"FILE:///data/Qel Player/x", nullptr},
      {"file:/data/Qel Player/x", nullptr},
      {"/data", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json value = c.text;
    // The return value is the number of texts changed, which the migration adds up for its report.
    EXPECT_EQ(rewrite_legacy_paths(value, old, now), c.rewritten ? 1u : 0u);
    EXPECT_EQ(value, c.rewritten ? c.rewritten : c.text);
  }
  Json nested = support::parse_json(
                    R"({"/data/Qel Player/k":["/data/Qel Player/a",{"x":"/data/Qel Player/b"},1,
                         null,true]})")
                    .value();
  // Two values change, one in the array and one in the object inside it. The object key names the
  // legacy folder too, but keys are left alone and not counted.
  EXPECT_EQ(rewrite_legacy_paths(nested, old, now), 2u);
  EXPECT_EQ(nested, support::parse_json(R"({"/data/Qel Player/k":[
      "/data/com.zoziveded.desktop/a",{"x":"/data/com.zoziveded.desktop/b"},1,null,true]})")
                        .value());
}

// The destructor's body runs before the members are destroyed, so the process clock lets go of
// `clock` while it still exists.
class MigrationStatusTest : public CommandTest {
 protected:
  ~MigrationStatusTest() override { support::set_process_clock(nullptr); }
  support::VirtualClock clock{true, support::Clock::WallTime(std::chrono::seconds(1'750'000'000))};
};

TEST_F(MigrationStatusTest, AnswersTheFixedReportStampedWithTheTime) {
  support::set_process_clock(&clock);
  const std::string expected =
      R"({"schemaVersion":1,"client":"gtk3+preact","generatedAt":1750000000,"features":{)"
      R"("localMedia":{"state":"first-version","owner":"native-local-catalog + shell-dialog"},)"
      R"("recentHistory":{"state":"migrated","owner":"native-cloud-history + native-local-upsert + page-merge"},)"
      R"("cloudqel":{"state":"first-version","owner":"native-cloudqel-client"},)"
      R"("playbackCore":{"state":"first-version","owner":"native-playback-core-binding"},)"
      R"("library":{"state":"first-version","owner":"native-library + tmdb-metadata"},)"
      R"("secureStorage":{"state":"first-version","owner":"windows-credential-manager"}}})";
  EXPECT_EQ(call("get_migration_status", "{}").text, expected);
  // The command also keeps the time of its last report in the runtime state.
  EXPECT_EQ(**state().migration_status_generated_at.lock(), 1'750'000'000u);
  // 2.5 seconds later the report says 1750000002: the stamp is in whole seconds and the half is
  // cut off.
  clock.advance(std::chrono::milliseconds(2500));
  Json later = call("get_migration_status", "{}").json();
  EXPECT_EQ(later["generatedAt"], 1'750'000'002u);
  // With the first time put back, equality shows that the stamp is the only member that changed.
  later["generatedAt"] = 1'750'000'000u;
  EXPECT_EQ(later, support::parse_json(expected).value());
  EXPECT_EQ(support::utf8_length(later["client"].get<std::string>()), 11u);
}

TEST_F(MigrationStatusTest, ClockAndStateFailuresAreErrors) {
  support::set_process_clock(&clock);
  // Five seconds before the epoch has no unsigned stamp, so the command fails and leaves the
  // stored time empty.
  clock.set_wall(support::Clock::WallTime(std::chrono::seconds(-5)));
  EXPECT_EQ(call("get_migration_status", "{}").text,
            R"({"code":"clock_unavailable","message":"无法读取客户端系统时间","retryable":false})");
  EXPECT_FALSE(**state().migration_status_generated_at.lock());
  // The epoch itself is still valid; only times before it are refused.
  clock.set_wall(support::Clock::WallTime(std::chrono::seconds(0)));
  EXPECT_EQ(call("get_migration_status", "{}").json()["generatedAt"], 0);
  state().migration_status_generated_at.poison();
  EXPECT_EQ(
      call("get_migration_status", "{}").text,
      R"({"code":"runtime_state_unavailable","message":"客户端服务状态暂时不可用","retryable":true})");
}

}  // namespace
}  // namespace zoz::app
