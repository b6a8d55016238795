// A library source on a drive that is not mounted, and a library.json that
// no longer reads: what the scans keep and how they find their way back.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/recording_app.h"
#include "fake_drive.h"
#include "library/library_scan.h"
#include "library/library_sources.h"
#include "library/metadata_edits.h"
#include "library_fixture.h"
#include "support/json.h"
#include "support/source_root.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::read_file;
using testing::write_file;

// The device lookup of the tests below: the mounted root lies on a device
// of its own, everything else on the disk's.
constexpr std::uint64_t kDisk = 1;
std::string mounted_root;
std::uint64_t mounted_device = kDisk;

std::optional<std::uint64_t> fake_device(const std::string& path) {
  return path == mounted_root ? mounted_device : kDisk;
}

class UnavailableSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.running = std::make_shared<RunningScans>();
    env.cloud.lock = &cloud_lock;
    env.cloud.list_folder = drive.lister();
    env.app = &app;
  }
  void TearDown() override { support::set_device_lookup(nullptr); }

  fs::path root() const { return f.media() / "移动硬盘"; }
  fs::path away() const { return f.media() / "拔下的盘"; }

  std::string add(const fs::path& folder) {
    auto snapshot = add_local_library_source(folder.string());
    EXPECT_TRUE(snapshot) << snapshot.error().code;
    return snapshot->sources.back().id;
  }

  LibrarySource stored_source(const std::string& id) {
    auto sources = load_library_sources();
    EXPECT_TRUE(sources);
    for (const LibrarySource& source : *sources) {
      if (source.id == id) return source;
    }
    ADD_FAILURE() << "no source " << id;
    return {};
  }

  // Three videos, scanned, every one matched and one edited by hand.
  std::string add_matched_and_edited() {
    write_file(root() / "Film.2019.mkv", "f");
    write_file(root() / "Show" / "Show.S01E01.mkv", "1");
    write_file(root() / "Show" / "Show.S01E02.mkv", "2");
    const std::string id = add(root());
    EXPECT_TRUE(scan_library_source_worker(env, id, false));
    auto entries = load_library_entries();
    EXPECT_TRUE(entries);
    std::int64_t tmdb = 100;
    for (LibraryEntry& entry : *entries) {
      entry.tmdb_id = tmdb++;
      entry.title = "片 " + entry.file_name;
      entry.scrape_state = "matched";
      entry.poster_url = "https://image.example/" + entry.file_name + ".jpg";
    }
    EXPECT_TRUE(save_library_entries(*entries));
    LibraryMetadataUpdate update;
    update.title = "我的电影";
    update.kind = "电影";
    update.media_role = "main";
    update.overview = "自己写的简介";
    update.locked_fields = {"title", "overview"};
    const std::string film = id + "|" + (fs::canonical(root()) / "Film.2019.mkv").string();
    EXPECT_TRUE(update_library_metadata({film}, update));
    return id;
  }

  // What the user made of the source's entries, one line per entry.
  std::vector<std::string> work(const std::string& id) {
    auto entries = load_library_entries();
    EXPECT_TRUE(entries);
    std::vector<std::string> lines;
    for (const LibraryEntry& entry : *entries) {
      if (entry.source_id != id) continue;
      std::string line = entry.id + " " + entry.title + " " + std::to_string(*entry.tmdb_id) + " " +
                         entry.scrape_state + " " + entry.overview.value_or("-") + " " +
                         entry.poster_url.value_or("-") + " " + std::to_string(entry.added_at);
      for (const std::string& lock : entry.metadata.locked_fields) line += " " + lock;
      lines.push_back(line);
    }
    return lines;
  }

  Json last_event() {
    EXPECT_FALSE(app.events().empty());
    return app.events().empty() ? Json() : Json::parse(app.events().back().payload_json);
  }

  // A scan of the source that finds it unavailable, both ways.
  void expect_unavailable(const std::string& id, const std::string& message) {
    const std::vector<std::string> before = work(id);
    auto scanned = scan_library_source_worker(env, id, false);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().code, "library_source_unavailable");
    EXPECT_EQ(scanned.error().message, message);
    EXPECT_EQ(stored_source(id).scan_state, "unavailable");
    EXPECT_EQ(stored_source(id).scan_error, message);
    EXPECT_EQ(last_event()["state"], "unavailable");
    EXPECT_EQ(last_event()["message"], message);
    EXPECT_EQ(work(id), before);

    auto whole = scan_library(env);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(stored_source(id).scan_state, "unavailable");
    EXPECT_EQ(stored_source(id).scan_error, message);
    EXPECT_EQ(work(id), before);
  }

  testing::LibraryFixture f;
  testing::ScopedClock clock{1'700'000'000};
  testing::RecordingApp app;
  testing::FakeDrive drive;
  support::FifoMutex cloud_lock;
  LibraryScanEnv env;
};

TEST_F(UnavailableSourceTest, AFolderSwappedForAnEmptyOneOrNoneKeepsEveryEntryTillItIsBack) {
  const std::string id = add_matched_and_edited();
  const std::vector<std::string> made = work(id);
  ASSERT_EQ(made.size(), 3u);
  const std::string stored = read_file(f.data() / "library.json");

  // The drive unplugged: its mount point is an empty folder.
  fs::rename(root(), away());
  fs::create_directory(root());
  expect_unavailable(id, "来源目录不可用（未挂载或已断开），已保留 3 个条目");
  EXPECT_EQ(read_file(f.data() / "library.json"), stored);

  // Or no folder at all.
  fs::remove(root());
  expect_unavailable(id, "来源目录不可用（未挂载或已断开），已保留 3 个条目");

  // The drive back: every id, match, edit and lock as they were.
  fs::rename(away(), root());
  auto back = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(work(id), made);
  EXPECT_EQ(stored_source(id).scan_state, "ready");
  EXPECT_EQ(stored_source(id).scan_error, std::nullopt);
  EXPECT_EQ(stored_source(id).matched_count, 3u);
  EXPECT_EQ(last_event()["state"], "completed");

  // A file deleted from the mounted drive goes, as before.
  fs::remove(root() / "Show" / "Show.S01E02.mkv");
  ASSERT_TRUE(scan_library_source_worker(env, id, false));
  std::vector<std::string> left = made;
  std::erase_if(left, [](const std::string& line) { return line.find("S01E02") != std::string::npos; });
  EXPECT_EQ(work(id), left);
  // And so does the last one, from a mounted drive that keeps other files.
  fs::remove(root() / "Film.2019.mkv");
  fs::remove(root() / "Show" / "Show.S01E01.mkv");
  auto emptied = scan_library(env);
  ASSERT_TRUE(emptied) << emptied.error().message;
  EXPECT_TRUE(work(id).empty());
  EXPECT_EQ(stored_source(id).scan_state, "ready");

  // A new source over an empty or missing folder holds nothing to keep.
  fs::create_directory(f.media() / "空");
  const std::string empty = add(f.media() / "空");
  auto nothing = scan_library_source_worker(env, empty, false);
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_EQ(stored_source(empty).scan_state, "ready");
  fs::remove(f.media() / "空");
  auto gone = scan_library_source_worker(env, empty, false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "来源目录不可用（未挂载或已断开）");
}

TEST_F(UnavailableSourceTest, AMountPointWhoseDriveWentAwayIsToldByItsDevice) {
  mounted_root = fs::weakly_canonical(root()).string();
  mounted_device = 7;
  support::set_device_lookup(&fake_device);
  const std::string id = add_matched_and_edited();
  const std::vector<std::string> made = work(id);
  EXPECT_EQ(stored_source(id).root_device, 7u);

  // Unmounted: the mount point holds what lay there before the drive was
  // mounted over it, on the disk's device.
  fs::rename(root(), away());
  write_file(root() / "stray.mkv", "s");
  mounted_device = kDisk;
  expect_unavailable(id, "来源目录不可用（未挂载或已断开），已保留 3 个条目");
  EXPECT_EQ(stored_source(id).root_device, 7u);

  // Mounted again, as another device number: found again.
  fs::remove_all(root());
  fs::rename(away(), root());
  mounted_device = 9;
  ASSERT_TRUE(scan_library_source_worker(env, id, false));
  EXPECT_EQ(work(id), made);
  EXPECT_EQ(stored_source(id).root_device, 9u);

  // The library copied onto the disk under the old mount point: its files
  // are found there, so it is the source's from now on.
  mounted_device = kDisk;
  write_file(root() / "New.mkv", "n");
  auto copied = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(work(id).size(), 4u);
  EXPECT_EQ(stored_source(id).root_device, kDisk);
}

TEST_F(UnavailableSourceTest, ADamagedLibraryJsonIsRefusedUntilARescanMovesItAside) {
  write_file(f.media() / "A" / "a.mkv", "a");
  write_file(f.media() / "B" / "b.mkv", "b");
  const std::string a = add(f.media() / "A");
  const std::string b = add(f.media() / "B");
  ASSERT_TRUE(scan_library_source_worker(env, a, false));
  ASSERT_TRUE(scan_library_source_worker(env, b, false));
  const std::string good = read_file(f.data() / "library.json");
  const fs::path store = f.data() / "library.json";

  struct Case {
    const char* name;
    std::string bytes;
    bool whole_library;
    const char* aside;
  };
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), false, "library.json.damaged-20231114-221320"},
      {"emptied", "", true, "library.json.damaged-20231114-221320-2"},
      {"not UTF-8", "\xFF\xFE[" + good.substr(1), false, "library.json.damaged-20231114-221320-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(store, c.bytes);
    // Every other command refuses it and leaves it as it is.
    auto snapshot = load_library_snapshot();
    ASSERT_FALSE(snapshot);
    EXPECT_TRUE(snapshot.error().code == "library_storage_invalid" ||
                snapshot.error().code == "library_storage_read_failed")
        << snapshot.error().code;
    auto removed = remove_library_entries({a + "|x"});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, snapshot.error().code);
    LibraryMetadataUpdate update;
    update.title = "x";
    update.kind = "电影";
    update.media_role = "main";
    auto edited = update_library_metadata({a + "|x"}, update);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().code, snapshot.error().code);
    EXPECT_EQ(read_file(store), c.bytes);

    // The rescan the refusal asks for moves it aside and builds anew.
    const std::string note = std::string("影库数据文件已损坏，已移至 ") + c.aside + " 并重新建立";
    if (c.whole_library) {
      auto rebuilt = scan_library(env);
      ASSERT_TRUE(rebuilt) << rebuilt.error().message;
      EXPECT_EQ(rebuilt->entries.size(), 2u);
      EXPECT_EQ(stored_source(a).scan_error, note);
      EXPECT_EQ(stored_source(b).scan_error, note);
    } else {
      auto rebuilt = scan_library_source_worker(env, a, false);
      ASSERT_TRUE(rebuilt) << rebuilt.error().message;
      ASSERT_EQ(rebuilt->entries.size(), 1u);
      EXPECT_EQ(rebuilt->entries[0].file_name, "a.mkv");
      EXPECT_EQ(stored_source(a).scan_state, "ready");
      EXPECT_EQ(stored_source(a).scan_error, note);
      EXPECT_EQ(last_event()["message"], "扫描完成，发现 1 个视频文件；" + note);
      // The other source's entries went with the file: it asks for a scan.
      EXPECT_EQ(stored_source(b).scan_state, std::nullopt);
      EXPECT_EQ(stored_source(b).scan_error, "影库数据已重建，请重新扫描此文件源");
      EXPECT_EQ(stored_source(b).scrape_total, 0u);
      ASSERT_TRUE(scan_library_source_worker(env, b, false));
      EXPECT_EQ(stored_source(b).scan_error, std::nullopt);
    }
    EXPECT_EQ(read_file(f.data() / c.aside), c.bytes) << "kept beside the store";
    auto entries = load_library_entries();
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2u);
  }

  // A store that cannot be read at all is no damaged text: it stays.
  fs::remove(store);
  fs::create_directory(store);
  auto failed = scan_library_source_worker(env, a, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "library_storage_read_failed");
  EXPECT_TRUE(fs::is_directory(store));
}

}  // namespace
}  // namespace zoz::library
