/*
 * Tests the folder walk of a cloud source against a fake drive whose folders refer back to each
 * other. The fixture lends the walk a lock and a lister, and the tests compare the files returned,
 * the folders asked for, the progress events and the checkpoint left on disk. Failed walks are run
 * a second time with the same source id, so the checkpoint is what links the two runs. Two tests
 * of another kind check that walks of different sources take turns at the drive and which names
 * count as videos.
 */
#include "library/cloud_scan.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/recording_app.h"
#include "fake_drive.h"
#include "library/scan_checkpoint.h"
#include "library_fixture.h"
#include "support/json.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::FakeDrive;

// One event as [message, visited, queued, found, directory].
Json brief(const testing::RecordedEvent& event) {
  Json payload = Json::parse(event.payload_json);
  return Json::array({payload["message"], payload["directoriesVisited"],
                      payload["directoriesQueued"], payload["mediaFound"],
                      payload["currentDirectory"]});
}

// The tree has a cycle and a duplicate on purpose: folder a lists b, b lists a, and x1.mkv appears
// in both 100 and a. A walk that did not remember ids would never end or would count x1 twice.
class CloudScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Of these files only x1.mkv and UP.MKV are videos; the text file, the bare ".mkv" and the
    // name without an extension must be passed over.
    drive.put("100", {FakeDrive::folder("a", "A"), FakeDrive::file("x1", "x1.mkv"),
                      FakeDrive::file("t", "notes.txt"), FakeDrive::folder("b", "B"),
                      FakeDrive::file("d", ".mkv"), FakeDrive::file("n", "noext"),
                      FakeDrive::file("u", "UP.MKV")});
    drive.put("a", {FakeDrive::file("a1", "a1.mp4"), FakeDrive::folder("b", "B again"),
                    FakeDrive::file("x1", "x1.mkv")});
    drive.put("b", {FakeDrive::file("b1", "b1.mkv"), FakeDrive::folder("a", "A again")});
    // Only a pointer is lent, so copies of `services` still share this one lock.
    services.lock = &lock;
    services.list_folder = drive.lister();
  }

  std::vector<Json> events() {
    std::vector<Json> out;
    for (const auto& event : app.events()) {
      EXPECT_EQ(event.event, "library:scan-progress");
      out.push_back(brief(event));
    }
    return out;
  }

  testing::LibraryFixture f;
  testing::RecordingApp app;
  FakeDrive drive;
  support::FifoMutex lock;
  CloudScanServices services;
  LibrarySource source = testing::cloud_source("100", "影视");
};

std::vector<std::string> ids(const std::vector<CloudMedia>& files) {
  std::vector<std::string> out;
  for (const CloudMedia& file : files) out.push_back(file.id);
  return out;
}

TEST_F(CloudScanTest, WalksBreadthFirstListingEachFolderOnce) {
  auto found = scan_cloud_library_folder(source, services, &app);
  ASSERT_TRUE(found) << found.error().message;
  // Files come in the order they were found, unsorted, and x1 stays where it was first seen, in
  // folder 100.
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"x1", "u", "a1", "b1"}));
  EXPECT_EQ(drive.listed_folders(), (std::vector<std::string>{"100", "a", "b"}));
  const CloudMedia& a1 = (*found)[2];
  EXPECT_EQ(a1.name, "a1.mp4");
  EXPECT_EQ(a1.path, "cloud://a1");
  EXPECT_EQ(a1.directory, "影视/A");
  EXPECT_EQ(a1.pick_code, "pc-a1");
  EXPECT_EQ(a1.thumbnail, "https://thumb.example/a1");
  // After A the queue drops to 1: A leaves it, and b, already waiting, is not added again. Found
  // rises only from 2 to 3, since x1 was counted in folder 100. B keeps the name it had when first
  // queued, not "B again".
  EXPECT_EQ(events(), (std::vector<Json>{
                          Json::parse(R"(["正在读取云端目录",0,1,0,"影视"])"),
                          Json::parse(R"(["正在整理目录内容",1,2,2,"影视"])"),
                          Json::parse(R"(["正在读取云端目录",1,2,2,"影视/A"])"),
                          Json::parse(R"(["正在整理目录内容",2,1,3,"影视/A"])"),
                          Json::parse(R"(["正在读取云端目录",2,1,3,"影视/B"])"),
                          Json::parse(R"(["正在整理目录内容",3,0,4,"影视/B"])"),
                      }));
  // The checkpoint stays until the caller has stored the results.
  auto checkpoint = load_cloud_scan_checkpoint(source);
  ASSERT_TRUE(checkpoint && checkpoint->has_value());
  EXPECT_TRUE((*checkpoint)->pending.empty());
  EXPECT_EQ((*checkpoint)->visited, (std::vector<std::string>{"100", "a", "b"}));
  EXPECT_EQ((*checkpoint)->files, *found);
}

TEST_F(CloudScanTest, TheDrivesRootIsListedWithoutAnId) {
  drive.put(std::nullopt, {FakeDrive::file("r", "root.mkv")});
  auto found = scan_cloud_library_folder(testing::cloud_source(std::nullopt, "QelLumo根目录"),
                                         services, nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(ids(*found), std::vector<std::string>{"r"});
  // The fake records a listing without an id as "root".
  EXPECT_EQ(drive.listed_folders(), std::vector<std::string>{"root"});
  EXPECT_EQ((*found)[0].directory, "QelLumo根目录");
}

TEST_F(CloudScanTest, AFailedListingKeepsTheCheckpointAndTheNextScanResumes) {
  testing::ScopedClock clock(1'700'000'000);
  // The second listing is folder a, so the walk fails with 100 done and both a and b still
  // pending.
  drive.fail_at(2);
  auto failed = scan_cloud_library_folder(source, services, &app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Qel 云端目录读取失败：网络请求失败");
  auto kept = load_cloud_scan_checkpoint(source);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->visited, std::vector<std::string>{"100"});
  EXPECT_EQ((*kept)->pending.front().parent_id, "a");  // the failed folder stays first
  EXPECT_EQ((*kept)->started_at, 1'700'000'000u);

  // Five hours later a fresh start would carry another time, which lets the last check tell a kept
  // start from a new one.
  clock.clock.advance(std::chrono::hours(5));
  auto resumed = scan_cloud_library_folder(source, services, &app);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(ids(*resumed), (std::vector<std::string>{"x1", "u", "a1", "b1"}));
  // Folder 100 is not listed again.
  EXPECT_EQ(drive.listed_folders(), (std::vector<std::string>{"100", "a", "a", "b"}));
  const std::vector<Json> seen = events();
  // The failed scan sent two events for 100 and one before reading a; the resumed scan sent two
  // each for a and b.
  ASSERT_EQ(seen.size(), 7u);  // three of the failed scan, four of the resumed one
  EXPECT_EQ(seen[2][0], "正在读取云端目录");
  EXPECT_EQ(seen[3][0], "正在从断点继续读取云端目录");
  EXPECT_EQ(seen[3][1], 1);  // one folder visited before
  auto after = load_cloud_scan_checkpoint(source);
  ASSERT_TRUE(after && after->has_value());
  EXPECT_EQ((*after)->started_at, 1'700'000'000u);  // the first start is kept
}

TEST_F(CloudScanTest, ACheckpointOfAnotherRootIsDeletedAndTheScanStartsFresh) {
  // Same id, other root name. Both sources use the same checkpoint file, but its directories begin
  // with the old name and can't serve the new one.
  LibrarySource renamed = source;
  renamed.root = "旧名";
  drive.fail_at(2);
  ASSERT_FALSE(scan_cloud_library_folder(renamed, services, nullptr));
  ASSERT_TRUE(cloud_checkpoint_exists(source.id));
  auto found = scan_cloud_library_folder(source, services, &app);
  ASSERT_TRUE(found);
  // The first two calls belong to the failed scan; then 100 is listed again, which shows that
  // nothing was resumed.
  EXPECT_EQ(drive.listed_folders(), (std::vector<std::string>{"100", "a", "100", "a", "b"}));
  EXPECT_EQ(brief(app.events()[0])[0], "正在读取云端目录");
  EXPECT_EQ((*found)[0].directory, "影视");
}

TEST_F(CloudScanTest, AMalformedCheckpointIsDeletedAndTheScanStartsFresh) {
  // JSON cut off in the middle, as a broken write would leave it. The scan has to treat it as no
  // checkpoint and not fail.
  testing::write_file(library_checkpoint_path(source.id), "{\"version\": 1, \"sourceId\": ");
  auto found = scan_cloud_library_folder(source, services, &app);
  ASSERT_TRUE(found);
  EXPECT_EQ(ids(*found).size(), 4u);
  EXPECT_EQ(brief(app.events()[0])[0], "正在读取云端目录");
}

TEST_F(CloudScanTest, TwoSourcesNeverListAtTheSameTime) {
  // Its root is folder b, which leads to a and from there back to b, so this scan makes two
  // listings.
  const LibrarySource other = testing::cloud_source("b", "另一个");
  services.list_folder = drive.lister("first");
  CloudScanServices second = services;
  second.list_folder = drive.lister("second");
  // Stops the first scan inside its second listing, in the middle of its walk. Waiting for that
  // before starting the second thread makes sure the first one holds the lock.
  drive.hold_at(2);
  std::thread first_scan([&] { ASSERT_TRUE(scan_cloud_library_folder(source, services, nullptr)); });
  drive.wait_held();
  std::thread second_scan([&] { ASSERT_TRUE(scan_cloud_library_folder(other, second, nullptr)); });
  // The second scan waits for the cloud scan lock, not at the drive.
  while (lock.waiting() == 0) std::this_thread::yield();
  drive.release();
  first_scan.join();
  second_scan.join();
  const std::vector<FakeDrive::Call> calls = drive.calls();
  // Three listings of the first scan (100, a, b) and two of the second (b, a).
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].lister, "first");
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(calls[i].lister, "second");
  // The first scan's last listing must have ended before the second's first one began; order of
  // arrival alone would not rule out an overlap.
  EXPECT_LE(calls[2].end, calls[3].start);
}

// The extension is what follows the last dot, in either case, and needs a name before it:
// "A.B.MP4" passes, ".mkv" does not. A byte that is not valid UTF-8 is refused without an error,
// and a name of 4094 characters is still judged by its ending.
TEST(CloudVideoNames, FollowTheExtensionRule) {
  EXPECT_TRUE(is_cloud_video_name("a.mkv"));
  EXPECT_TRUE(is_cloud_video_name("A.B.MP4"));
  EXPECT_FALSE(is_cloud_video_name(".mkv"));
  EXPECT_FALSE(is_cloud_video_name("mkv"));
  EXPECT_FALSE(is_cloud_video_name(".."));
  EXPECT_FALSE(is_cloud_video_name("a.mp3"));
  EXPECT_FALSE(is_cloud_video_name("a.\xff"));
  EXPECT_TRUE(is_cloud_video_name(std::string(4090, 'x') + ".mkv"));
}

}  // namespace
}  // namespace zoz::library
