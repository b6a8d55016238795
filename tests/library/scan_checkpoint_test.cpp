/*
 * Pins down how the progress of a cloud scan is kept in a JSON file named after the source id. The
 * first test fixes the names; the others put something at that path, by saving or by hand, then
 * look at what the calls report and what stays on disk. A load answers on two levels: the outer
 * value says whether the call worked, the inner one whether a usable checkpoint was found.
 */
#include "library/scan_checkpoint.h"

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class CheckpointTest : public ::testing::Test {
 protected:
  fs::path folder() const { return f.data() / "library-scan-checkpoints"; }

  testing::LibraryFixture f;
  // Gives the source id "cloudqel:123", the root id "123" and the root "影视"; the JSON literals
  // below repeat these values, so they must change together.
  LibrarySource source = testing::cloud_source("123", "影视");
};

TEST_F(CheckpointTest, NamesAreSipHashOfTheSourceId) {
  // SipHash-1-3, zero key, over the id's bytes and 0xFF; 16 digits, zeros kept.
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"cloudqel:root", "954e0221a787acf4.json"},
      {"cloudqel:123", "117c6376856b2f2d.json"},
      {"cloudqel:0", "0f9974af81453f71.json"},
      {"cloudqel:网盘目录", "862e2126d89d9ae2.json"},
      {"", "30406ea523c53def.json"},
  };
  for (const auto& c : cases) {
    // The whole path is compared, because a checkpoint already on disk is no longer found once its
    // folder or hash changes.
    EXPECT_EQ(library_checkpoint_path(c.id), folder() / c.name) << c.id;
  }
}

TEST_F(CheckpointTest, SavesReadsBackAndClears) {
  // Freezes the time that ends up in updatedAt; startedAt comes from the last argument of the save
  // call.
  testing::ScopedClock clock(1'700'000'500);
  std::deque<CloudScanDirectory> pending{{"9", "影视/b"}, {std::nullopt, "影视"}};
  // An unordered set has no fixed order, yet the text below is compared exactly, so the ids must
  // be written sorted: as strings, "10" comes before "5".
  std::unordered_set<std::string> visited{"root", "5", "10"};
  std::vector<CloudMedia> files{{"f", "a.mkv", "cloud://f", "影视", 3, "pc", "5", std::nullopt}};
  ASSERT_TRUE(save_cloud_scan_checkpoint(source, pending, visited, files, 1'600'000'000));
  const std::string text = read_file(library_checkpoint_path(source.id));
  EXPECT_EQ(text, R"({
  "version": 1,
  "sourceId": "cloudqel:123",
  "rootId": "123",
  "root": "影视",
  "pending": [
    {
      "parentId": "9",
      "directory": "影视/b"
    },
    {
      "parentId": null,
      "directory": "影视"
    }
  ],
  "visited": [
    "10",
    "5",
    "root"
  ],
  "files": [
    {
      "id": "f",
      "name": "a.mkv",
      "path": "cloud://f",
      "directory": "影视",
      "size": 3,
      "pickCode": "pc",
      "parentId": "5",
      "thumbnail": null
    }
  ],
  "startedAt": 1600000000,
  "updatedAt": 1700000500
})");
  auto loaded = load_cloud_scan_checkpoint(source);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->pending, std::vector<CloudScanDirectory>(pending.begin(), pending.end()));
  EXPECT_EQ((*loaded)->files, files);
  EXPECT_EQ((*loaded)->started_at, 1'600'000'000u);
  EXPECT_TRUE(cloud_checkpoint_exists(source.id));
  ASSERT_TRUE(clear_cloud_scan_checkpoint(source.id));
  EXPECT_FALSE(cloud_checkpoint_exists(source.id));
  // Clearing what is not there succeeds; an empty scan writes empty lists.
  ASSERT_TRUE(clear_cloud_scan_checkpoint(source.id));
  ASSERT_TRUE(save_cloud_scan_checkpoint(source, {}, {}, {}, 1));
  const std::string empty = read_file(library_checkpoint_path(source.id));
  EXPECT_NE(empty.find("\"pending\": [],\n  \"visited\": [],\n  \"files\": [],"), std::string::npos);
  // The visited set reads back whatever order the file lists it in.
  write_file(library_checkpoint_path(source.id),
             R"({"version":1,"sourceId":"cloudqel:123","rootId":"123","root":"影视","pending":[],
                 "visited":["b","a","root"],"files":[],"startedAt":1,"updatedAt":2})");
  loaded = load_cloud_scan_checkpoint(source);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->visited, (std::vector<std::string>{"b", "a", "root"}));
}

TEST_F(CheckpointTest, StaleOrDamagedCheckpointsAreDeleted) {
  const std::string good =
      R"({"version":1,"sourceId":"cloudqel:123","rootId":"123","root":"影视","pending":[],)"
      R"("visited":[],"files":[],"startedAt":1,"updatedAt":2})";
  // Swaps the first match in a copy of good. The searched text must occur there, otherwise find
  // gives npos and replace throws std::out_of_range.
  auto with = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& text :
       {with("\"version\":1", "\"version\":2"), with("\"version\":1", "\"version\":256"),
        with("\"sourceId\":\"cloudqel:123\"", "\"sourceId\":\"cloudqel:124\""),
        with("\"rootId\":\"123\"", "\"rootId\":null"), with("\"root\":\"影视\"", "\"root\":\"别名\""),
        with("\"startedAt\":1,", ""), with("\"files\":[]", "\"files\":[{}]"),
        with("\"pending\":[]", "\"pending\":[],\"pending\":[]"), std::string("{}"),
        good.substr(0, good.size() / 2), good + "x", std::string("\xff")}) {
    write_file(library_checkpoint_path(source.id), text);
    // Left by a writer that is gone (no process has a number above 2^22).
    const fs::path stray = fs::path(library_checkpoint_path(source.id)) += ".4194305-1.tmp";
    // The suffix is joined to the file name, not added as a subfolder, so the stray lies beside
    // the checkpoint. 4194305 is 2^22 + 1, just past the highest process number.
    write_file(stray, "stray");
    auto loaded = load_cloud_scan_checkpoint(source);
    ASSERT_TRUE(loaded) << text;
    // Damage is not reported as an error: the caller sees the same result as when no checkpoint
    // exists.
    EXPECT_FALSE(loaded->has_value()) << text;
    EXPECT_FALSE(fs::exists(library_checkpoint_path(source.id))) << text;
    EXPECT_FALSE(fs::exists(stray)) << text;
  }
  // The array form of the nine values reads.
  write_file(library_checkpoint_path(source.id),
             R"([1,"cloudqel:123","123","影视",[["7","影视/x"]],["root"],[],5,6])");
  // The values stand in the order of the object's keys, so 5 is startedAt and 6 is updatedAt; the
  // pending entry is an array too.
  auto loaded = load_cloud_scan_checkpoint(source);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->pending, (std::vector<CloudScanDirectory>{{"7", "影视/x"}}));
}

TEST_F(CheckpointTest, AFolderInItsPlaceIsLeftAlone) {
  // No save has run yet in this test, so this also creates the parent folder.
  fs::create_directories(library_checkpoint_path(source.id));
  auto loaded = load_cloud_scan_checkpoint(source);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(fs::is_directory(library_checkpoint_path(source.id)));
  EXPECT_FALSE(cloud_checkpoint_exists(source.id));
  auto cleared = clear_cloud_scan_checkpoint(source.id);
  // A missing file clears with success, but a folder at the path is an error, since it is still
  // there afterwards.
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().code, "library_scan_checkpoint_clear_failed");
  auto saved = save_cloud_scan_checkpoint(source, {}, {}, {}, 1);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "library_scan_checkpoint_commit_failed");
  EXPECT_EQ(saved.error().message, "影库扫描进度保存未完成");
}

}  // namespace
}  // namespace zoz::library
