// The re-match of one entry with real renames (local files, the cloud
// double's drive), the rename history and its rollback, against the TMDB
// double.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "cloudqel/drive_fixture.h"
#include "common/ordinary_file_access.h"
#include "common/recording_app.h"
#include "doubles/tmdb/tmdb_double.h"
#include "library/library_rematch.h"
#include "library/library_store.h"
#include "library/rename_history.h"
#include "library/rename_intents.h"
#include "library/tmdb_settings.h"
#include "library_fixture.h"
#include "platform/secret_store.h"
#include "tmdb_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using doubles::tmdb::Answer;
using doubles::tmdb::DoubleJson;
using doubles::tmdb::TmdbDouble;
using doubles::tmdb::TmdbTitle;
using support::Json;
using testing::read_file;
using testing::write_file;

// "step state message" per event.
std::vector<std::string> steps(testing::RecordingApp& app) {
  // Flattens each payload into one string, for example "1 running 正在准备文件和匹配请求", so that a whole
  // run can be compared as one list. Events pile up over a test, so tests with earlier events look
  // at the last one.
  std::vector<std::string> out;
  for (const Json& e : app.payloads()) {
    out.push_back(std::to_string(e["step"].get<int>()) + " " + e["state"].get<std::string>() + " " +
                  e["message"].get<std::string>());
  }
  return out;
}

// Each test starts with one unmatched local file, heat.mkv, its source and its entry in the
// stores, and one film in the double. The bases supply tmdb, services, state and the cloud drive.
class RematchTest : public testing::DriveTest, protected testing::TmdbTestSetup {
 protected:
  void SetUp() override {
    // Every event a re-match emits must carry the progress name, so an event of another kind fails
    // whichever test caused it.
    app.on_event([](const testing::RecordedEvent& event) {
      EXPECT_EQ(event.event, kLibraryRematchProgressEvent);
    });
    ASSERT_TRUE(save_tmdb_settings(TmdbSettings{tmdb.v3_key(), true, "v3"}));
    tmdb.add_title(TmdbTitle{"movie", 949, {{"title", "Heat"}, {"release_date", "1995-12-15"}}});
    folder = f.media() / "影视";
    write_file(folder / "heat.mkv", "video");
    LibrarySource source = testing::local_source(folder);
    ASSERT_TRUE(save_library_sources({source}));
    LibraryEntry e;
    // The id holds the path the file had at first. Later tests go on using it after renames, so an
    // entry keeps its id when its path changes.
    e.id = source.id + "|" + (folder / "heat.mkv").string();
    e.file_name = "heat.mkv";
    e.title = "heat";
    // A recognisable old text, by which a failed match can be seen to leave the metadata alone.
    e.overview = "旧简介";
    e.source_id = source.id;
    e.source_type = "local";
    e.source_path = (folder / "heat.mkv").string();
    e.directory = "影视";
    e.scrape_state = "unmatched";
    e.metadata.media_role = "main";
    entry_id = e.id;
    ASSERT_TRUE(save_library_entries({e}));
  }
  // Reads the store again at each call, so the assertions see what was saved. It needs at least
  // one entry and returns the first.
  LibraryEntry stored() { return load_library_entries().value()[0]; }
  // The request's fields in order are the entry id, the name to match, the new file name, whether
  // to rename, a TMDB id and a kind. Tests that need the list of companions left behind call
  // match_library_entry themselves.
  support::CommandResult<LibrarySnapshot> rematch(LibraryRematchRequest request) {
    return match_library_entry(services, *state, &app, request);
  }

  testing::LibraryFixture f;
  testing::RecordingApp app;
  fs::path folder;
  std::string entry_id;
};

TEST_F(RematchTest, ALocalRenameThenAMatchInFourSteps) {
  // The match name has spaces around it, and the entry must end up with plain "Heat". The new file
  // name has no extension.
  auto snapshot = rematch({entry_id, " Heat ", std::string("Heat (1995)"), true, std::nullopt, std::nullopt});
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // Four steps make five events, because the last step reports once while running and once when
  // completed.
  EXPECT_EQ(steps(app), (std::vector<std::string>{
                            "1 running 正在准备文件和匹配请求", "2 running 正在修改原始文件名",
                            "3 running 正在查询 TMDB 影片信息", "4 running 正在保存匹配结果",
                            "4 completed 处理完成，当前文件已重新刮削"}));
  EXPECT_EQ(app.payloads()[0]["totalSteps"], 4);
  EXPECT_EQ(app.payloads()[0]["entryId"], entry_id);
  EXPECT_TRUE(fs::exists(folder / "Heat (1995).mkv")) << "the extension is kept";
  EXPECT_FALSE(fs::exists(folder / "heat.mkv"));
  const LibraryEntry e = stored();
  EXPECT_EQ(e.file_name, "Heat (1995).mkv");
  EXPECT_EQ(e.source_path, (folder / "Heat (1995).mkv").string());
  EXPECT_EQ(e.match_name, "Heat");
  // The id of the only film registered in SetUp, found by the search for "Heat".
  EXPECT_EQ(e.tmdb_id, 949);
  EXPECT_EQ(e.scrape_state, "matched");
  // The returned snapshot already counts the new match, so a caller need not load the library
  // again.
  EXPECT_EQ(snapshot->sources[0].matched_count, 1u);

  auto history = list_library_rename_history(std::nullopt).value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].old_file_name, "heat.mkv");
  EXPECT_EQ(history[0].new_file_name, "Heat (1995).mkv");
  EXPECT_EQ(history[0].old_source_path, (folder / "heat.mkv").string());
  // The id is "rename:", seven characters, followed by sixteen more.
  EXPECT_EQ(history[0].id.rfind("rename:", 0), 0u);
  EXPECT_EQ(history[0].id.size(), 7u + 16u);
  EXPECT_EQ(history[0].reverted_at, std::nullopt);

  // A name with a dot after its first character is used as it is.
  ASSERT_TRUE(rematch({entry_id, "Heat", std::string("Heat.v2"), true, std::nullopt, std::nullopt}));
  // No .mkv is added here, unlike with "Heat (1995)" above, which has no dot.
  EXPECT_TRUE(fs::exists(folder / "Heat.v2"));
}

TEST_F(RematchTest, RenamesAreRefusedBeforeAnythingChanges) {
  write_file(folder / "taken.mkv", "other");
  // The name holding a NUL is built with its length of 3, as the plain constructor would stop at
  // the NUL and give a valid "a". "taken" collides only after it has received the extension and
  // become taken.mkv.
  struct Case {
    std::optional<std::string> name;
    const char* code;
    const char* message;
  } cases[] = {
      {std::nullopt, "library_file_rename_invalid", "请输入有效的原始文件名"},
      {std::string("   "), "library_file_rename_invalid", "请输入有效的原始文件名"},
      {std::string("a\0b", 3), "library_file_rename_invalid", "请输入有效的原始文件名"},
      {std::string("a/b"), "library_file_rename_invalid", "文件名不能包含路径分隔符"},
      {std::string("a\\b"), "library_file_rename_invalid", "文件名不能包含路径分隔符"},
      {std::string(".."), "library_file_rename_invalid", "文件名不能包含路径分隔符"},
      {std::string("taken"), "library_file_rename_conflict", "目标文件名已经存在，请换一个名称"},
  };
  // The cases share one entry and one file, so each relies on the refusal before it having changed
  // nothing.
  for (const Case& c : cases) {
    auto result = rematch({entry_id, "Heat", c.name, true, std::nullopt, std::nullopt});
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
  }
  EXPECT_EQ(read_file(folder / "heat.mkv"), "video");
  EXPECT_EQ(read_file(folder / "taken.mkv"), "other");
  EXPECT_EQ(stored().file_name, "heat.mkv");
  // The history file must not even have been created by a refused rename.
  EXPECT_FALSE(fs::exists(library_rename_history_path()));
  // A match name of spaces is refused with a code of its own, although no rename is asked for.
  auto blank = rematch({entry_id, "  ", std::nullopt, false, std::nullopt, std::nullopt});
  EXPECT_EQ(blank.error().code, "library_match_name_empty");
  auto missing = rematch({"nobody", "Heat", std::nullopt, false, std::nullopt, std::nullopt});
  EXPECT_EQ(missing.error().message, "找不到要重新匹配的文件");

  // A target that appears between the check and the rename: never replaced.
  write_file(folder / "raced.mkv", "raced");
  // Calls the rename itself, without the check that comes before it in a re-match. It returns the
  // errno value, and both files must keep their contents.
  EXPECT_EQ(rename_without_replacing((folder / "heat.mkv").string(), (folder / "raced.mkv").string()), EEXIST);
  EXPECT_EQ(read_file(folder / "heat.mkv"), "video");
  EXPECT_EQ(read_file(folder / "raced.mkv"), "raced");

  // The same name: no rename, but the record all the same.
  ASSERT_TRUE(rematch({entry_id, "Heat", std::string("heat.mkv"), true, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_file(folder / "heat.mkv"), "video");
  // This is the only record, so none of the refusals above left one.
  EXPECT_EQ(list_library_rename_history(std::nullopt)->size(), 1u);
}

// A rename the file system refuses says why: a name above its 255 bytes
// (90 Chinese characters), a folder the user may not write to. The file,
// the entry and the intents stay as they were.
TEST_F(RematchTest, ARefusedRenameSaysWhatStoppedIt) {
  std::string long_name;
  // Each of these characters takes three bytes in UTF-8: 90 make 270, above the limit of 255
  // before any extension is added.
  for (int i = 0; i < 90; ++i) long_name += "片";
  auto too_long = rematch({entry_id, "Heat", long_name, true, std::nullopt, std::nullopt});
  ASSERT_FALSE(too_long);
  // The error is compared as a whole, so its flag counts as well as its code and message.
  EXPECT_EQ(too_long.error(),
            support::new_flagged_command_error(
                "library_file_rename_failed",
                "本地文件重命名失败：文件名过长（每一级名称最多 255 字节）", true));

  ::chmod(folder.c_str(), 0555);
  // Held outside the block, so that ordinary is gone before the folder's mode is restored and the
  // result is examined.
  std::optional<support::CommandResult<LibrarySnapshot>> refused;
  {
    testing::OrdinaryFileAccess ordinary;
    refused = rematch({entry_id, "Heat", std::string("Heat (1995)"), true, std::nullopt, std::nullopt});
  }
  ::chmod(folder.c_str(), 0755);
  // Asserted only after the folder is writable again. A fatal failure inside the block would leave
  // the test with the folder still at 0555.
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), support::new_flagged_command_error(
                                  "library_file_rename_failed", "本地文件重命名失败：没有权限", true));

  EXPECT_EQ(read_file(folder / "heat.mkv"), "video");
  EXPECT_EQ(stored().file_name, "heat.mkv");
  EXPECT_TRUE(list_library_rename_history(std::nullopt)->empty());
  // No intents file and an empty list mean the same: nothing is pending for a later start to
  // finish.
  if (fs::exists(library_rename_intents_path())) {
    EXPECT_EQ(Json::parse(read_file(library_rename_intents_path())), Json::array());
  }
}

TEST_F(RematchTest, NoMatchAfterARenameKeepsTheFileRenamedAndTheMetadata) {
  // The rename is step 2 and the search step 3, so the file already has its new name when the
  // search finds nothing.
  auto result = rematch({entry_id, "Nothing Like It", std::string("renamed"), true, std::nullopt, std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "library_match_not_found");
  EXPECT_EQ(result.error().message, "TMDB 没有找到足够匹配的结果，已保留原影库内容");
  EXPECT_TRUE(result.error().retryable);
  // The failure is reported as the last event, under step 4 and with the same message as the
  // returned error.
  EXPECT_EQ(steps(app).back(), "4 error TMDB 没有找到足够匹配的结果，已保留原影库内容");
  EXPECT_TRUE(fs::exists(folder / "renamed.mkv"));
  const LibraryEntry e = stored();
  EXPECT_EQ(e.file_name, "renamed.mkv");
  // The name that found nothing is not stored as the match name, though the new file name is.
  EXPECT_EQ(e.match_name, std::nullopt);
  EXPECT_EQ(e.overview, "旧简介");
  EXPECT_EQ(e.scrape_state, "unmatched");
  // The rename is on record in spite of the failed match, so it can still be rolled back.
  EXPECT_EQ(list_library_rename_history(std::nullopt)->size(), 1u);

  // A TMDB failure keeps its code with the same ending.
  tmdb.push_answer(TmdbDouble::kSearch, {Answer::json({}, 500), 1});
  auto failed = rematch({entry_id, "Heat", std::nullopt, false, std::nullopt, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "tmdb_search_failed");
  // The message is TMDB's failure followed by the same closing words as above, which say that the
  // library was kept.
  EXPECT_EQ(failed.error().message, "TMDB 搜索请求失败，请检查 API Key，已保留原影库内容");
}

TEST_F(RematchTest, SeriesAreSearchedAsAnEpisodeAndIdsTakeTheKind) {
  // One name, a film and a series: the series flag decides.
  tmdb.add_title(TmdbTitle{"movie", 10, {{"title", "Office"}}});
  tmdb.add_title(TmdbTitle{"tv", 20, {{"name", "Office"}}});
  // Changes the stored kind directly. The lock is held from load to save and released on return,
  // before the next re-match starts.
  auto set_kind = [&](const char* kind) {
    StoreLock lock = lock_library_entries();
    auto entries = load_library_entries().value();
    entries[0].kind = kind;
    ASSERT_TRUE(save_library_entries(entries));
  };
  set_kind("电视剧");
  ASSERT_TRUE(rematch({entry_id, "Office", std::nullopt, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored().tmdb_id, 20) << "a series entry is searched as \"Office S01E01\"";
  EXPECT_EQ(stored().kind, "电视剧");
  // The name brings its own episode marker, and the series must be found with that as well.
  ASSERT_TRUE(rematch({entry_id, "Office.S02E03", std::nullopt, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored().tmdb_id, 20);
  set_kind("电影");
  ASSERT_TRUE(rematch({entry_id, "Office", std::nullopt, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored().tmdb_id, 10) << "a film entry is searched as typed";

  // By id: the entry's kind when none is given; 0 searches.
  set_kind("电视剧");
  (void)rematch({entry_id, "x", std::nullopt, false, 77, std::nullopt});
  // The double has no title 77, so the outcome is ignored and only the request matters: it went to
  // tv, the kind stored in the entry.
  EXPECT_EQ(tmdb.count("/3/tv/77"), 1u);
  // The kind in the request wins over the stored 电视剧, and the match name "x" plays no part, as the
  // id alone finds the film.
  ASSERT_TRUE(rematch({entry_id, "x", std::nullopt, false, 949, std::string("电影")}));
  EXPECT_EQ(stored().title, "Heat");
  // Taken before the next call, so that exactly one more search can be shown for an id of 0.
  const std::size_t searches = tmdb.count(TmdbDouble::kSearch);
  (void)rematch({entry_id, "Heat", std::nullopt, false, 0, std::string("tv")});
  EXPECT_EQ(tmdb.count(TmdbDouble::kSearch), searches + 1);
}

TEST_F(RematchTest, ACloudFileIsRenamedInTheDrive) {
  const std::string folder_id = drive.add_folder("0", "影视");
  // Turns the local entry into a cloud one while the store is locked.
  const std::string file_id = drive.add_file(folder_id, "heat.mkv", 10);
  {
    StoreLock lock = lock_library_entries();
    auto entries = load_library_entries().value();
    entries[0].source_type = "cloudqel";
    // A cloud entry's path holds the file's id and not its name, so it stays the same across a
    // rename.
    entries[0].source_path = "cloud://" + file_id;
    entries[0].cloud_parent_id = folder_id;
    LibraryEntry stray = entries[0];
    stray.id = "stray";
    stray.source_path = "/not-cloud";
    entries.push_back(stray);
    ASSERT_TRUE(save_library_entries(entries));
  }
  ASSERT_TRUE(rematch({entry_id, "Heat", std::string("Heat 1995"), true, std::nullopt, std::nullopt}));
  // The extension is kept in the drive too: "Heat 1995" becomes "Heat 1995.mkv".
  EXPECT_EQ(drive.node(file_id)->name, "Heat 1995.mkv");
  EXPECT_EQ(stored().source_path, "cloud://" + file_id);
  auto history = list_library_rename_history(std::nullopt).value();
  ASSERT_EQ(history.size(), 1u);
  // The record keeps the parent folder's id, which the path of a cloud entry does not contain.
  EXPECT_EQ(history[0].cloud_parent_id, folder_id);
  // Rolled back in the drive too.
  ASSERT_TRUE(rollback_library_rename(*state, history[0].id));
  EXPECT_EQ(drive.node(file_id)->name, "heat.mkv");

  auto empty_id = rematch({"stray", "Heat", std::string("x"), true, std::nullopt, std::nullopt});
  ASSERT_FALSE(empty_id) << "an empty file id is refused by the drive";
  // Still the one record from before. A rolled-back rename stays in the history, and the refused
  // one adds nothing.
  EXPECT_EQ(list_library_rename_history(std::nullopt)->size(), 1u);
}

TEST_F(RematchTest, RollbacksUndoTheLatestRenameOnce) {
  // Builds the chain heat.mkv, B.mkv, C.mkv, with one record for each step.
  ASSERT_TRUE(rematch({entry_id, "Heat", std::string("B"), true, std::nullopt, std::nullopt}));
  ASSERT_TRUE(rematch({entry_id, "Heat", std::string("C"), true, std::nullopt, std::nullopt}));
  auto history = list_library_rename_history(std::vector<std::string>{entry_id}).value();
  ASSERT_EQ(history.size(), 2u);
  // Both renames may fall within the same second, so the order of the two records is not relied on
  // and each is found by its new name.
  const std::string first = history[1].new_file_name == "B.mkv" ? history[1].id : history[0].id;
  const std::string second = history[1].new_file_name == "C.mkv" ? history[1].id : history[0].id;
  // The file is now C.mkv and no longer the B.mkv this record led to, so it cannot be undone
  // before the later rename.
  auto changed = rollback_library_rename(*state, first);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "library_rename_state_changed");
  ASSERT_TRUE(rollback_library_rename(*state, second));
  EXPECT_TRUE(fs::exists(folder / "B.mkv"));
  EXPECT_EQ(stored().file_name, "B.mkv");
  auto twice = rollback_library_rename(*state, second);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "library_rename_already_reverted");
  EXPECT_EQ(twice.error().message, "该次改名已经回滚");
  // With the second rename undone the file is B.mkv again, and the first record, refused a moment
  // ago, can now be rolled back.
  ASSERT_TRUE(rollback_library_rename(*state, first));
  EXPECT_EQ(read_file(folder / "heat.mkv"), "video");
  EXPECT_EQ(rollback_library_rename(*state, "rename:0000000000000000").error().code,
            "library_rename_history_missing");

  // A record whose old path does not end with its old name is refused, as
  // is one whose old name is taken by another file.
  auto records = load_library_rename_history().value();
  LibraryRenameOperation forged = records[0];
  forged.id = "rename:forged";
  // The copied record has already been rolled back. Without this reset the answer would be
  // library_rename_already_reverted and the path would not come into it.
  forged.reverted_at.reset();
  forged.new_file_name = "heat.mkv";
  forged.old_file_name = "x.mkv";
  // The path ends in passwd while the old name is x.mkv.
  forged.old_source_path = "/etc/passwd";
  LibraryRenameOperation relative = forged;
  relative.id = "rename:relative";
  // This path does agree with the old name but is relative, so it names no folder to move the file
  // back to.
  relative.old_source_path = "x.mkv";
  LibraryRenameOperation occupied = forged;
  occupied.id = "rename:occupied";
  occupied.old_file_name = "busy.mkv";
  // Path and name agree and the path is absolute, so the refusal comes from the file that stands
  // there.
  occupied.old_source_path = (folder / "busy.mkv").string();
  write_file(folder / "busy.mkv", "busy");
  records.insert(records.end(), {forged, relative, occupied});
  ASSERT_TRUE(save_library_rename_history(records));
  EXPECT_EQ(rollback_library_rename(*state, "rename:forged").error().code, "library_file_rename_failed");
  EXPECT_EQ(rollback_library_rename(*state, "rename:relative").error().code, "library_file_rename_failed");
  auto busy = rollback_library_rename(*state, "rename:occupied");
  EXPECT_EQ(busy.error().message, "原文件名已经被其他文件占用，无法回滚");
  // After three refused rollbacks, the video and the file occupying the old name hold what they
  // held before.
  EXPECT_EQ(read_file(folder / "heat.mkv"), "video");
  EXPECT_EQ(read_file(folder / "busy.mkv"), "busy");
}

// A rename numbers the entry by its new name where its old name gave the
// numbers; numbers its own NFO gave (which its name does not) stay.
TEST_F(RematchTest, ARenameRenumbersAnEpisodeItsNameNumbered) {
  ASSERT_TRUE(
      rematch({entry_id, "Heat", std::string("Heat.2x05.mkv"), true, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored().file_name, "Heat.2x05.mkv");
  EXPECT_EQ(stored().season, 2u);
  EXPECT_EQ(stored().episode, 5u);
  // The name gives an episode but no season, so the season becomes 1 and the earlier 2 is not
  // carried over.
  ASSERT_TRUE(
      rematch({entry_id, "Heat", std::string("Heat - 07"), true, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored().season, 1u);
  EXPECT_EQ(stored().episode, 7u);
  auto history = list_library_rename_history(std::vector<std::string>{entry_id}).value();
  ASSERT_EQ(history.size(), 2u);
  // The two records can have the same time, so their order is looked up here and used for both
  // rollbacks.
  const bool later_first = history[0].new_file_name == "Heat - 07.mkv";
  ASSERT_TRUE(rollback_library_rename(*state, history[later_first ? 0 : 1].id));
  EXPECT_EQ(stored().file_name, "Heat.2x05.mkv");
  // A rollback numbers the entry by the restored name, just as a rename does: 2x05 gives season 2
  // and episode 5 again.
  EXPECT_EQ(stored().season, 2u);
  EXPECT_EQ(stored().episode, 5u);
  ASSERT_TRUE(rollback_library_rename(*state, history[later_first ? 1 : 0].id));
  EXPECT_EQ(stored().file_name, "heat.mkv");
  EXPECT_EQ(stored().season, std::nullopt) << "a name of no episode numbers none";
  EXPECT_EQ(stored().episode, std::nullopt);

  // Numbered by its NFO (a special), then renamed: the numbers stay.
  auto entries = load_library_entries().value();
  // Written straight into the store while the file is called heat.mkv. That name gives no numbers,
  // which is how these are known to come from somewhere else.
  entries[0].season = 0;
  entries[0].episode = 1;
  ASSERT_TRUE(save_library_entries(entries));
  ASSERT_TRUE(rematch(
      {entry_id, "Heat", std::string("Heat.S03E04.mkv"), true, std::nullopt, std::nullopt}));
  // The new name says S03E04, yet the special keeps 0 and 1.
  EXPECT_EQ(stored().season, 0u);
  EXPECT_EQ(stored().episode, 1u);
}

// Renamed, rolled back and renamed again within the same second: the
// second rename is a record of its own, and it rolls back too. A history
// written before the ids were kept apart, where a rolled-back record and
// an open one share an id, rolls back the open one.
TEST_F(RematchTest, TheSameRenameMadeAgainIsARecordOfItsOwn) {
  // The same three arguments give a different id each time, so an id cannot be worked out again
  // from the rename it stands for.
  EXPECT_NE(new_rename_operation_id(entry_id, "heat.mkv", "B.mkv"),
            new_rename_operation_id(entry_id, "heat.mkv", "B.mkv"));
  ASSERT_TRUE(rematch({entry_id, "Heat", std::string("B"), true, std::nullopt, std::nullopt}));
  const std::string first = load_library_rename_history().value().at(0).id;
  ASSERT_TRUE(rollback_library_rename(*state, first));
  ASSERT_TRUE(rematch({entry_id, "Heat", std::string("B"), true, std::nullopt, std::nullopt}));
  auto history = load_library_rename_history().value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_NE(history[0].id, history[1].id);
  // Of the two records just one is open, the second rename, and it is recognised by having no
  // reverted_at.
  const auto open =
      std::find_if(history.begin(), history.end(), [](const auto& op) { return !op.reverted_at; });
  ASSERT_NE(open, history.end());
  EXPECT_EQ(open->new_file_name, "B.mkv");

  // Recreates a history in which both records have one id. A rollback that took the first match
  // could stop at the finished record and refuse.
  for (auto& op : history) op.id = "rename:same";
  ASSERT_TRUE(save_library_rename_history(history));
  ASSERT_TRUE(rollback_library_rename(*state, "rename:same"));
  EXPECT_EQ(read_file(folder / "heat.mkv"), "video");
  EXPECT_FALSE(fs::exists(folder / "B.mkv"));
  for (const auto& op : load_library_rename_history().value())
    EXPECT_TRUE(op.reverted_at) << op.new_file_name;
  // With both records rolled back the shared id has no open one left, so the answer is the usual
  // refusal of a second rollback.
  EXPECT_EQ(rollback_library_rename(*state, "rename:same").error().code,
            "library_rename_already_reverted");
}

// A video renamed through a re-match takes the files the library counts
// as its companions along, in the same history record, and a rollback
// brings them back; files of the folder that are not its own stay.
class SidecarRenameTest : public RematchTest {
 protected:
  // The base comes first, because the entry made here is a copy of the one it stored. That entry
  // is then replaced, so the store again holds a single one.
  void SetUp() override {
    RematchTest::SetUp();
    tmdb.add_title(
        TmdbTitle{"movie", 329865, {{"title", "Arrival"}, {"release_date", "2016-11-11"}}});
    movies = f.media() / "电影";
    // Each file contains the name it was created with, so its origin can be told after any rename.
    for (const char* name : kOwn) write_file(movies / name, name);
    for (const char* name : kOthers) write_file(movies / name, name);
    LibraryEntry e = stored();
    e.id = e.source_id + "|" + (movies / kVideo).string();
    e.file_name = kVideo;
    e.source_path = (movies / kVideo).string();
    // In path order, .chs.srt, .en.srt, .srt. The re-match is expected to keep the list in that
    // order under the new names.
    e.metadata.sidecar_subtitles = {(movies / (std::string(kStem) + ".chs.srt")).string(),
                                    (movies / (std::string(kStem) + ".en.srt")).string(),
                                    (movies / (std::string(kStem) + ".srt")).string()};
    e.metadata.sidecar_poster = (movies / (std::string(kStem) + "-poster.jpg")).string();
    // The poster's path is stored twice, here and in the metadata, and both have to follow a
    // rename.
    e.poster_url = e.metadata.sidecar_poster;
    e.metadata.locked_fields = {"poster"};  // as a scan locks a sidecar poster
    e.metadata.nfo_path = (movies / (std::string(kStem) + ".nfo")).string();
    entry_id = e.id;
    ASSERT_TRUE(save_library_entries({e}));
  }
  // The names of the folder's files and their contents (each file holds
  // the name it was made with).
  std::map<std::string, std::string> folder() {
    std::map<std::string, std::string> out;
    for (const std::string& name : testing::folder_names(movies)) {
      out[name] = fs::is_directory(movies / name) ? "/" : read_file(movies / name);
    }
    return out;
  }
  // Parses the file itself instead of using the loader, so the tests see the keys as they are
  // written.
  Json history_file() { return Json::parse(read_file(library_rename_history_path())); }

  // A companion's name is this stem and then a suffix. A rename replaces the stem and leaves the
  // suffix, such as .en.srt or -fanart.jpg, unchanged.
  static constexpr const char* kStem = "Arrival.2016.1080p.BluRay.x264";
  static constexpr const char* kVideo = "Arrival.2016.1080p.BluRay.x264.mkv";
  // The video and its seven companions. The counts of 7 and 5 in the tests come from this list.
  static constexpr const char* kOwn[] = {
      "Arrival.2016.1080p.BluRay.x264.mkv",        "Arrival.2016.1080p.BluRay.x264.srt",
      "Arrival.2016.1080p.BluRay.x264.chs.srt",    "Arrival.2016.1080p.BluRay.x264.en.srt",
      "Arrival.2016.1080p.BluRay.x264.nfo",        "Arrival.2016.1080p.BluRay.x264-poster.jpg",
      "Arrival.2016.1080p.BluRay.x264-fanart.jpg", "Arrival.2016.1080p.BluRay.x264-thumb.jpg",
  };
  // The folder's own files, another video with its subtitle, and others.
  static constexpr const char* kOthers[] = {
      "movie.nfo",
      "poster.jpg",
      "folder.jpg",
      "Other.srt",
      "Arrival.2016.1080p.BluRay.x264.Extended.mkv",
      "Arrival.2016.1080p.BluRay.x264.Extended.srt",
      "Arrival.2016.1080p.BluRay.x264.txt",
  };
  fs::path movies;
};

TEST_F(SidecarRenameTest, TheCompanionsMoveWithTheVideoInOneRecordAndComeBackWithIt) {
  // Taken before the rename, so the rollback can be compared with every name and every content of
  // the folder.
  const auto before = folder();
  ASSERT_TRUE(rematch(
      {entry_id, "Arrival", std::string("Arrival (2016)"), true, std::nullopt, std::nullopt}));
  std::map<std::string, std::string> expected;
  for (const char* name : kOthers) expected[name] = name;
  for (const char* name : kOwn) {
    // Keeps what follows the stem: "Arrival.2016.1080p.BluRay.x264.en.srt" leaves ".en.srt" and
    // becomes "Arrival (2016).en.srt". The expected content is still the old name.
    std::string moved =
        std::string("Arrival (2016)") + (std::string(name).substr(std::string(kStem).size()));
    expected[moved] = name;
  }
  EXPECT_EQ(folder(), expected);

  const LibraryEntry e = stored();
  const auto at = [&](const std::string& name) { return (movies / name).string(); };
  EXPECT_EQ(e.source_path, at("Arrival (2016).mkv"));
  EXPECT_EQ(e.metadata.sidecar_subtitles,
            (std::vector<std::string>{at("Arrival (2016).chs.srt"), at("Arrival (2016).en.srt"),
                                      at("Arrival (2016).srt")}))
      << "the library still counts three subtitles";
  EXPECT_EQ(e.metadata.sidecar_poster, at("Arrival (2016)-poster.jpg"));
  EXPECT_EQ(e.poster_url, at("Arrival (2016)-poster.jpg"));
  EXPECT_EQ(e.metadata.nfo_path, at("Arrival (2016).nfo"));
  EXPECT_EQ(e.tmdb_id, 329865);

  const Json history = history_file();
  ASSERT_EQ(history.size(), 1u) << "one record for the video and its companions";
  ASSERT_TRUE(history[0].contains("sidecars")) << history.dump();
  std::map<std::string, std::string> moves;
  // Each companion's move is stored as a pair of full paths, which is what a rollback needs to
  // reverse it.
  for (const Json& move : history[0]["sidecars"]) moves[move["from"]] = move["to"];
  // Seven and not eight: the video's own move is not listed among the sidecars.
  EXPECT_EQ(moves.size(), 7u);
  EXPECT_EQ(moves[at("Arrival.2016.1080p.BluRay.x264.en.srt")], at("Arrival (2016).en.srt"));
  EXPECT_EQ(moves[at("Arrival.2016.1080p.BluRay.x264-fanart.jpg")],
            at("Arrival (2016)-fanart.jpg"));

  ASSERT_TRUE(rollback_library_rename(*state, history[0]["id"].get<std::string>()));
  // Both sides are whole listings, so a file left behind, lost or mixed up with another would make
  // them differ.
  EXPECT_EQ(folder(), before);
  const LibraryEntry back = stored();
  EXPECT_EQ(back.source_path, at(kVideo));
  EXPECT_EQ(back.metadata.sidecar_subtitles.size(), 3u);
  // The third place is the plain .srt, so the restored list is in its first order again.
  EXPECT_EQ(back.metadata.sidecar_subtitles[2], at("Arrival.2016.1080p.BluRay.x264.srt"));
  EXPECT_EQ(back.metadata.nfo_path, at("Arrival.2016.1080p.BluRay.x264.nfo"));
  EXPECT_EQ(back.poster_url, at("Arrival.2016.1080p.BluRay.x264-poster.jpg"));
}

TEST_F(SidecarRenameTest, ACompanionWhoseNewNameIsTakenStaysAndTheVideoIsRenamed) {
  // Two new names are blocked in advance, one by a file and one by a directory. Either must keep
  // the companion where it is without stopping the video.
  write_file(movies / "Arrival (2016).en.srt", "someone else's");
  fs::create_directories(movies / "Arrival (2016)-thumb.jpg");
  std::vector<LibraryKeptSidecar> kept;
  auto snapshot = match_library_entry(
      services, *state, &app,
      {entry_id, "Arrival", std::string("Arrival (2016)"), true, std::nullopt, std::nullopt},
      &kept);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // The answer names each one that stayed, and why.
  ASSERT_EQ(
      kept,
      (std::vector<LibraryKeptSidecar>{
          {(movies / "Arrival.2016.1080p.BluRay.x264-thumb.jpg").string(), "目标文件名已被占用"},
          {(movies / "Arrival.2016.1080p.BluRay.x264.en.srt").string(), "目标文件名已被占用"},
      }));
  const Json answer = Json::parse(library_rename_answer_json(LibraryRenameAnswer{*snapshot, kept}));
  EXPECT_EQ(answer["entries"][0]["fileName"], "Arrival (2016).mkv");
  // The thumb comes first because "-" sorts before ".", so the second item is the subtitle.
  EXPECT_EQ(answer["keptSidecars"][1]["path"], kept[1].path);
  EXPECT_EQ(answer["keptSidecars"][1]["reason"], "目标文件名已被占用");
  // The sentence gives names without their folder, each with its reason in brackets.
  EXPECT_EQ(
      kept_sidecars_note(kept),
      "；以下附属文件未随之改名：Arrival.2016.1080p.BluRay.x264-thumb.jpg（目标文件名已被占用）、"
      "Arrival.2016.1080p.BluRay.x264.en.srt（目标文件名已被占用）");
  auto now = folder();
  EXPECT_EQ(now["Arrival (2016).mkv"], kVideo);
  EXPECT_EQ(now["Arrival (2016).srt"], "Arrival.2016.1080p.BluRay.x264.srt");
  EXPECT_EQ(now["Arrival (2016).en.srt"], "someone else's") << "never replaced";
  EXPECT_EQ(now["Arrival.2016.1080p.BluRay.x264.en.srt"], "Arrival.2016.1080p.BluRay.x264.en.srt");
  EXPECT_EQ(now["Arrival (2016)-thumb.jpg"], "/");
  EXPECT_EQ(now["Arrival.2016.1080p.BluRay.x264-thumb.jpg"],
            "Arrival.2016.1080p.BluRay.x264-thumb.jpg");
  const Json history = history_file();
  ASSERT_EQ(history.size(), 1u);
  // Seven companions less the two that stayed. If those were recorded too, a rollback would try to
  // move files that are not this video's.
  EXPECT_EQ(history[0]["sidecars"].size(), 5u) << "only what moved is recorded";

  // The rollback brings back what moved; the one that stayed is untouched.
  ASSERT_TRUE(rollback_library_rename(*state, history[0]["id"].get<std::string>()));
  now = folder();
  // The other file still has the new name the subtitle wanted, so the rollback did not take it for
  // the subtitle.
  EXPECT_EQ(now["Arrival (2016).en.srt"], "someone else's");
  EXPECT_EQ(now["Arrival.2016.1080p.BluRay.x264.srt"], "Arrival.2016.1080p.BluRay.x264.srt");
  EXPECT_EQ(now.count("Arrival (2016).srt"), 0u);
  EXPECT_EQ(now[kVideo], kVideo);
}

// Marks a file immutable (or no longer): not even its owner may rename it,
// as with a file the user has no right to move. False where the file
// system or the user's rights do not allow the mark.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first and one bit is changed, so the file's other flags survive.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // A refusal here, as for a user without the right, leaves done false, and the descriptor is
    // closed in either case.
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Files that may not be moved: they stay under the old name, the video is
// renamed all the same, and when TMDB then finds nothing the failure names
// them too. The rollback brings back what moved and leaves them alone.
TEST_F(SidecarRenameTest, CompanionsWithoutTheRightToMoveStayAndAreNamed) {
  std::vector<fs::path> fixed = {movies / "Arrival.2016.1080p.BluRay.x264.en.srt",
                                 movies / "Arrival.2016.1080p.BluRay.x264.nfo"};
  // Clears the marks on every way out, including a skip or a fatal assertion, since an immutable
  // file could not be deleted with the test's folder. It refers to the vector and not to a copy,
  // so a path added later is cleared too.
  struct Unfix {
    const std::vector<fs::path>& paths;
    ~Unfix() {
      for (const fs::path& path : paths) (void)set_immutable(path, false);
    }
  } unfix{fixed};
  for (const fs::path& path : fixed) {
    // Skips instead of failing where the mark cannot be set. A file already marked is freed by the
    // guard.
    if (!set_immutable(path, true)) GTEST_SKIP() << "no immutable files here: " << path;
  }
  const auto before = folder();

  // Two failures in one call: two companions cannot move, and the search finds nothing. The error
  // has to report both.
  auto result = rematch({entry_id, "Nothing Like It", std::string("Arrival (2016)"), true,
                         std::nullopt, std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "library_match_not_found");
  // The names stand in path order with the same reason each, and the text is added to the end of
  // the usual message.
  const std::string note =
      "；以下附属文件未随之改名：Arrival.2016.1080p.BluRay.x264.en.srt（没有权限）、"
      "Arrival.2016.1080p.BluRay.x264.nfo（没有权限）";
  EXPECT_EQ(result.error().message, "TMDB 没有找到足够匹配的结果，已保留原影库内容" + note);
  EXPECT_EQ(steps(app).back(), "4 error TMDB 没有找到足够匹配的结果，已保留原影库内容" + note);

  auto now = folder();
  EXPECT_EQ(now["Arrival (2016).mkv"], kVideo) << "the video's rename is done";
  EXPECT_EQ(now["Arrival (2016).chs.srt"], "Arrival.2016.1080p.BluRay.x264.chs.srt");
  EXPECT_EQ(now["Arrival (2016)-poster.jpg"], "Arrival.2016.1080p.BluRay.x264-poster.jpg");
  for (const fs::path& path : fixed) {
    EXPECT_EQ(now[path.filename().string()], path.filename().string()) << "stays where it was";
  }
  EXPECT_EQ(now.count("Arrival (2016).en.srt"), 0u);
  EXPECT_EQ(now.count("Arrival (2016).nfo"), 0u);
  // Five companions and the video changed names and two files stayed, so the number of names is
  // the same.
  EXPECT_EQ(now.size(), before.size()) << "nothing replaced, nothing made";

  const auto at = [&](const std::string& name) { return (movies / name).string(); };
  const LibraryEntry e = stored();
  EXPECT_EQ(e.source_path, at("Arrival (2016).mkv"));
  // Moved and unmoved subtitles share one list, sorted again by path: the space in "Arrival
  // (2016)" comes before the dot in "Arrival.2016", so the one that stayed is last.
  EXPECT_EQ(e.metadata.sidecar_subtitles,
            (std::vector<std::string>{at("Arrival (2016).chs.srt"), at("Arrival (2016).srt"),
                                      at("Arrival.2016.1080p.BluRay.x264.en.srt")}));
  // The NFO did not move, so the entry must go on pointing to its old path.
  EXPECT_EQ(e.metadata.nfo_path, at("Arrival.2016.1080p.BluRay.x264.nfo"));
  const Json history = history_file();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["sidecars"].size(), 5u) << "only what moved is recorded";

  // Back again, with one of the moved ones fixed meanwhile: it stays under
  // the new name and the rollback's answer names it.
  fixed.push_back(movies / "Arrival (2016).chs.srt");
  // This subtitle had moved with the video. Fixed under its new name, it can no longer be brought
  // back.
  ASSERT_TRUE(set_immutable(fixed.back(), true));
  std::vector<LibraryKeptSidecar> kept;
  ASSERT_TRUE(rollback_library_rename(*state, history[0]["id"].get<std::string>(), &kept));
  EXPECT_EQ(kept, (std::vector<LibraryKeptSidecar>{{at("Arrival (2016).chs.srt"), "没有权限"}}));
  // The state before the rename with one difference: the fixed subtitle has its new name and still
  // its first content.
  auto expected = before;
  expected.erase("Arrival.2016.1080p.BluRay.x264.chs.srt");
  expected["Arrival (2016).chs.srt"] = "Arrival.2016.1080p.BluRay.x264.chs.srt";
  EXPECT_EQ(folder(), expected);
  const LibraryEntry back = stored();
  EXPECT_EQ(back.source_path, at(kVideo));
  // The entry follows each file by itself. One subtitle is under the new name, one never moved,
  // and one was brought back.
  EXPECT_EQ(back.metadata.sidecar_subtitles,
            (std::vector<std::string>{at("Arrival (2016).chs.srt"),
                                      at("Arrival.2016.1080p.BluRay.x264.en.srt"),
                                      at("Arrival.2016.1080p.BluRay.x264.srt")}));
  EXPECT_EQ(back.metadata.nfo_path, at("Arrival.2016.1080p.BluRay.x264.nfo"));
}

// What a start makes of the intents a killed program left, by where the
// files are: a video still in its place was never renamed; another file
// under the new name is not the video; a video moved has its companions
// moved after it and its entry and record written, once.
TEST_F(SidecarRenameTest, AStartFinishesOnlyTheRenamesThatHappened) {
  const auto at = [&](const std::string& name) { return (movies / name).string(); };
  // Builds the intent a rename writes down before it moves anything. It names only two of the
  // seven companions, so .en.srt is outside it and has to stay put when the intent is settled.
  const auto intent_for = [&](const std::string& new_stem) {
    LibraryRenameIntent intent;
    intent.kind = std::string(kRenameIntent);
    LibraryRenameOperation& op = intent.operation;
    op.id = new_rename_operation_id(entry_id, kVideo, new_stem + ".mkv");
    op.entry_id = entry_id;
    op.source_id = stored().source_id;
    op.source_type = "local";
    op.old_file_name = kVideo;
    op.new_file_name = new_stem + ".mkv";
    op.old_source_path = at(kVideo);
    op.new_source_path = at(new_stem + ".mkv");
    op.created_at = 1700000000;
    // Has to run while the file is still under its old name, since it notes which file is to move.
    // That is how a stranger under the new name can be told from the video.
    EXPECT_TRUE(identify_move(at(kVideo), at(new_stem + ".mkv"), intent.file));
    for (const char* suffix : {".chs.srt", ".srt"}) {
      support::PlannedMove move;
      EXPECT_TRUE(identify_move(at(std::string(kStem) + suffix), at(new_stem + suffix), move));
      intent.sidecars.push_back(move);
    }
    return intent;
  };
  const auto before = folder();
  // The raw text, so even a rewrite of the entries that changed only their form would be noticed.
  const std::string entries_before = read_file(library_entries_path());

  // Never renamed, and a stranger under the new name: nothing happens.
  ASSERT_TRUE(begin_rename_intent(intent_for("Arrival (2016)")));
  // Its target is created only after the intent was noted, so the file found there is a different
  // one.
  ASSERT_TRUE(begin_rename_intent(intent_for("Stranger")));
  write_file(movies / "Stranger.mkv", "another video");
  // Both intents are dropped without a report, as neither rename took place.
  EXPECT_TRUE(settle_library_rename_intents().empty());
  // Removed before the comparison, because the folder listing taken earlier did not have it.
  fs::remove(movies / "Stranger.mkv");
  EXPECT_EQ(folder(), before);
  EXPECT_EQ(read_file(library_entries_path()), entries_before);
  // With nothing pending the intents file is gone altogether, not left behind as an empty list.
  EXPECT_FALSE(fs::exists(library_rename_intents_path()));
  EXPECT_FALSE(fs::exists(library_rename_history_path()));

  // Killed after the video and one companion moved.
  const LibraryRenameIntent cut = intent_for("Arrival (2016)");
  ASSERT_TRUE(begin_rename_intent(cut));
  // These moves bypass the library, so the stores still describe the old names, as after a sudden
  // end.
  fs::rename(at(kVideo), at("Arrival (2016).mkv"));
  fs::rename(at(std::string(kStem) + ".chs.srt"), at("Arrival (2016).chs.srt"));
  const auto lines = settle_library_rename_intents();
  // One line for the one rename that was finished, with the new file name in it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Arrival (2016).mkv"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(at("Arrival (2016).srt"))) << "the companion left behind follows";
  EXPECT_FALSE(fs::exists(at(std::string(kStem) + ".srt")));
  const LibraryEntry e = stored();
  EXPECT_EQ(e.source_path, at("Arrival (2016).mkv"));
  EXPECT_EQ(e.file_name, "Arrival (2016).mkv");
  // The .en.srt was not part of the intent, so the entry keeps its old path, which sorts last.
  EXPECT_EQ(e.metadata.sidecar_subtitles,
            (std::vector<std::string>{at("Arrival (2016).chs.srt"), at("Arrival (2016).srt"),
                                      at(std::string(kStem) + ".en.srt")}));
  auto history = load_library_rename_history().value();
  ASSERT_EQ(history.size(), 1u);
  // The record takes over the id from the intent, so the rename can be rolled back under the id it
  // was given at its start.
  EXPECT_EQ(history[0].id, cut.operation.id);
  // One companion moved before the cut and one moved while settling; the record holds both.
  EXPECT_EQ(history[0].sidecars.size(), 2u);
  EXPECT_FALSE(fs::exists(library_rename_intents_path()));
  // Settled once: a second start has nothing to do.
  EXPECT_TRUE(settle_library_rename_intents().empty());
  EXPECT_EQ(load_library_rename_history()->size(), 1u);

  // The record rolls back, the two companions with it.
  std::vector<LibraryKeptSidecar> kept;
  // A rename finished at a start rolls back like any other, and nothing has to stay behind.
  ASSERT_TRUE(rollback_library_rename(*state, cut.operation.id, &kept));
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(folder(), before);
}

TEST_F(RematchTest, TheHistoryKeepsAThousandNewestFirstAndRefusesABadFile) {
  std::vector<LibraryRenameOperation> records;
  // Ten records in a row share a time: 0 to 9 have 0, and 990 to 999 have 99. Odd and even ones
  // belong to different entries.
  for (int i = 0; i < 1000; ++i) {
    LibraryRenameOperation op;
    op.id = "rename:" + std::to_string(i);
    op.entry_id = i % 2 == 0 ? "even" : "odd";
    op.created_at = static_cast<std::uint64_t>(i / 10);
    records.push_back(op);
  }
  ASSERT_TRUE(save_library_rename_history(records));
  LibraryRenameOperation newest;
  newest.id = "rename:newest";
  newest.entry_id = "even";
  // A time of 5 is older than that of most records. It is kept all the same, because the limit
  // goes by the place in the file and not by time.
  newest.created_at = 5;
  ASSERT_TRUE(remember_library_rename(newest));
  auto stored_history = load_library_rename_history().value();
  ASSERT_EQ(stored_history.size(), 1000u);
  // The thousand were full, so the addition at the end pushed out the first record, rename:0.
  EXPECT_EQ(stored_history.front().id, "rename:1");
  EXPECT_EQ(stored_history.back().id, "rename:newest");

  auto evens = list_library_rename_history(std::vector<std::string>{"even"}).value();
  // The even entry had 500 records, lost rename:0 and gained rename:newest.
  ASSERT_EQ(evens.size(), 500u);
  // The listing puts the latest time first: among the even records with time 99, number 990 comes
  // first in the file.
  EXPECT_EQ(evens[0].id, "rename:990");
  EXPECT_EQ(evens[1].id, "rename:992") << "equal times keep the file order";
  // An empty list of ids does not mean "none"; it leaves the history unfiltered.
  EXPECT_EQ(list_library_rename_history(std::vector<std::string>{})->size(), 1000u);

  const std::string text = read_file(library_rename_history_path());
  // Fixes the written form: two spaces of indentation, and id followed by entryId as the first
  // keys.
  EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"rename:1\",\n    \"entryId\": \"odd\",", 0), 0u);
  // A missing parent id is written as null and not left out.
  EXPECT_NE(text.find("\"cloudParentId\": null,"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  // One record without createdAt: nothing reads it, nothing rewrites it.
  std::string bad = text;
  // The first hit lies in rename:1, the first record of the file, whose time is 1 / 10 = 0. Only
  // that record is damaged.
  const std::size_t at = bad.find("\"createdAt\": 0,");
  bad.erase(at, std::string("\"createdAt\": 0,").size());
  write_file(library_rename_history_path(), bad);
  // One bad record makes the whole history unreadable, for a listing as for a rollback, so neither
  // goes on with a part of it.
  for (auto result : {list_library_rename_history(std::nullopt).error(),
                      rollback_library_rename(*state, "rename:1").error()}) {
    EXPECT_EQ(result.code, "library_storage_invalid");
  }
  // A rename has to add to the history, so it is refused with the same code when that cannot be
  // read.
  auto renaming = rematch({entry_id, "Heat", std::string("D"), true, std::nullopt, std::nullopt});
  ASSERT_FALSE(renaming);
  EXPECT_EQ(renaming.error().code, "library_storage_invalid");
  // The damaged text is unchanged, so the other records in it have not been lost to a rewrite.
  EXPECT_EQ(read_file(library_rename_history_path()), bad);
}

}  // namespace
}  // namespace zoz::library
