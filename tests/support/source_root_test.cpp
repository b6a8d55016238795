#include "support/source_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/ordinary_file_access.h"
#include "common/temp_dir.h"
#include "support/json_store.h"

namespace zoz::support {
namespace {

namespace fs = std::filesystem;

// What a probe finds of a root in each shape a drive that went away leaves.
TEST(SourceRoot, TheProbeTellsEachShapeOfARoot) {
  testing::TempDir dir;
  const fs::path base = dir.path() / "盘";
  fs::create_directories(base / "empty");
  fs::create_directories(base / "full");
  std::ofstream(base / "full" / "a.mkv") << "x";
  std::ofstream(base / "file") << "x";
  fs::create_directories(base / "locked");
  ::chmod((base / "locked").c_str(), 0);

  RootProbe full = probe_source_root((base / "full").string());
  EXPECT_EQ(full.reach, RootReach::listed);
  EXPECT_FALSE(full.empty);
  EXPECT_TRUE(full.device);
  EXPECT_TRUE(full.on_parent_device) << "a folder of the temporary disk, no mount point";
  RootProbe empty = probe_source_root((base / "empty").string());
  EXPECT_EQ(empty.reach, RootReach::listed);
  EXPECT_TRUE(empty.empty);
  EXPECT_EQ(probe_source_root((base / "gone").string()).reach, RootReach::missing);
  EXPECT_EQ(probe_source_root((base / "file").string()).reach, RootReach::missing);
  {
    testing::OrdinaryFileAccess ordinary;
    EXPECT_EQ(probe_source_root((base / "locked").string()).reach, RootReach::denied);
  }
  ::chmod((base / "locked").c_str(), 0755);
  // The root of the file system is its own parent.
  EXPECT_TRUE(probe_source_root("/").on_parent_device);
}

// The rule, case by case: a root that was not listed is unavailable; one
// that lists empty only while items are stored; one that came down onto
// its parent's device only when none of the stored items is found there.
TEST(SourceRoot, WhenARootIsUnavailable) {
  RootProbe listed;
  listed.reach = RootReach::listed;
  listed.device = 1;
  listed.on_parent_device = true;
  RootProbe empty = listed;
  empty.empty = true;
  RootProbe mounted = listed;
  mounted.device = 9;
  mounted.on_parent_device = false;
  RootProbe missing;
  missing.reach = RootReach::missing;
  RootProbe gone;
  gone.reach = RootReach::unreachable;

  struct Case {
    const char* name;
    RootProbe probe;
    std::optional<std::uint64_t> stored_device;
    std::size_t stored;
    bool found;
    bool unavailable;
  };
  const Case cases[] = {
      {"missing, nothing stored", missing, std::nullopt, 0, false, true},
      {"missing", missing, 1, 3, false, true},
      {"not listed", gone, 1, 3, false, true},
      {"empty, nothing stored", empty, std::nullopt, 0, false, false},
      {"empty", empty, 1, 3, false, true},
      {"listed on its device", listed, 1, 3, false, false},
      {"never measured", listed, std::nullopt, 3, false, false},
      {"came down from another device", listed, 7, 3, false, true},
      {"came down, its items found there", listed, 7, 3, true, false},
      {"came down, nothing stored", listed, 7, 0, false, false},
      {"mounted under another number", mounted, 7, 3, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(root_unavailable(c.probe, c.stored_device, c.stored, c.found), c.unavailable)
        << c.name;
  }
  EXPECT_EQ(unavailable_root_reason(RootReach::missing), "来源目录不可用（未挂载或已断开）");
  EXPECT_EQ(unavailable_root_reason(RootReach::unreachable), "来源目录不可用（未挂载或已断开）");
  EXPECT_EQ(unavailable_root_reason(RootReach::denied), "来源目录无法读取（当前账号没有访问权限）");
}

// A damaged store moves aside under a name of its time, never over another.
TEST(SourceRoot, ADamagedFileIsSetAsideWithoutReplacingAnything) {
  testing::TempDir dir;
  const fs::path store = dir.path() / "store.json";
  std::ofstream(store) << "{";
  auto first = set_aside_damaged_file(store, 1'700'000'000);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(first->filename(), "store.json.damaged-20231114-221320");
  EXPECT_FALSE(fs::exists(store));
  std::ofstream(store) << "[";
  auto second = set_aside_damaged_file(store, 1'700'000'000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "store.json.damaged-20231114-221320-2");
  std::ifstream kept(*first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{");
  EXPECT_FALSE(set_aside_damaged_file(dir.path() / "none.json", 1'700'000'000));
}

}  // namespace
}  // namespace zoz::support
