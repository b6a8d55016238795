/*
 * Runs library scans against real files in a temporary folder and a fake cloud drive, then checks
 * the returned snapshot, the stored records, the checkpoints and the progress events. SetUp joins
 * the recorder, the clock, the drive and the cloud lock in one environment that the tests pass to
 * the scan. A source has to be added before it can be scanned, because the scan is given only its
 * id. Tests about overlapping work hold the drive at a chosen listing on a second thread, act
 * while it waits, then release it and join before reading the result.
 */
#include "library/library_scan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/recording_app.h"
#include "fake_drive.h"
#include "library/library_sources.h"
#include "library/scan_checkpoint.h"
#include "library_fixture.h"
#include "support/json.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::FakeDrive;
using testing::write_file;

// The fake drive holds a small graph: folder 100 has folders a and b and file x1, folder a has a1
// and again b and x1, and folder b has b1. A full scan therefore needs three listings and finds
// three videos, although b and x1 are each met twice.
class LibraryScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.running = std::make_shared<RunningScans>();
    env.cloud.lock = &cloud_lock;
    env.cloud.list_folder = drive.lister();
    env.app = &app;
    env.clock = &clock.clock;
    drive.put("100", {FakeDrive::folder("a", "A"), FakeDrive::file("x1", "x1.mkv", 10),
                      FakeDrive::folder("b", "B")});
    drive.put("a", {FakeDrive::file("a1", "a1.mp4"), FakeDrive::folder("b", "B"),
                    FakeDrive::file("x1", "x1.mkv", 10)});
    drive.put("b", {FakeDrive::file("b1", "b1.mkv")});
  }

  // The name has a space and characters outside ASCII, so the local tests cover such paths as
  // well. This only builds the path: a test writes a file below it before add_local(), which
  // refuses a missing folder.
  fs::path root() const { return f.media() / "电影 库"; }

  // A local source over `root()`, with its id.
  std::string add_local() {
    auto snapshot = add_local_library_source(root().string());
    EXPECT_TRUE(snapshot) << snapshot.error().code;
    // A newly added source stands last in the list.
    return snapshot->sources.back().id;
  }
  std::string add_cloud(const std::string& folder = "100", const std::string& name = "影视") {
    auto snapshot = add_cloud_library_source(folder, name);
    EXPECT_TRUE(snapshot);
    // Built by hand, so the tests also pin down the form of the id: folder "b" gives "cloudqel:b".
    return "cloudqel:" + folder;
  }

  // Parses the payloads into a new vector on every call, so a test that checks one event several
  // times keeps a copy of it.
  std::vector<Json> events() {
    std::vector<Json> out;
    for (const auto& event : app.events()) out.push_back(Json::parse(event.payload_json));
    return out;
  }

  // The result refers into the snapshot, which must outlive it. A missing id fails the test but
  // does not stop it, so the fallback is static and the reference stays valid.
  const LibrarySource& source_of(const LibrarySnapshot& snapshot, const std::string& id) {
    for (const LibrarySource& source : snapshot.sources) {
      if (source.id == id) return source;
    }
    ADD_FAILURE() << "no source " << id;
    static LibrarySource none;
    return none;
  }

  // Declared first, so APPDATA is set before the other members exist and is unset after they are
  // gone.
  testing::LibraryFixture f;
  testing::ScopedClock clock{1'700'000'000};
  testing::RecordingApp app;
  FakeDrive drive;
  support::FifoMutex cloud_lock;
  // Holds the addresses of the lock, the recorder and the clock above it; being declared last, it
  // is destroyed before them.
  LibraryScanEnv env;
};

TEST_F(LibraryScanTest, ALocalScanStoresItsEntriesAndReportsProgress) {
  // Four of the five files are videos. The text file appears in no count: total, mediaFound and
  // the final message all say 4.
  write_file(root() / "b.mkv", "b");
  write_file(root() / "A.mkv", "aa");
  write_file(root() / "a.mp4", "a");
  write_file(root() / "子目录" / "片 名.mkv", "c");
  write_file(root() / "notes.txt", "x");
  const std::string id = add_local();
  // Ids and the reported directory use the resolved path, which can differ from root() if the
  // temporary folder lies behind a link.
  const fs::path real = fs::canonical(root());
  auto snapshot = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  std::vector<std::string> names;
  for (const LibraryEntry& entry : snapshot->entries) names.push_back(entry.file_name);
  // Sorted by the lower case of the names: "a.mp4" and "A.mkv" compare as "a.m...".
  EXPECT_EQ(names, (std::vector<std::string>{"A.mkv", "a.mp4", "b.mkv", "片 名.mkv"}));
  const LibraryEntry& nested = snapshot->entries[3];
  EXPECT_EQ(nested.directory, "子目录");
  // An entry's id is the source id, a bar and the full path, so it changes when the file is moved
  // or renamed.
  EXPECT_EQ(nested.id, id + "|" + (real / "子目录" / "片 名.mkv").string());
  // A file directly under the root gets the root folder's own name as its directory.
  EXPECT_EQ(snapshot->entries[0].directory, "电影 库");
  const LibrarySource& source = source_of(*snapshot, id);
  EXPECT_EQ(source.scan_state, "ready");
  EXPECT_EQ(source.last_scan_at, 1'700'000'000u);
  EXPECT_EQ(source.scrape_total, 4u);
  EXPECT_EQ(source.scrape_state, "pending");
  // A local scan sends two events, one at its start and one at its end. The visited count stays 0
  // although a subfolder was read; only the queued count drops, from 1 to 0.
  EXPECT_EQ(events(), (std::vector<Json>{
                          {{"sourceId", id},
                           {"sourceName", "电影 库"},
                           {"state", "running"},
                           {"directoriesVisited", 0},
                           {"directoriesQueued", 1},
                           {"mediaFound", 0},
                           {"currentDirectory", real.string()},
                           {"message", "正在准备读取文件源"}},
                          {{"sourceId", id},
                           {"sourceName", "电影 库"},
                           {"state", "completed"},
                           {"directoriesVisited", 0},
                           {"directoriesQueued", 0},
                           {"mediaFound", 4},
                           {"currentDirectory", nullptr},
                           {"message", "扫描完成，发现 4 个视频文件"}},
                      }));
  // The event's keys come in their declared order.
  EXPECT_EQ(app.events()[0].payload_json.substr(0, 12), R"({"sourceId":)");
}

// A rescan pairs files with stored entries by id, which contains the path. Film.mkv keeps its id
// and with it the edits; New.mkv has an id not seen before, so it starts as pending, and the entry
// for Old.mkv goes, leaving two.
TEST_F(LibraryScanTest, ARescanKeepsMatchesAndARenamedFileBecomesNew) {
  write_file(root() / "Film.mkv", "f");
  write_file(root() / "Old.mkv", "o");
  const std::string id = add_local();
  ASSERT_TRUE(scan_library_source_worker(env, id, false));
  // The entry is matched and edited meanwhile.
  {
    // The rescan is given only the source id, so the edits have to be in the store to reach it.
    auto entries = load_library_entries();
    ASSERT_TRUE(entries);
    for (LibraryEntry& entry : *entries) {
      if (entry.file_name != "Film.mkv") continue;
      entry.title = "影片";
      entry.tmdb_id = 5;
      entry.scrape_state = "matched";
      entry.overview = "改过的简介";
      entry.metadata.locked_fields = {"overview"};
      // Far from any time the test clock shows, so finding 12 again proves that the value was kept
      // and not stamped anew.
      entry.added_at = 12;
    }
    ASSERT_TRUE(save_library_entries(*entries));
  }
  fs::rename(root() / "Old.mkv", root() / "New.mkv");
  // Separates the two scans: an entry first seen now gets 1'700'000'000 + 100 as its added_at.
  clock.clock.advance(std::chrono::seconds(100));
  auto snapshot = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->entries.size(), 2u);
  const LibraryEntry& film = snapshot->entries[0];
  EXPECT_EQ(film.file_name, "Film.mkv");
  EXPECT_EQ(film.title, "影片");
  EXPECT_EQ(film.tmdb_id, 5);
  EXPECT_EQ(film.scrape_state, "matched");
  EXPECT_EQ(film.overview, "改过的简介");
  EXPECT_EQ(film.metadata.locked_fields, std::vector<std::string>{"overview"});
  EXPECT_EQ(film.added_at, 12u);
  const LibraryEntry& renamed = snapshot->entries[1];
  EXPECT_EQ(renamed.file_name, "New.mkv");
  EXPECT_EQ(renamed.scrape_state, "pending");
  EXPECT_EQ(renamed.added_at, 1'700'000'100u);
  // Counted again after the rescan: Film.mkv is matched and New.mkv is not, which makes 1.
  EXPECT_EQ(source_of(*snapshot, id).matched_count, 1u);
}

TEST_F(LibraryScanTest, AnUnreadableFolderIsPassedOverAndScanLibraryStoresEverySource) {
  write_file(root() / "a.mkv", "a");
  write_file(root() / "private" / "b.mkv", "b");
  const std::string local = add_local();
  const std::string cloud = add_cloud();
  const std::string note =
      "已跳过 1 个无法读取的目录：" + (fs::canonical(root()) / "private").string();
  ::chmod((root() / "private").c_str(), 0);
  {
    // Mode 0 does not keep out a process running as root, so the checks in this block need a scan
    // that runs with ordinary rights.
    testing::OrdinaryFileAccess ordinary;
    auto scanned = scan_library_source_worker(env, local, false);
    ASSERT_TRUE(scanned) << scanned.error().message;
    // A subfolder that cannot be read does not fail the scan: the state is still ready, and
    // scan_error carries the note about what was skipped.
    EXPECT_EQ(source_of(*scanned, local).scan_state, "ready");
    EXPECT_EQ(source_of(*scanned, local).scan_error, note);
    auto snapshot = scan_library(env);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(source_of(*snapshot, local).scan_state, "ready");
    EXPECT_EQ(source_of(*snapshot, local).scan_error, note);
    EXPECT_EQ(source_of(*snapshot, cloud).scan_state, "ready");
    EXPECT_EQ(snapshot->entries.size(), 4u);  // a.mkv and the cloud source's videos
  }
  ::chmod((root() / "private").c_str(), 0755);
  const std::vector<Json> seen = events();
  // Both events come from the single-source scan above.
  ASSERT_EQ(seen.size(), 2u) << "scan_library sends no events";
  EXPECT_EQ(seen[1]["state"], "completed");
  // The note follows the normal completion text, and b.mkv in the closed folder is missing from
  // the count of 1.
  EXPECT_EQ(seen[1]["message"], "扫描完成，发现 1 个视频文件；" + note);
  EXPECT_EQ(seen[1]["mediaFound"], 1);
  EXPECT_FALSE(cloud_checkpoint_exists(cloud));
}

// Listing 100 finds x1 and queues a and b; listing a adds a1 and meets b and x1 again; listing b
// adds b1. That gives three pairs of messages between the first and the last one, eight in all.
TEST_F(LibraryScanTest, ACloudScanReportsEachFolderAndStoresDeduplicatedEntries) {
  const std::string id = add_cloud();
  auto snapshot = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  std::vector<std::string> ids;
  for (const LibraryEntry& entry : snapshot->entries) ids.push_back(entry.id);
  // A cloud entry's id is the source id and the file id without any folder, so x1 has the same id
  // in folders 100 and a and is stored once.
  EXPECT_EQ(ids, (std::vector<std::string>{"cloudqel:100|a1", "cloudqel:100|b1", "cloudqel:100|x1"}));
  const LibraryEntry& x1 = snapshot->entries[2];
  EXPECT_EQ(x1.source_path, "cloud://x1");
  // x1 lies in folder 100 itself, so its directory is the source's name; meeting it again in
  // folder a does not change that.
  EXPECT_EQ(x1.directory, "影视");
  EXPECT_EQ(x1.size, 10u);
  EXPECT_EQ(x1.pick_code, "pc-x1");
  std::vector<std::string> messages;
  for (const Json& event : events()) messages.push_back(event["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"正在准备读取文件源", "正在读取云端目录",
                                                "正在整理目录内容", "正在读取云端目录",
                                                "正在整理目录内容", "正在读取云端目录",
                                                "正在整理目录内容", "扫描完成，发现 3 个视频文件"}));
  const Json last = events().back();
  EXPECT_EQ(last["state"], "completed");
  EXPECT_EQ(last["mediaFound"], 3);
  // The source's own folder is counted as queued before anything is listed.
  EXPECT_EQ(events().front()["directoriesQueued"], 1);
  EXPECT_EQ(events().front()["currentDirectory"], "影视");
  EXPECT_FALSE(cloud_checkpoint_exists(id));
}

TEST_F(LibraryScanTest, AFailedListingStoresThePausedMessageAndKeepsTheCheckpoint) {
  const std::string id = add_cloud();
  // The first listing, folder 100, succeeds and the second, folder a, fails, so there is progress
  // worth keeping in a checkpoint.
  drive.fail_at(2);
  auto failed = scan_library_source_worker(env, id, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Qel 云端目录读取失败：网络请求失败");
  auto sources = load_library_sources();
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->front().scan_state, "error");
  // Only the stored text is wrapped in the wording about a paused scan; the returned error and the
  // event carry the bare message.
  EXPECT_EQ(sources->front().scan_error,
            "续扫暂停：Qel 云端目录读取失败：网络请求失败。下次启动或重试时会从断点继续");
  const Json last = events().back();
  EXPECT_EQ(last["state"], "error");
  EXPECT_EQ(last["message"], "Qel 云端目录读取失败：网络请求失败");
  EXPECT_EQ(last["currentDirectory"], nullptr);
  EXPECT_TRUE(cloud_checkpoint_exists(id));

  // The next scan resumes from the folder that failed.
  const std::size_t before = events().size();
  auto resumed = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(events()[before]["message"], "检测到未完成扫描，正在从上次进度继续");
  EXPECT_EQ(events()[before + 1]["message"], "正在从断点继续读取云端目录");
  // The failed attempt at a is recorded too, hence a appears twice. Folder 100 appears once
  // because the resumed scan does not list it again.
  EXPECT_EQ(drive.listed_folders(), (std::vector<std::string>{"100", "a", "a", "b"}));
  EXPECT_EQ(resumed->entries.size(), 3u);
}

TEST_F(LibraryScanTest, ASecondScanOfOneSourceIsBusy) {
  const std::string id = add_cloud();
  // Stops the first scan inside its first listing.
  drive.hold_at(1);
  std::thread first([&] { ASSERT_TRUE(scan_library_source_worker(env, id, false)); });
  // Without this wait the main thread could start its scan first, and the busy answer would go to
  // the other one.
  drive.wait_held();
  auto busy = scan_library_source_worker(env, id, false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "library_scan_busy");
  EXPECT_EQ(busy.error().message, "该文件源正在扫描，将继续使用当前扫描任务");
  EXPECT_TRUE(busy.error().retryable);
  drive.release();
  first.join();
  // Succeeds because a finished scan gives up its claim on the source.
  EXPECT_TRUE(scan_library_source_worker(env, id, false));
  // Once the shared record of running scans is poisoned, a scan is refused with a code of its own
  // instead of running without the busy check.
  env.running->poison();
  auto unavailable = scan_library_source_worker(env, id, false);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().code, "library_scan_state_unavailable");
}

// The source is removed between two listings of its own scan. When the scan ends it must not write
// its results back: the source, its entries and its checkpoint all stay gone, while the other
// source keeps its entry.
TEST_F(LibraryScanTest, ASourceRemovedDuringItsScanStaysRemoved) {
  const std::string id = add_cloud();
  write_file(root() / "keep.mkv", "k");
  const std::string local = add_local();
  ASSERT_TRUE(scan_library_source_worker(env, local, false));
  // The local scan above makes no drive calls, so the second listing is folder a, after folder 100
  // has been handled.
  drive.hold_at(2);
  // Starts as an error so that the thread has something to assign to; it is read only after the
  // join, which orders the two accesses.
  CommandResult<LibrarySnapshot> outcome = support::CommandError{};
  std::thread scan([&] { outcome = scan_library_source_worker(env, id, false); });
  drive.wait_held();
  ASSERT_TRUE(remove_library_source(id));
  drive.release();
  scan.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "library_source_missing");
  EXPECT_EQ(outcome.error().message, "文件源已被移除");
  auto snapshot = load_library_snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->sources.size(), 1u);
  EXPECT_EQ(snapshot->sources[0].id, local);
  ASSERT_EQ(snapshot->entries.size(), 1u);
  EXPECT_EQ(snapshot->entries[0].file_name, "keep.mkv");
  EXPECT_FALSE(cloud_checkpoint_exists(id));
}

// Removes an entry and saves a group order while scan_library waits on the drive. The scan must
// build its result on what is stored when it finishes and not on what it read at the start, or
// a.mkv would return and the new order would be lost.
TEST_F(LibraryScanTest, ChangesMadeWhileScanLibraryRunsSurviveIt) {
  write_file(root() / "a.mkv", "a");
  write_file(root() / "b.mkv", "b");
  write_file(root() / "c" / "c.mkv", "c");
  const std::string local = add_local();
  ASSERT_TRUE(scan_library_source_worker(env, local, false));
  const std::string cloud = add_cloud();
  // The local source's folder cannot be read in this pass; the cloud one
  // is slow.
  ::chmod(root().c_str(), 0);
  drive.hold_at(1);
  CommandResult<LibrarySnapshot> outcome = support::CommandError{};
  std::thread scan([&] {
    // Opened on the scanning thread, since that is where the closed folder is read.
    testing::OrdinaryFileAccess ordinary;
    outcome = scan_library(env);
  });
  drive.wait_held();
  // Resolving the root needs no access to its contents, and the file name is only appended as
  // text, so the id can be built while the folder has mode 0.
  auto removed = remove_library_entries({local + "|" + (fs::canonical(root()) / "a.mkv").string()});
  ASSERT_TRUE(removed);
  ASSERT_TRUE(save_library_group_order({"B", "A"}));
  drive.release();
  scan.join();
  ::chmod(root().c_str(), 0755);
  ASSERT_TRUE(outcome) << outcome.error().message;
  std::vector<std::string> names;
  for (const LibraryEntry& entry : outcome->entries) names.push_back(entry.file_name);
  // An unreadable root does not empty its source: b.mkv and c.mkv stay from the earlier scan and
  // join the three cloud videos. b.mkv comes before b1.mkv because the dot sorts before the digit.
  EXPECT_EQ(names, (std::vector<std::string>{"a1.mp4", "b.mkv", "b1.mkv", "c.mkv", "x1.mkv"}));
  EXPECT_EQ(outcome->group_order, (std::vector<std::string>{"B", "A"}));
  // A root that cannot be read makes the source unavailable, whereas a closed subfolder leaves it
  // ready with a note.
  EXPECT_EQ(source_of(*outcome, local).scan_state, "unavailable");
  EXPECT_EQ(source_of(*outcome, cloud).scan_state, "ready");
}

TEST_F(LibraryScanTest, ScanLibraryNeedsASource) {
  auto failed = scan_library(env);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "library_source_missing");
  EXPECT_EQ(failed.error().message, "请先添加本地或 Qel 网盘目录");
  EXPECT_FALSE(failed.error().retryable);
  // The refusal comes before anything is written, so not even the data folder exists.
  EXPECT_FALSE(fs::exists(f.data()));
  auto unknown = scan_library_source_worker(env, "local:/nowhere", false);
  ASSERT_FALSE(unknown);
  // An id that was never stored gets a different message from a source that vanished during its
  // scan.
  EXPECT_EQ(unknown.error().message, "找不到要扫描的文件源");
}

TEST_F(LibraryScanTest, ScanLibraryDropsEntriesOfRemovedSources) {
  write_file(root() / "a.mkv", "a");
  const std::string local = add_local();
  ASSERT_TRUE(scan_library_source_worker(env, local, false));
  auto entries = load_library_entries();
  ASSERT_TRUE(entries);
  LibraryEntry orphan = entries->front();
  // A complete cloud entry would bring its source back, as
  // SourcesRestoredFromEntriesAppearInTheNextSnapshot shows, and then it would be no orphan.
  orphan.id = "cloudqel:gone|z";
  orphan.source_id = "cloudqel:gone";
  orphan.source_type = "local";  // no source comes back for it
  entries->push_back(orphan);
  ASSERT_TRUE(save_library_entries(*entries));
  auto snapshot = scan_library(env);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->entries.size(), 1u);
  EXPECT_EQ(snapshot->entries[0].source_id, local);
}

// The scan of a cloud source is killed in the middle; the queue worker of
// the next start resumes it.
TEST_F(LibraryScanTest, AScanKilledMidwayIsResumedByTheQueueWorker) {
  const std::string id = add_cloud();
  // The child shares the files on disk but not the memory, so the drive calls it makes never show
  // up in the parent's records.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LibraryScanEnv doomed = env;
    doomed.app = nullptr;
    int calls = 0;
    doomed.cloud.list_folder = [&](const std::optional<std::string>& folder) {
      // SIGKILL cannot be caught, so no cleanup runs and only what is already on disk survives. It
      // strikes before the call is passed on to the drive.
      if (++calls == 2) ::raise(SIGKILL);  // while listing the second folder
      return drive.lister()(folder);
    };
    (void)scan_library_source_worker(doomed, id, false);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that got through its scan would exit normally and fail here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  auto before = load_cloud_scan_checkpoint(*load_library_sources()->begin());
  ASSERT_TRUE(before && before->has_value());
  // Progress was saved after folder 100 was finished, before the next listing returned.
  EXPECT_EQ((*before)->visited, std::vector<std::string>{"100"});
  // The state left behind in the store is what tells the queue worker that this source is
  // unfinished.
  EXPECT_EQ(load_library_sources()->front().scan_state, "running");

  // The checkpoint must still be usable an hour after it was written.
  clock.clock.advance(std::chrono::hours(1));
  library_scan_queue_worker(env);
  // Folder 100 was listed by the killed scan only.
  EXPECT_EQ(drive.listed_folders(), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> messages;
  for (const Json& event : events()) messages.push_back(event["message"]);
  EXPECT_EQ(messages.front(), "检测到未完成扫描，正在从上次进度继续");
  EXPECT_EQ(messages[1], "正在从断点继续读取云端目录");
  EXPECT_EQ(messages.back(), "扫描完成，发现 3 个视频文件");
  auto sources = load_library_sources();
  EXPECT_EQ(sources->front().scan_state, "ready");
  EXPECT_FALSE(cloud_checkpoint_exists(id));
  // The worker waits on the virtual clock, which records the delay.
  EXPECT_EQ(clock.clock.sleeps().front(), std::chrono::milliseconds(900));
}

TEST_F(LibraryScanTest, TheQueueWorkerResumesOnlyUnfinishedCloudSourcesOnce) {
  write_file(root() / "a.mkv", "a");
  const std::string local = add_local();
  const std::string cloud = add_cloud();
  // Its folder b also lies inside the other source's tree, so a scan of this source would show up
  // as a second listing of b.
  const std::string other = add_cloud("b", "另一个");
  // Nothing unfinished: nothing happens.
  library_scan_queue_worker(env);
  EXPECT_TRUE(drive.calls().empty());
  EXPECT_TRUE(app.events().empty());
  // A cloud source left "running" and a local one left "running": only the cloud one.
  auto sources = load_library_sources();
  for (LibrarySource& source : *sources) {
    // Only the state is set and no checkpoint exists, so the cloud scan starts from folder 100.
    if (source.id != other) source.scan_state = "running";
  }
  ASSERT_TRUE(save_library_sources(*sources));
  library_scan_queue_worker(env);
  EXPECT_EQ(drive.listed_folders(), (std::vector<std::string>{"100", "a", "b"}));
  auto after = load_library_sources();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)[0].scan_state, "running");  // the local source is left to the user
  EXPECT_EQ((*after)[1].scan_state, "ready");
  EXPECT_EQ((*after)[2].scan_state, std::nullopt);
  // A failure is stored with the paused wording; the worker then ends.
  (*after)[1].scan_state = "running";
  ASSERT_TRUE(save_library_sources(*after));
  // Calls are counted over the drive's whole life: three were made above, so the fourth is the
  // first listing of this run.
  drive.fail_at(4);
  library_scan_queue_worker(env);
  // Still four calls, so the worker did not try again after the failure.
  EXPECT_EQ(drive.calls().size(), 4u);
  EXPECT_EQ(load_library_sources()->at(1).scan_error,
            "续扫暂停：Qel 云端目录读取失败：网络请求失败。下次启动或重试时会从断点继续");
  (void)local;
}

TEST_F(LibraryScanTest, OddCloudNamesAreStoredAndReadBack) {
  // 4092 letters and the four of ".mkv" make 4096 bytes, which must come back uncut.
  const std::string long_name = std::string(4092, 'n') + ".mkv";
  // The byte 0xFF cannot occur in UTF-8. The last name has a control character, a quote and a
  // backslash, all of which JSON must escape.
  drive.put("100", {FakeDrive::file("long", long_name), FakeDrive::file("bad", "坏\xff名.mkv"),
                    FakeDrive::file("ctl", "a\x01\"b\\.mp4")});
  const std::string id = add_cloud();
  auto snapshot = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(snapshot->entries.size(), 3u);
  // Read from the store and not from the snapshot, so the names have passed through the file.
  auto entries = load_library_entries();
  ASSERT_TRUE(entries) << entries.error().code;
  std::vector<std::string> names;
  for (const LibraryEntry& entry : *entries) names.push_back(entry.file_name);
  // The invalid byte comes back as U+FFFD, the bytes EF BF BD; the other two names are unchanged.
  EXPECT_EQ(names, (std::vector<std::string>{"a\x01\"b\\.mp4", long_name, "坏\xEF\xBF\xBD名.mkv"}));
}

}  // namespace
}  // namespace zoz::library
