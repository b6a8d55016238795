/*
 * Runs the local scan over real folder trees in a temporary directory and compares the command's
 * answer, the stored catalog files and the progress events. Tests of the walk alone call
 * run_local_scan; others go through the commands, where a scan walks the source and then stores
 * what it found. The callback given to set_scan_hook cuts in at the walked or storing stage, so
 * that an edit, a removal or a kill falls exactly there. Hooks, the device lookup and folder
 * permissions outlast a single call and must be put back after use.
 */
#include "local/local_scan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "common/command_fixture.h"
#include "common/ordinary_file_access.h"
#include "image_fixtures.h"
#include "local/local_media.h"
#include "local/local_paths.h"
#include "media_fixtures.h"
#include "support/clock.h"
#include "support/source_root.h"
#include "support/task_runtime.h"

namespace zoz::local {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::Answer;

class LocalScanTest : public ::testing::Test {
 protected:
  // The new source is taken to be the last in the answer, so the id returned is that of the folder
  // just added.
  std::string add(const fs::path& folder) {
    Answer answer =
        f.call("add_local_source", support::write_json(Json{{"path", folder.string()}}));
    EXPECT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
    return answer.json()["sources"].back()["id"];
  }
  Answer scan(const std::string& id) {
    return f.call("scan_local_source", support::write_json(Json{{"sourceId", id}}));
  }
  // Collects the events of the fixture's whole life, not of the last scan alone, so after two
  // scans both sets are in the list. Name and target are checked on the way.
  std::vector<Json> events() {
    std::vector<Json> out;
    for (const auto& event : f.app().events()) {
      EXPECT_EQ(event.event, "local:scan-progress");
      EXPECT_FALSE(event.target) << "progress goes to every window";
      out.push_back(*support::parse_json(event.payload_json));
    }
    return out;
  }

  testing::CommandFixture f;
};

// Media files below `root` in the walk's order, made by hand from the
// tree the test builds.
struct Tree {
  fs::path root;
  std::vector<std::string> walk;  // relative paths
};

Tree build_tree(const fs::path& base) {
  Tree tree{base / "媒体 库", {}};
  const fs::path& root = tree.root;
  std::vector<std::string> formats =
      testing::make_every_media_extension(root / "all formats", "clip");
  std::sort(formats.begin(), formats.end());

  testing::make_video(root / "Season 1" / "第 1 集.mkv", 0.5);
  fs::create_directories(root / "Season 1" / "Extras");
  fs::copy_file(root / "all formats" / "clip.mp4", root / "Season 1" / "Extras" / "making of.mp4");
  fs::copy_file(root / "all formats" / "clip.mp3", root / ".hidden.mp3");
  fs::create_directories(root / ".config");
  fs::copy_file(root / "all formats" / "clip.flac", root / ".config" / "song.flac");
  fs::copy_file(root / "all formats" / "clip.mkv", root / "UPPER.MKV");
  fs::copy_file(root / "all formats" / "clip.mkv", root / ".mkv");  // no extension
  testing::write_bytes(root / "notes.txt", "not media");
  testing::write_bytes(root / "cover.jpg", testing::solid_png(2, 2, {1, 2, 3, 255}));
  testing::write_bytes(root / "x.mp3.part", "unfinished");
  testing::write_bytes(root / "empty folder" / ".keep", "");
  // Links are skipped whatever they point to: a loop, a file, a folder outside.
  fs::create_directory_symlink(root, root / "loop");
  fs::create_symlink(root / "UPPER.MKV", root / "link.mkv");
  testing::make_video(base / "elsewhere" / "outside.mp4", 0.3);
  fs::create_directory_symlink(base / "elsewhere", root / "elsewhere");

  // Names are compared byte by byte at each level: '.' is 0x2E, 'S' 0x53, 'U' 0x55 and 'a' 0x61,
  // so the hidden names come first and "all formats" last. Inside Season 1 the folder Extras
  // (0x45) stands before the file whose name begins with 0xE7.
  tree.walk = {".config/song.flac", ".hidden.mp3", "Season 1/Extras/making of.mp4",
               "Season 1/第 1 集.mkv", "UPPER.MKV"};
  for (const std::string& name : formats) tree.walk.push_back("all formats/" + name);
  return tree;
}

TEST_F(LocalScanTest, AReadTreeIsScannedWithProgressAndStableIds) {
  const Tree tree = build_tree(f.temp.path());
  // Answers carry canonical paths, which differ from tree.root if the temporary directory is
  // reached through a link.
  const std::string root = fs::canonical(tree.root).string();
  const std::string id = add(tree.root);
  const std::uint64_t started = support::unix_now_seconds();

  Answer answer = scan(id);
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  const Json catalog = answer.json();
  const std::size_t count = tree.walk.size();
  ASSERT_EQ(count, 42u) << "every extension of both sets, and five more files";

  // Progress: the 1st, every 25th, then the total, with camelCase payloads.
  std::vector<Json> seen = events();
  // With 42 files the steps are 1 and 25; 50 is not reached, and the completed event brings the
  // total. walk[24] is the 25th file, as the index starts at 0.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(f.app().events()[0].payload_json,
            R"({"sourceId":")" + id + R"(","state":"running","scanned":1,"currentPath":")" + root +
                "/" + tree.walk[0] + R"(","message":null})");
  EXPECT_EQ(seen[1]["scanned"], 25);
  EXPECT_EQ(seen[1]["currentPath"], root + "/" + tree.walk[24]);
  EXPECT_EQ(f.app().events()[2].payload_json,
            R"({"sourceId":")" + id + R"(","state":"completed","scanned":)" +
                std::to_string(count) + R"(,"currentPath":null,"message":null})");

  // The source is ready and counted.
  const Json& source = catalog["sources"][0];
  EXPECT_EQ(source["scanState"], "ready");
  EXPECT_TRUE(source["scanError"].is_null());
  EXPECT_EQ(source["itemCount"], count);
  EXPECT_GE(source["lastScanAt"].get<std::uint64_t>(), started);

  // Every media file once, with what the listing says of it.
  const Json& entries = catalog["entries"];
  ASSERT_EQ(entries.size(), count);
  std::set<std::string> relative;
  std::string previous;
  for (const Json& entry : entries) {
    const std::string rel = entry["relativePath"];
    relative.insert(rel);
    const fs::path path = tree.root / rel;
    EXPECT_EQ(entry["path"], root + "/" + rel);
    // The id follows from the absolute path, so a rescan arrives at the same one as long as the
    // file stays where it is.
    EXPECT_EQ(entry["id"], local_media_id(root + "/" + rel));
    EXPECT_EQ(entry["sourceId"], id);
    EXPECT_EQ(entry["fileName"], path.filename().string());
    EXPECT_EQ(entry["mediaType"], local_media_type(path));
    EXPECT_EQ(entry["size"], fs::file_size(path)) << rel;
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(entry["modifiedAt"], static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    EXPECT_GE(entry["lastSeenAt"].get<std::uint64_t>(), started);
    EXPECT_EQ(entry["isAvailable"], true);
    // Stored in the order of their lower-cased names.
    const std::string lowered = unicode_lowercase(entry["fileName"].get<std::string>());
    EXPECT_LE(previous, lowered);
    previous = lowered;
  }
  // The stored order differs from the walk's, so the paths are compared as sets; together with the
  // entry count this also shows that no file came twice.
  EXPECT_EQ(relative, std::set<std::string>(tree.walk.begin(), tree.walk.end()));
  EXPECT_EQ(entries[0]["fileName"], ".hidden.mp3") << "hidden files count like any other";
  EXPECT_EQ(entries[0]["mediaType"], "audio");

  // A rescan finds the same files under the same ids.
  fs::remove(tree.root / "UPPER.MKV");
  testing::write_bytes(tree.root / "new.opus", "");
  Answer again = scan(id);
  ASSERT_EQ(again.kind, Answer::Kind::resolved) << again.text;
  std::map<std::string, std::string> ids_before, ids_after;
  for (const Json& entry : entries) ids_before[entry["relativePath"]] = entry["id"];
  const Json rescanned = again.json();
  for (const Json& entry : rescanned["entries"]) ids_after[entry["relativePath"]] = entry["id"];
  // One file went and one came. With each taken out of its map, the rest must agree pair for pair,
  // path and id.
  ids_before.erase("UPPER.MKV");
  EXPECT_EQ(ids_after.count("new.opus"), 1u);
  ids_after.erase("new.opus");
  EXPECT_EQ(ids_after, ids_before);
}

TEST_F(LocalScanTest, TheWalkIsDepthFirstInByteOrder) {
  const fs::path root = f.temp.path() / "root";
  for (const char* name : {"b.mkv", "A/x.mp4", "a.mkv", "Z.mkv", "A/B/deep.mp3", "a/y.mkv"}) {
    testing::write_bytes(root / name, "x");
  }
  // The walk is called directly because the catalog sorts its entries by lower-cased name, which
  // would hide the order in which they were found.
  LocalSource source{
      "local-source:test", "root", fs::canonical(root).string(), 0, "idle", {}, {}, 0};
  auto walked = run_local_scan(source, f.app());
  ASSERT_TRUE(walked);
  std::vector<std::string> order;
  for (const LocalMediaEntry& entry : *walked) order.push_back(entry.relative_path);
  // Files and folders of one level are sorted together by name, not by full path. So the folder
  // "a" comes before "a.mkv", being its prefix, though in full paths '.' (0x2E) would put "a.mkv"
  // before "a/y.mkv" ('/' is 0x2F).
  EXPECT_EQ(order, (std::vector<std::string>{"A/B/deep.mp3", "A/x.mp4", "Z.mkv", "a/y.mkv", "a.mkv",
                                             "b.mkv"}));
}

// Names that are no UTF-8 have no text that names them: two such files
// are never one entry whose path names neither. They, and a folder so
// named, are refused; the source says so, and every stored path exists.
TEST_F(LocalScanTest, NamesThatAreNoUtf8AreRefusedAndReported) {
  const fs::path root = f.temp.path() / "odd";
  for (const char* name : {"bad\xff name.mkv", "bad\xfe name.mkv", "fine.mkv", "\xfe\xfe/in.mp3"}) {
    testing::write_bytes(root / name, "x");
  }
  const std::string id = add(root);
  Answer answer = scan(id);
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  const Json catalog = answer.json();
  // With the bad byte replaced by U+FFFD, both files would read the same and so share one path and
  // one id. Only fine.mkv can be stored.
  ASSERT_EQ(catalog["entries"].size(), 1u);
  EXPECT_EQ(catalog["entries"][0]["fileName"], "fine.mkv");
  for (const Json& entry : catalog["entries"]) {
    EXPECT_TRUE(fs::exists(entry["path"].get<std::string>())) << entry["path"];
  }
  const Json& source = catalog["sources"].back();
  EXPECT_EQ(source["scanState"], "ready");
  EXPECT_EQ(source["itemCount"], 1);
  const std::string note = source["scanError"].get<std::string>();
  // The three are the two files and the folder. in.mp3 below that folder is not counted, as the
  // walk does not go in. The note stands beside the state "ready", since skipped names do not fail
  // a scan.
  EXPECT_TRUE(note.starts_with("已跳过 3 个名称不是 UTF-8 的目录或媒体文件：")) << note;
  EXPECT_NE(note.find(fs::canonical(root).string() + "/bad\xEF\xBF\xBD name.mkv"),
            std::string::npos);
}

TEST_F(LocalScanTest, SixtyFilesReportAtOneTwentyFiveAndFifty) {
  const fs::path root = f.temp.path() / "sixty";
  for (int i = 0; i < 60; ++i)
    testing::write_bytes(root / ("track " + std::to_string(100 + i) + ".mp3"), "x");
  ASSERT_EQ(scan(add(root)).kind, Answer::Kind::resolved);
  std::vector<std::uint64_t> counts;
  std::vector<std::string> states;
  for (const Json& event : events()) {
    counts.push_back(event["scanned"]);
    states.push_back(event["state"]);
  }
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 25, 50, 60}));
  EXPECT_EQ(states, (std::vector<std::string>{"running", "running", "running", "completed"}));
}

TEST_F(LocalScanTest, AFolderWithoutMediaDropsTheOldEntries) {
  const fs::path root = f.temp.path() / "quiet";
  testing::write_bytes(root / "readme.txt", "x");
  const std::string id = add(root);
  const std::string other = add(f.temp.path());
  // Entries are put into the store by hand, for files that do not exist. The scan must drop the
  // one with its own source id and leave the other, whose source it does not look at.
  ASSERT_TRUE(save_local_media(
      {{"local-media:1", id, "old.mkv", "old.mkv", "/old.mkv", "video", 1, 0, 0, true},
       {"local-media:2", other, "keep.mkv", "keep.mkv", "/keep.mkv", "video", 1, 0, 0, true}}));
  Json catalog = scan(id).json();
  ASSERT_EQ(catalog["entries"].size(), 1u);
  EXPECT_EQ(catalog["entries"][0]["fileName"], "keep.mkv");
  EXPECT_EQ(catalog["sources"][0]["scanState"], "ready");
  EXPECT_EQ(catalog["sources"][0]["itemCount"], 0);
  std::vector<Json> seen = events();
  // Without a first file there is no running event, so completed with 0 is the only one.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["state"], "completed");
  EXPECT_EQ(seen[0]["scanned"], 0);
}

TEST_F(LocalScanTest, EntriesOfAllSourcesStandInTheOrderOfTheirLowerCasedNames) {
  const fs::path one = f.temp.path() / "one", two = f.temp.path() / "two";
  testing::write_bytes(one / "b.mkv", "x");
  testing::write_bytes(one / "a.mkv", "x");
  testing::write_bytes(one / "A" / "x.mp4", "x");
  testing::write_bytes(two / "Ä.mkv", "x");
  testing::write_bytes(two / "B.mkv", "x");
  const std::string id_one = add(one), id_two = add(two);
  // The folder two is scanned first so that its B.mkv is already stored when b.mkv arrives and the
  // tie can be seen.
  scan(id_two);
  Json catalog = scan(id_one).json();
  std::vector<std::string> names;
  for (const Json& entry : catalog["entries"]) names.push_back(entry["fileName"]);
  // "b.mkv" and "B.mkv" fold alike and keep their order: two's entry was stored first.
  EXPECT_EQ(names, (std::vector<std::string>{"a.mkv", "B.mkv", "b.mkv", "x.mp4", "Ä.mkv"}));
}

TEST_F(LocalScanTest, OverlappingSourcesGiveEntriesWithTheSameId) {
  const fs::path outer = f.temp.path() / "outer";
  testing::write_bytes(outer / "inner" / "shared.mkv", "x");
  const std::string id_outer = add(outer), id_inner = add(outer / "inner");
  scan(id_outer);
  Json catalog = scan(id_inner).json();
  ASSERT_EQ(catalog["entries"].size(), 2u);
  // One file has one absolute path and so one id, whichever source found it. Such entries can be
  // told apart only by id and source together.
  EXPECT_EQ(catalog["entries"][0]["id"], catalog["entries"][1]["id"]);
  EXPECT_NE(catalog["entries"][0]["sourceId"], catalog["entries"][1]["sourceId"]);
  EXPECT_EQ(catalog["entries"][0]["relativePath"], "inner/shared.mkv");
}

TEST_F(LocalScanTest, AVanishedRootFailsTheScanAndKeepsTheEntries) {
  const fs::path root = f.temp.path() / "gone";
  testing::write_bytes(root / "a.mkv", "x");
  const std::string id = add(root);
  ASSERT_EQ(scan(id).json()["entries"].size(), 1u);
  const std::string stored = testing::read_bytes(f.data() / "local-media.json");
  fs::remove_all(root);

  Answer answer = scan(id);
  EXPECT_EQ(answer.text, R"({"code":"local_source_unavailable","message":"本地目录不存在或当前账号)"
                         R"(没有访问权限","retryable":false})");
  Json catalog = f.call("get_local_catalog").json();
  EXPECT_EQ(catalog["sources"][0]["scanState"], "error");
  EXPECT_EQ(catalog["sources"][0]["scanError"], "本地目录不存在或当前账号没有访问权限");
  EXPECT_EQ(catalog["sources"][0]["itemCount"], 1) << "the last good count stays";
  EXPECT_EQ(testing::read_bytes(f.data() / "local-media.json"), stored);
  std::vector<Json> seen = events();
  // The first scan sent running at 1 and completed at 1; the failed one sends only its error, with
  // no running before it.
  ASSERT_EQ(seen.size(), 3u) << "two of the first scan, one of the failed one";
  const Json expected = {{"sourceId", id},
                         {"state", "error"},
                         {"scanned", 0},
                         {"currentPath", nullptr},
                         {"message", "本地目录不存在或当前账号没有访问权限"}};
  EXPECT_EQ(seen.back(), expected);
}

TEST_F(LocalScanTest, AnUnknownSourceWritesNothingAndSendsNothing) {
  Answer answer = scan("local-source:0000000000000000");
  EXPECT_EQ(
      answer.text,
      R"({"code":"local_source_missing","message":"找不到要扫描的本地目录","retryable":false})");
  EXPECT_FALSE(fs::exists(f.data()));
  EXPECT_TRUE(f.app().events().empty());
}

TEST_F(LocalScanTest, AnUnlistableFolderBelowTheRootIsPassedOverAndNamed) {
  const fs::path root = f.temp.path() / "locked";
  testing::write_bytes(root / "a.mkv", "x");
  testing::write_bytes(root / "private" / "b.mkv", "x");
  ::chmod(f.temp.path().c_str(), 0755);
  ::chmod((root / "private").c_str(), 0);
  // The temporary folder was opened to others above, since the child must pass through it under
  // another user id.
  const std::string real = fs::canonical(root).string();
  LocalSource source{"local-source:test", "locked", real, 0, "idle", {}, {}, 0};
  // Root reads every folder; the walk runs as an unprivileged user in a child.
  EXPECT_EXIT(
      {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(2);
        LocalScanNotes notes;
        auto walked = run_local_scan(source, f.app(), &notes);
        std::exit(walked && walked->size() == 1 && walked->front().file_name == "a.mkv" &&
                          notes.unreadable == std::vector<std::string>{real + "/private"}
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The root itself unlistable still fails the walk.
  ::chmod((root / "private").c_str(), 0755);
  ::chmod(root.c_str(), 0);
  // In both children the group is given up before the user, as a process that is no longer root
  // may not change its group. Exit code 2 means that this step failed and 1 that the walk gave
  // another result. The folder is opened again afterwards, or an unprivileged run could not clear
  // it away.
  EXPECT_EXIT(
      {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(2);
        auto walked = run_local_scan(source, f.app());
        std::exit(!walked && walked.error().code == "local_scan_failed" &&
                          walked.error().message == "本地目录读取失败，请检查访问权限" &&
                          walked.error().retryable
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(root.c_str(), 0755);
}

// What the scan hook does in the tests below.
testing::CommandFixture* fixture = nullptr;
// The hooks are free functions without state of their own, so the tests pass them their fixture,
// folder and source id through these globals. The test that gets the thread must join it before
// deleting it, as destroying a joinable std::thread ends the program.
std::thread* concurrent_add = nullptr;
fs::path added_folder;
std::string removed_source;

// Adds a source from another thread while the finishing scan holds the
// stores, and gives it time to overwrite the scan's work if it could.
void add_while_storing(ScanStage stage) {
  if (stage != ScanStage::storing) return;
  // The thread is not joined here: the add may be waiting for the stores that the scan holds, and
  // the scan waits for this function, so a join could lock both for good.
  concurrent_add = new std::thread([] {
    fixture->call("add_local_source", support::write_json(Json{{"path", added_folder.string()}}));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The page removes the source after the walk, before the scan stores it.
void remove_when_walked(ScanStage stage) {
  if (stage != ScanStage::walked) return;
  fixture->call("remove_local_source", support::write_json(Json{{"sourceId", removed_source}}));
}

TEST_F(LocalScanTest, AnEditDuringTheScansCommitLosesNeitherChange) {
  const fs::path root = f.temp.path() / "scanned";
  testing::write_bytes(root / "a.mkv", "x");
  added_folder = f.temp.path() / "added";
  fs::create_directories(added_folder);
  const std::string id = add(root);
  fixture = &f;
  set_scan_hook(&add_while_storing);
  Answer answer = scan(id);
  // The hook is taken off before the first ASSERT, which could leave the function early and keep
  // the hook set for later tests.
  set_scan_hook(nullptr);
  ASSERT_NE(concurrent_add, nullptr);
  concurrent_add->join();
  delete concurrent_add;
  concurrent_add = nullptr;
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;

  // The catalog is read anew after the join, because the scan's own answer may have been made
  // before the add.
  Json catalog = f.call("get_local_catalog").json();
  ASSERT_EQ(catalog["sources"].size(), 2u) << "the page's new source survived the scan";
  EXPECT_EQ(catalog["sources"][0]["scanState"], "ready") << "the scan's outcome survived too";
  EXPECT_EQ(catalog["sources"][0]["itemCount"], 1);
  EXPECT_EQ(catalog["entries"].size(), 1u);
}

TEST_F(LocalScanTest, ASourceRemovedWhileItIsScannedGetsNoEntries) {
  const fs::path root = f.temp.path() / "removed";
  for (int i = 0; i < 30; ++i) testing::write_bytes(root / (std::to_string(i) + ".mkv"), "x");
  const fs::path kept = f.temp.path() / "kept";
  testing::write_bytes(kept / "k.mkv", "x");
  const std::string kept_id = add(kept);
  // This source has an entry in the store before the other scan begins, so the final catalog shows
  // both that nothing was added for the removed source and that nothing else was lost.
  scan(kept_id);
  removed_source = add(root);
  fixture = &f;
  set_scan_hook(&remove_when_walked);
  Answer answer = scan(removed_source);
  set_scan_hook(nullptr);
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  const Json catalog = answer.json();
  ASSERT_EQ(catalog["sources"].size(), 1u);
  EXPECT_EQ(catalog["sources"][0]["id"], kept_id);
  ASSERT_EQ(catalog["entries"].size(), 1u) << "no orphan entries";
  EXPECT_EQ(catalog["entries"][0]["sourceId"], kept_id);
}

// The devices of the test below: the mounted root on a device of its own,
// everything else on the disk's.
constexpr std::uint64_t kDisk = 1;
std::string mounted_root;
std::uint64_t mounted_device = kDisk;

// Only the exact root path gets the mounted device; any other path, files below the root included,
// is on the disk. The comparison is by text, so mounted_root must be in the canonical form that
// the scan asks with.
std::optional<std::uint64_t> fake_device(const std::string& path) {
  return path == mounted_root ? mounted_device : kDisk;
}

// A folder on a drive that is unplugged is an empty folder, no folder, or
// a bare mount point: its entries stay until it is back.
TEST_F(LocalScanTest, AnUnpluggedDrivesFolderKeepsItsEntriesTillItIsBack) {
  // An ASSERT leaves the test early; the destructor resets the lookup on that way out too, so
  // later tests see real devices.
  struct Restore {
    ~Restore() { support::set_device_lookup(nullptr); }
  } restore;
  const fs::path root = f.temp.path() / "移动硬盘";
  const fs::path away = f.temp.path() / "拔下";
  testing::write_bytes(root / "a.mkv", "x");
  testing::write_bytes(root / "Sub" / "b.mp3", "x");
  fs::create_directories(root);
  mounted_root = fs::canonical(root).string();
  mounted_device = 7;
  support::set_device_lookup(&fake_device);
  const std::string id = add(root);
  const Json first = scan(id).json();
  ASSERT_EQ(first["entries"].size(), 2u);
  EXPECT_EQ(first["sources"][0]["rootDevice"], 7);
  const std::string stored = testing::read_bytes(f.data() / "local-media.json");
  const std::string message = "来源目录不可用（未挂载或已断开），已保留 2 个条目";
  // Each way of being unplugged must look the same from outside: the scan is refused with the
  // count of kept entries, the source is in error with its old itemCount, and the media store is
  // unchanged to the byte.
  auto expect_kept = [&](const char* how) {
    SCOPED_TRACE(how);
    Answer answer = scan(id);
    EXPECT_EQ(answer.text, R"({"code":"local_source_unavailable","message":")" + message +
                               R"(","retryable":false})");
    Json catalog = f.call("get_local_catalog").json();
    EXPECT_EQ(catalog["sources"][0]["scanState"], "error");
    EXPECT_EQ(catalog["sources"][0]["scanError"], message);
    EXPECT_EQ(catalog["sources"][0]["itemCount"], 2);
    EXPECT_EQ(testing::read_bytes(f.data() / "local-media.json"), stored);
    EXPECT_EQ(events().back()["message"], message);
  };

  // Swapped for an empty folder, and for a mount point holding what lay
  // there before, on the disk's device.
  fs::rename(root, away);
  // The path is the same but the directory is a new one, and its device falls back to 1 from the 7
  // stored with the source.
  fs::create_directory(root);
  mounted_device = kDisk;
  expect_kept("empty");
  // With a file in it the folder can no longer be told by being empty; the device is what gives it
  // away. A normal scan would replace the two entries by stray.mkv.
  testing::write_bytes(root / "stray.mkv", "x");
  expect_kept("bare mount point");

  // Back, under another device number: the same entries again.
  fs::remove_all(root);
  fs::rename(away, root);
  // A drive may get another number when it is mounted again. 9 is not the stored 7, yet the scan
  // goes through, and 9 is stored as the new rootDevice.
  mounted_device = 9;
  const Json back = scan(id).json();
  std::set<std::string> ids_first, ids_back;
  for (const Json& entry : first["entries"]) ids_first.insert(entry["id"].get<std::string>());
  for (const Json& entry : back["entries"]) ids_back.insert(entry["id"].get<std::string>());
  EXPECT_EQ(ids_back, ids_first);
  EXPECT_EQ(back["sources"][0]["scanState"], "ready");
  EXPECT_EQ(back["sources"][0]["rootDevice"], 9);

  // A file deleted from the mounted drive goes, as before.
  fs::remove(root / "Sub" / "b.mp3");
  // The root is still on device 9, as stored by the last scan, so a missing file counts as deleted
  // and not as away.
  const Json after = scan(id).json();
  ASSERT_EQ(after["entries"].size(), 1u);
  EXPECT_EQ(after["entries"][0]["fileName"], "a.mkv");
}

// One unreadable folder does not fail the scan: it is passed over and
// named, and its entries from before stay.
TEST_F(LocalScanTest, AnUnreadableFolderIsPassedOverAndItsEntriesStay) {
  const fs::path root = f.temp.path() / "盘";
  testing::write_bytes(root / "a.mkv", "x");
  testing::write_bytes(root / "lost+found" / "kept.mkv", "x");
  const std::string id = add(root);
  ASSERT_EQ(scan(id).json()["entries"].size(), 2u);
  testing::write_bytes(root / "new.mkv", "x");
  const fs::path hidden = root / "lost+found";
  ::chmod(hidden.c_str(), 0);
  // Starts as an error and is declared outside the block, because the result is needed after the
  // permissions guard has ended.
  CommandResult<LocalCatalogSnapshot> scanned = CommandError{};
  {
    // The walk's thread is made here, and meets permissions as a user does.
    testing::OrdinaryFileAccess ordinary;
    // The guard must come before the runtime for its thread to be made under it. Destruction runs
    // backwards, so the runtime goes first and the guard last.
    support::TaskRuntime runtime(1, 1);
    scanned = scan_local_source(f.app(), runtime, id);
  }
  ::chmod(hidden.c_str(), 0755);
  ASSERT_TRUE(scanned) << scanned.error().message;
  std::vector<std::string> names;
  for (const LocalMediaEntry& entry : *scanned->entries) names.push_back(entry.file_name);
  // new.mkv proves that the readable part was walked again, while kept.mkv could not be seen this
  // time and is carried over from the first scan.
  EXPECT_EQ(names, (std::vector<std::string>{"a.mkv", "kept.mkv", "new.mkv"}));
  const LocalSource& source = scanned->sources->front();
  EXPECT_EQ(source.scan_state, "ready");
  EXPECT_EQ(source.scan_error, "已跳过 1 个无法读取的目录：" + fs::canonical(hidden).string());
}

// A scan killed midway leaves its source "running"; the next start
// settles it, and it scans again.
TEST_F(LocalScanTest, AScanKilledMidwayIsSettledAtTheNextStart) {
  const fs::path root = f.temp.path() / "cut";
  testing::write_bytes(root / "a.mkv", "x");
  const std::string id = add(root);
  // The child works on the same data folder, so what it leaves on disk is what a killed
  // application would leave. The hook is set in the child's copy of memory only and needs no reset
  // here.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_scan_hook([](ScanStage stage) {
      if (stage == ScanStage::walked) ::raise(SIGKILL);
    });
    // Threads do not survive a fork, so the child makes a runtime of its own instead of using the
    // fixture's.
    support::TaskRuntime runtime(1, 1);
    (void)scan_local_source(f.app(), runtime, id);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Had the hook not fired, the child would have ended through _exit(0); checking the signal rules
  // that out. SIGKILL cannot be caught, so no destructor had the chance to tidy the state.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(f.call("get_local_catalog").json()["sources"][0]["scanState"], "running");

  settle_interrupted_local_scans();
  Json settled = f.call("get_local_catalog").json()["sources"][0];
  EXPECT_EQ(settled["scanState"], "error");
  EXPECT_EQ(settled["scanError"], "扫描被中断，请重新扫描");
  const std::string before = testing::read_bytes(f.data() / "local-sources.json");
  settle_interrupted_local_scans();
  EXPECT_EQ(testing::read_bytes(f.data() / "local-sources.json"), before) << "nothing to settle";

  const Json again = scan(id).json();
  EXPECT_EQ(again["sources"][0]["scanState"], "ready");
  EXPECT_EQ(again["entries"].size(), 1u);
}

}  // namespace
}  // namespace zoz::local
