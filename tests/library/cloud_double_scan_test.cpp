// Cloud scans of the video library against the cloud double's drive: the
// real listing with its pacing, paging and cache, over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "cloudqel/drive_fixture.h"
#include "common/recording_app.h"
#include "library/library_scan.h"
#include "library/library_sources.h"
#include "library/scan_checkpoint.h"
#include "library_fixture.h"
#include "support/json.h"

namespace zoz::library {
namespace {
using support::Json;
using testing::kOpenFiles;

using testing::RecordingApp;

// Lets the test act on each event's payload when it is sent (from the
// scanning thread, before the scan goes on).
void on_payload(RecordingApp& app, std::function<void(const Json&)> act) {
  // An empty function clears the handler. Wrapped in the lambda below it would be called on the
  // next event and throw.
  if (!act) return app.on_event(nullptr);
  app.on_event([act = std::move(act)](const testing::RecordedEvent& event) {
    act(Json::parse(event.payload_json));
  });
}

std::vector<std::string> messages_of(RecordingApp& app) {
  std::vector<std::string> out;
  for (const Json& event : app.payloads()) out.push_back(event["message"].get<std::string>());
  return out;
}

// Each test gets a fresh library, a cloud double with a small folder tree, and a scan environment
// wired to both. The environment holds plain pointers into the fixture, so whoever replaces
// `state` must build `env` again.
class CloudDoubleScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sign-in is stored first because restore() builds the state from what is stored; the
    // environment then points into that state.
    cloud.store_signed_in(7200);
    state = cloud.restore();
    env = environment(*state, &app);
    // 影视 (root of the source): A, B, x1.mkv, notes.txt, UP.MKV; A: a1.mp4,
    // C; C: c1.ts; B: b1.mkv.
    top = drive.add_folder("0", "影视");
    folder_a = drive.add_folder(top, "A");
    folder_b = drive.add_folder(top, "B");
    drive.add_file(top, "x1.mkv", 10);
    drive.add_file(top, "notes.txt");
    drive.add_file(top, "UP.MKV");
    drive.add_file(folder_a, "a1.mp4");
    folder_c = drive.add_folder(folder_a, "C");
    drive.add_file(folder_c, "c1.ts");
    drive.add_file(folder_b, "b1.mkv");
  }

  // `running` is shared by every environment built here, so scans started through different ones
  // still know of each other. The listing lock belongs to the given state: two scans exclude each
  // other only if their environments use the same one.
  LibraryScanEnv environment(cloudqel::CloudState& cloud_state, platform::AppHandle* handle) {
    LibraryScanEnv out;
    out.running = running;
    out.cloud.lock = &cloud_state.cloud_scan_mutex;
    out.cloud.list_folder = cloud_drive_lister(cloud_state);
    out.app = handle;
    out.clock = &cloud.clock;
    return out;
  }

  // Returns the id that the library gives such a source, the prefix followed by the folder id; the
  // tests pass it to the scan worker.
  std::string add_source(const std::string& folder, const std::string& label) {
    EXPECT_TRUE(add_cloud_library_source(folder, label));
    return "cloudqel:" + folder;
  }

  // The folder ids the drive was asked to list, in arrival order.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& request : cloud.cloud.requests_to(kOpenFiles)) out.push_back(request.param("cid"));
    return out;
  }

  testing::LibraryFixture f;
  testing::CloudFixture cloud;
  // Built on cloud.cloud, so it has to stay declared after `cloud`; members are constructed in
  // this order and destroyed in reverse.
  doubles::CloudDrive drive{cloud.cloud};
  std::unique_ptr<cloudqel::CloudState> state;
  std::shared_ptr<RunningScans> running = std::make_shared<RunningScans>();
  RecordingApp app;
  LibraryScanEnv env;
  std::string top, folder_a, folder_b, folder_c;
};

TEST_F(CloudDoubleScanTest, AScanListsEachFolderOnceAndReportsEachStep) {
  const std::string id = add_source(top, "影视");
  auto snapshot = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // Breadth first: A and B are both listed before C, which was found inside A.
  EXPECT_EQ(listed(), (std::vector<std::string>{top, folder_a, folder_b, folder_c}));
  std::vector<std::string> names;
  for (const LibraryEntry& entry : snapshot->entries) names.push_back(entry.file_name);
  // Stored entries are sorted by name without regard to case, not kept in walk order. In byte
  // order UP.MKV would come first, and in walk order x1.mkv would precede a1.mp4. notes.txt is
  // left out as no video.
  EXPECT_EQ(names, (std::vector<std::string>{"a1.mp4", "b1.mkv", "c1.ts", "UP.MKV", "x1.mkv"}));
  const LibraryEntry& c1 = snapshot->entries[2];
  EXPECT_EQ(c1.directory, "影视/A/C");
  EXPECT_EQ(c1.cloud_parent_id, folder_c);
  EXPECT_TRUE(c1.pick_code.has_value());
  EXPECT_EQ(c1.source_path.rfind("cloud://", 0), 0u);
  EXPECT_EQ(c1.id, id + "|" + c1.source_path.substr(8));

  const std::vector<Json> events = app.payloads();
  // One event for the preparation, two for each of the four folders and one for completion: 1 + 2
  // × 4 + 1 = 10.
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0], (Json{{"sourceId", id},
                             {"sourceName", "影视"},
                             {"state", "running"},
                             {"directoriesVisited", 0},
                             {"directoriesQueued", 1},
                             {"mediaFound", 0},
                             {"currentDirectory", "影视"},
                             {"message", "正在准备读取文件源"}}));
  // Each row is message, visited, queued, found, directory. The queue still counts the folder
  // being read, so the first row has 1 queued. After the top folder, 1 is visited, A and B are
  // queued, and x1.mkv and UP.MKV are found. After A, the queue holds B and C, so it stays at 2.
  const std::vector<std::array<Json, 5>> steps = {
      {"正在读取云端目录", 0, 1, 0, "影视"},     {"正在整理目录内容", 1, 2, 2, "影视"},
      {"正在读取云端目录", 1, 2, 2, "影视/A"},   {"正在整理目录内容", 2, 2, 3, "影视/A"},
      {"正在读取云端目录", 2, 2, 3, "影视/B"},   {"正在整理目录内容", 3, 1, 4, "影视/B"},
      {"正在读取云端目录", 3, 1, 4, "影视/A/C"}, {"正在整理目录内容", 4, 0, 5, "影视/A/C"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Offset by one because events[0] is the preparation event checked above.
    const Json& event = events[i + 1];
    EXPECT_EQ(event["state"], "running");
    EXPECT_EQ(event["message"], steps[i][0]) << i;
    EXPECT_EQ(event["directoriesVisited"], steps[i][1]) << i;
    EXPECT_EQ(event["directoriesQueued"], steps[i][2]) << i;
    EXPECT_EQ(event["mediaFound"], steps[i][3]) << i;
    EXPECT_EQ(event["currentDirectory"], steps[i][4]) << i;
  }
  // The closing event carries the total of media, but its folder counts are 0 and its directory is
  // null.
  EXPECT_EQ(events.back(), (Json{{"sourceId", id},
                                 {"sourceName", "影视"},
                                 {"state", "completed"},
                                 {"directoriesVisited", 0},
                                 {"directoriesQueued", 0},
                                 {"mediaFound", 5},
                                 {"currentDirectory", nullptr},
                                 {"message", "扫描完成，发现 5 个视频文件"}}));
  EXPECT_FALSE(cloud_checkpoint_exists(id));
}

TEST_F(CloudDoubleScanTest, TheDrivesRootSourceListsWithoutAFolderId) {
  const std::string id = "cloudqel:root";
  // Without a folder id the source gets the fixed id "cloudqel:root".
  ASSERT_TRUE(add_cloud_library_source(std::nullopt, ""));
  drive.add_file("0", "root.mkv");
  auto snapshot = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  const auto sent = cloud.cloud.requests_to(kOpenFiles);
  ASSERT_FALSE(sent.empty());
  // The first request is the root's own and must carry no cid at all; the requests for subfolders
  // do carry one.
  EXPECT_EQ(sent[0].query.find("cid="), std::string::npos);
  std::vector<std::string> names;
  for (const LibraryEntry& entry : snapshot->entries) names.push_back(entry.directory + "/" + entry.file_name);
  // Sorted by file name alone, not by directory: root.mkv stands between c1.ts and UP.MKV although
  // it lies higher in the tree.
  EXPECT_EQ(names, (std::vector<std::string>{"QelLumo根目录/影视/A/a1.mp4", "QelLumo根目录/影视/B/b1.mkv",
                                             "QelLumo根目录/影视/A/C/c1.ts", "QelLumo根目录/root.mkv",
                                             "QelLumo根目录/影视/UP.MKV", "QelLumo根目录/影视/x1.mkv"}));
}

TEST_F(CloudDoubleScanTest, AListingFailingAtAFolderPausesTheSourceAndTheNextScanResumesThere) {
  const std::string id = add_source(top, "影视");
  int reads = 0;
  on_payload(app, [&](const Json& event) {
    // The third folder (B) fails.
    if (event["message"] == "正在读取云端目录" && ++reads == 3) {
      // The handler runs on the scanning thread before the request goes out, so the fault is in
      // place when the third listing, after the top folder and A, reaches the drive.
      cloud.cloud.push_fault(kOpenFiles, {doubles::DoubleAnswer{503, "busy", {}}, {}, 9});
    }
  });
  auto failed = scan_library_source_worker(env, id, false);
  ASSERT_FALSE(failed);
  const std::string plain = failed.error().message;
  EXPECT_FALSE(plain.empty());  // the request layer's own message
  auto sources = load_library_sources();
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->front().scan_state, "error");
  // The stored error wraps the plain message in a note about resuming, while the progress event
  // below carries the plain message alone.
  EXPECT_EQ(sources->front().scan_error, "续扫暂停：" + plain + "。下次启动或重试时会从断点继续");
  EXPECT_EQ(app.payloads().back()["state"], "error");
  EXPECT_EQ(app.payloads().back()["message"], plain);
  auto checkpoint = load_cloud_scan_checkpoint(sources->front());
  ASSERT_TRUE(checkpoint && checkpoint->has_value());
  // A folder leaves the queue only once it was listed, so the failed one is still at its front.
  EXPECT_EQ((*checkpoint)->pending.front().parent_id, folder_b);

  // The drive answers again; the next scan starts at folder B.
  cloud.cloud.reset();
  // The sign-in is stored again after the reset and the state restored from it. Assigning `state`
  // destroys the old one, whose mutex `env` still points to, hence the new environment before the
  // next scan.
  cloud.store_signed_in(7200);
  state = cloud.restore();
  env = environment(*state, &app);
  on_payload(app, nullptr);
  // The app keeps the events of the failed scan, so this count marks where those of the resumed
  // scan begin.
  const std::size_t before = app.payloads().size();
  auto resumed = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(resumed) << resumed.error().message;
  // The reset cleared the recorded requests, so these are the resumed scan's alone. C is among
  // them because listing A had already queued it.
  EXPECT_EQ(listed(), (std::vector<std::string>{folder_b, folder_c}));
  EXPECT_EQ(app.payloads()[before]["message"], "检测到未完成扫描，正在从上次进度继续");
  EXPECT_EQ(app.payloads()[before + 1]["message"], "正在从断点继续读取云端目录");
  // Three of the five, x1.mkv, UP.MKV and a1.mp4, were found before the failure and come from the
  // checkpoint.
  EXPECT_EQ(resumed->entries.size(), 5u);
  EXPECT_FALSE(cloud_checkpoint_exists(id));
}

TEST_F(CloudDoubleScanTest, ASecondScanOfTheSameSourceIsBusy) {
  const std::string id = add_source(top, "影视");
  std::optional<CommandError> second;
  on_payload(app, [&](const Json& event) {
    if (event["message"] == "正在读取云端目录" && !second) {
      // Runs inside the first scan, on its own thread. The second call has to be refused at once:
      // waiting for the first scan would never end. If it succeeded instead, the empty
      // CommandError would fail the check of the code below.
      auto busy = scan_library_source_worker(env, id, false);
      second = busy ? CommandError{} : busy.error();
    }
  });
  ASSERT_TRUE(scan_library_source_worker(env, id, false));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->code, "library_scan_busy");
  EXPECT_EQ(listed().size(), 4u) << "the first scan went on untouched";
}

TEST_F(CloudDoubleScanTest, TwoSourcesNeverListAtTheSameTime) {
  const std::string first = add_source(top, "影视");
  const std::string other_top = drive.add_folder("0", "其他");
  drive.add_file(other_top, "o1.mkv");
  const std::string inner = drive.add_folder(other_top, "内");
  drive.add_file(inner, "o2.mkv");
  const std::string second = add_source(other_top, "其他");
  std::thread other;
  on_payload(app, [&](const Json& event) {
    // While the first scan reads its first folder, the second one starts.
    if (event["sourceId"] == first && event["message"] == "正在读取云端目录" && !other.joinable()) {
      other = std::thread([&] { ASSERT_TRUE(scan_library_source_worker(env, second, false)); });
      while (state->cloud_scan_mutex.waiting() == 0) std::this_thread::yield();
    }
  });
  ASSERT_TRUE(scan_library_source_worker(env, first, false));
  other.join();
  EXPECT_EQ(listed(), (std::vector<std::string>{top, folder_a, folder_b, folder_c, other_top, inner}));
  auto snapshot = load_library_snapshot();
  ASSERT_TRUE(snapshot);
  // Five videos of the first source and two of the second; neither scan's results replaced the
  // other's.
  EXPECT_EQ(snapshot->entries.size(), 7u);
}

// The program is killed while it reads the third folder; at the next start
// the queue worker resumes the scan.
TEST_F(CloudDoubleScanTest, AScanKilledMidwayIsResumedAtTheNextStart) {
  const std::string id = add_source(top, "影视");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return into the test runner, so it leaves through _exit, which also skips
  // the parent's exit handlers. It restores a state and an app of its own instead of using the
  // fixture's copies.
  if (child == 0) {
    auto child_state = cloud.restore();
    RecordingApp child_app;
    int reads = 0;
    on_payload(child_app, [&](const Json& event) {
      // SIGKILL can't be caught, so no cleanup runs and only what was already on disk survives. It
      // strikes before the request for folder B is sent.
      if (event["message"] == "正在读取云端目录" && ++reads == 3) ::raise(SIGKILL);
    });
    (void)scan_library_source_worker(environment(*child_state, &child_app), id, false);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that finished its scan would have exited normally and fail here, so the kill is known
  // to have happened midway.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  auto sources = load_library_sources();
  ASSERT_TRUE(sources);
  // The killed scan had no chance to record an end, so the source still says "running"; the queue
  // worker below has to pick it up in that state.
  EXPECT_EQ(sources->front().scan_state, "running");
  auto kept = load_cloud_scan_checkpoint(sources->front());
  ASSERT_TRUE(kept && kept->has_value());
  const std::uint64_t started = (*kept)->started_at;
  EXPECT_EQ((*kept)->visited, (std::vector<std::string>{top, folder_a}));
  // The drive double answers from this process, so it recorded the child's requests too.
  EXPECT_EQ(listed(), (std::vector<std::string>{top, folder_a}));

  // Moves the time on, so a checkpoint rewritten with a new start would differ from `started`.
  cloud.clock.advance(std::chrono::hours(2));
  auto restarted = cloud.restore();
  std::vector<std::uint64_t> starts;
  on_payload(app, [&](const Json& event) {
    // This event comes once for each folder listed, so the resumed scan should add two starts, one
    // for B and one for C.
    if (event["message"] != "正在整理目录内容") return;
    auto now = load_cloud_scan_checkpoint(*load_library_sources()->begin());
    if (now && now->has_value()) starts.push_back((*now)->started_at);
  });
  library_scan_queue_worker(environment(*restarted, &app));
  // The resumed scan keeps the first start.
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{started, started}));
  // Only the folders the killed scan had not finished are listed.
  EXPECT_EQ(listed(), (std::vector<std::string>{top, folder_a, folder_b, folder_c}));
  const std::vector<std::string> messages = messages_of(app);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), "检测到未完成扫描，正在从上次进度继续");
  EXPECT_EQ(messages[1], "正在从断点继续读取云端目录");
  EXPECT_EQ(messages.back(), "扫描完成，发现 5 个视频文件");
  EXPECT_EQ(load_library_sources()->front().scan_state, "ready");
  EXPECT_FALSE(cloud_checkpoint_exists(id));
}

}  // namespace
}  // namespace zoz::library
