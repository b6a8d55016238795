/*
 * Checks, through the text command interface, how folders join and leave the local media catalog,
 * which neighbours of a file are listed, and when a path counts as playable. Each test gets its
 * own fixture object, sends a JSON payload and reads the answer either as parsed JSON or, where
 * wording and key order matter, as raw text. No scan is run: a test first adds folders to learn
 * their source ids, then saves entries that point to those ids. Successful adds and removals
 * answer with the catalog as it then stands, so most checks need no second call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/command_fixture.h"
#include "image_fixtures.h"
#include "local/local_catalog.h"

namespace zoz::local {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::Answer;

std::string path_payload(const fs::path& path) {
  return support::write_json(Json{{"path", path.string()}});
}

class LocalSourceCommandsTest : public ::testing::Test {
 protected:
  // The check is an EXPECT because gtest's ASSERT macros return without a value and so cannot
  // stand in a function that returns Json. After a rejection the helper therefore still goes on to
  // parse the answer.
  Json add(const fs::path& path) {
    Answer answer = f.call("add_local_source", path_payload(path));
    EXPECT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
    return answer.json();
  }

  // Entries as a scan would have stored them.
  void store_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<LocalMediaEntry> records;
    for (const auto& [source_id, path] : entries) {
      // The id comes from the path alone, so one path stored under two sources gives two records
      // with the same id. The relative path is just the file name here, even for files in deeper
      // folders.
      records.push_back({local_media_id(path), source_id, fs::path(path).filename().string(),
                         fs::path(path).filename().string(), path, "video", 1, 0, 0, true});
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(save_local_media(records));
  }

  testing::CommandFixture f;
};

TEST_F(LocalSourceCommandsTest, AddingAFolderAppendsAnIdleSource) {
  const fs::path movies = f.temp.path() / "电影 收藏";
  fs::create_directories(movies);
  // Blanks, the line break and the closing slash must all go before the folder is named:
  // std::filesystem gives an empty filename for a path that ends in a slash.
  Json catalog = add("  " + movies.string() + "/ \n");
  ASSERT_EQ(catalog["sources"].size(), 1u);
  const Json& source = catalog["sources"][0];
  // The expected root is made canonical because the temporary folder may itself be reached through
  // a link. The id is the hash of this resolved text, not of what was typed.
  const std::string root = fs::canonical(movies).string();
  EXPECT_EQ(source["id"], local_source_id(root));
  EXPECT_EQ(source["name"], "电影 收藏");
  EXPECT_EQ(source["root"], root);
  EXPECT_EQ(source["scanState"], "idle");
  EXPECT_TRUE(source["scanError"].is_null());
  EXPECT_TRUE(source["lastScanAt"].is_null());
  EXPECT_EQ(source["itemCount"], 0);
  EXPECT_GT(source["addedAt"].get<std::uint64_t>(), 1600000000u);
  EXPECT_TRUE(catalog["entries"].empty());

  // The same folder by another spelling, or through a link, changes nothing.
  const std::string before = testing::read_bytes(f.data() / "local-sources.json");
  fs::create_directory_symlink(movies, f.temp.path() / "link");
  // All three spellings resolve to the same root and so to the same id, which is how a repeat is
  // recognised. Comparing the bytes of the store also catches a record that was replaced by a
  // newer one.
  for (const fs::path& same : {movies / ".", movies / ".." / "电影 收藏", f.temp.path() / "link"}) {
    EXPECT_EQ(add(same)["sources"].size(), 1u) << same;
  }
  EXPECT_EQ(testing::read_bytes(f.data() / "local-sources.json"), before);

  const fs::path music = f.temp.path() / "music";
  fs::create_directories(music);
  Json two = add(music);
  ASSERT_EQ(two["sources"].size(), 2u);
  EXPECT_EQ(two["sources"][1]["name"], "music") << "new sources stand at the end";
}

TEST_F(LocalSourceCommandsTest, AddingRefusesFilesAndMissingPaths) {
  testing::write_bytes(f.temp.path() / "file.mkv", "x");
  EXPECT_EQ(
      f.call("add_local_source", path_payload(f.temp.path() / "file.mkv")).text,
      R"({"code":"local_source_not_directory","message":"请选择一个文件夹","retryable":false})");
  // Three ways to name nothing: an absent path, text that is blank once trimmed, and a relative
  // path. All give the same code, unlike the file above, which exists but is no folder.
  for (const std::string& missing :
       {(f.temp.path() / "nope").string(), std::string("   "), std::string("relative/nope")}) {
    EXPECT_EQ(
        f.call("add_local_source", support::write_json(Json{{"path", missing}})).json()["code"],
        "local_source_missing")
        << missing;
  }
  // A payload without the path key is rejected too; only the kind of answer is fixed here, not its
  // code.
  EXPECT_EQ(f.call("add_local_source", "{}").kind, Answer::Kind::rejected);
}

// A link named in text to a folder whose name is no UTF-8 resolves to a
// root no text names: refused, and nothing is stored.
TEST_F(LocalSourceCommandsTest, AddingRefusesARootWhosePathIsNoText) {
  // The space after \xfe matters: a hex escape takes in every hex digit that follows, so an "f"
  // straight after it would become part of the escape.
  const fs::path folder = f.temp.path() / "bad\xfe folder";
  testing::write_bytes(folder / "a.mkv", "x");
  fs::create_directory_symlink(folder, f.temp.path() / "named");
  EXPECT_EQ(
      f.call("add_local_source", path_payload(f.temp.path() / "named")).text,
      R"({"code":"local_source_path_invalid","message":"所选文件夹的路径含有不是 UTF-8 的名称，无法添加","retryable":false})");
  EXPECT_FALSE(fs::exists(f.data() / "local-sources.json"));
}

TEST_F(LocalSourceCommandsTest, TheFileSystemRootIsNamedLocalFolder) {
  // The root has no last name to take, so a fixed label stands in. Trimming closing slashes must
  // also stop short of turning "/" into an empty path.
  Json catalog = add("/");
  EXPECT_EQ(catalog["sources"][0]["name"], "本地目录");
  EXPECT_EQ(catalog["sources"][0]["root"], "/");
}

TEST_F(LocalSourceCommandsTest, RemovingSourcesRemovesTheirEntriesAndLeavesFilesOnDisk) {
  const fs::path a = f.temp.path() / "a", b = f.temp.path() / "b", c = f.temp.path() / "c";
  for (const fs::path& p : {a, b, c}) fs::create_directories(p);
  testing::write_bytes(a / "x.mkv", "x");
  add(a);
  add(b);
  Json three = add(c);
  // Reading ids by position relies on new sources being appended in the order of the add calls.
  const std::string id_a = three["sources"][0]["id"], id_b = three["sources"][1]["id"],
                    id_c = three["sources"][2]["id"];
  // Only the first path exists on disk. Entries are removed by their source id, so the other two
  // need no files.
  store_entries({{id_a, (a / "x.mkv").string()}, {id_b, "/b/y.mkv"}, {id_c, "/c/z.mkv"}});

  // The unknown id between two known ones must neither fail the call nor stop the ids after it
  // from being handled.
  Json after =
      f.call("remove_local_sources",
             support::write_json(Json{{"sourceIds", {id_a, "local-source:nothing", id_c}}}))
          .json();
  ASSERT_EQ(after["sources"].size(), 1u);
  EXPECT_EQ(after["sources"][0]["id"], id_b);
  ASSERT_EQ(after["entries"].size(), 1u);
  EXPECT_EQ(after["entries"][0]["sourceId"], id_b);
  EXPECT_TRUE(fs::exists(a / "x.mkv"));

  Json last = f.call("remove_local_source", support::write_json(Json{{"sourceId", id_b}})).json();
  EXPECT_TRUE(last["sources"].empty());
  EXPECT_TRUE(last["entries"].empty());
}

TEST_F(LocalSourceCommandsTest, RemovingNothingWritesNothing) {
  fs::create_directories(f.temp.path() / "a");
  add(f.temp.path() / "a");
  const auto stamp = fs::last_write_time(f.data() / "local-sources.json");
  // Taking the media store away turns its absence at the end into proof that no call wrote it. The
  // sources store has to stay, so its time stamp is compared instead.
  fs::remove(f.data() / "local-media.json");
  for (const char* payload : {R"({"sourceIds":[]})", R"({"sourceIds":["local-source:none"]})"}) {
    Answer answer = f.call("remove_local_sources", payload);
    EXPECT_EQ(answer.json()["sources"].size(), 1u);
  }
  EXPECT_EQ(
      f.call("remove_local_entry", R"({"entryId":"local-media:none"})").json()["sources"].size(),
      1u);
  EXPECT_EQ(fs::last_write_time(f.data() / "local-sources.json"), stamp);
  EXPECT_FALSE(fs::exists(f.data() / "local-media.json"));
}

TEST_F(LocalSourceCommandsTest, RemovingAnEntryFoundUnderTwoSourcesRecountsBoth) {
  const fs::path outer = f.temp.path() / "outer", inner = outer / "inner";
  fs::create_directories(inner);
  add(outer);
  Json catalog = add(inner);
  const std::string id_outer = catalog["sources"][0]["id"], id_inner = catalog["sources"][1]["id"];
  const std::string shared = (inner / "shared.mkv").string();
  // Only entries are saved here, so the sources still carry the count of 0 from when they were
  // added. The later count of 1 for the outer folder must come from counting what is left: two
  // entries less the shared one. Subtracting from the stored 0 could not give it.
  store_entries({{id_outer, shared}, {id_outer, (outer / "own.mkv").string()}, {id_inner, shared}});

  Json after =
      f.call("remove_local_entry", support::write_json(Json{{"entryId", local_media_id(shared)}}))
          .json();
  ASSERT_EQ(after["entries"].size(), 1u);
  EXPECT_EQ(after["entries"][0]["fileName"], "own.mkv");
  EXPECT_EQ(after["sources"][0]["itemCount"], 1);
  EXPECT_EQ(after["sources"][1]["itemCount"], 0);
}

TEST_F(LocalSourceCommandsTest, SiblingsAreTheMediaFilesOfTheFolderInFoldedOrder) {
  const fs::path folder = f.temp.path() / "show";
  // Of these names notes.txt and e.mkv.part drop out, the latter because only the last extension
  // counts. Upper and lower case are mixed so that plain byte order, which puts B and D before a,
  // would fail the test.
  for (const char* name : {"B.mkv", "a.mkv", "c.mp3", "notes.txt", ".hidden.mkv", "D.FLAC",
                           "e.mkv.part", "字幕 1.mkv"}) {
    testing::write_bytes(folder / name, "x");
  }
  // A media extension is not enough: the folder, the dangling link and the name that is not UTF-8
  // are left out. The link to a real file stays and is listed under its own name and path, not
  // those of its target.
  fs::create_directories(folder / "folder.mkv");
  fs::create_symlink(folder / "a.mkv", folder / "link.mp4");
  fs::create_symlink(folder / "missing.mkv", folder / "dangling.mkv");
  testing::write_bytes(folder / std::string("bad\xFF.mkv"), "x");

  Answer answer = f.call("list_local_media_siblings", path_payload(folder / "c.mp3"));
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  std::vector<std::string> names;
  for (const Json& item : answer.json()) {
    names.push_back(item["fileName"]);
    EXPECT_EQ(item["path"], (fs::canonical(folder) / item["fileName"].get<std::string>()).string());
  }
  // A hidden name with an extension is a media file like any other.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.mkv", "a.mkv", "B.mkv", "c.mp3", "D.FLAC",
                                             "link.mp4", "字幕 1.mkv"}));
  // Compared as raw text because looking up parsed members would not show the order of the keys.
  EXPECT_TRUE(answer.text.starts_with(R"([{"path":")" +
                                      (fs::canonical(folder) / ".hidden.mkv").string() +
                                      R"(","fileName":".hidden.mkv","mediaType":"video"},)"))
      << answer.text;
  // Index 4 is D.FLAC: .hidden.mkv, a.mkv, B.mkv and c.mp3 come before it.
  EXPECT_EQ(answer.json()[4]["mediaType"], "audio");

  // A folder as the argument lists its parent.
  Answer of_folder = f.call("list_local_media_siblings", path_payload(folder / "folder.mkv"));
  EXPECT_EQ(of_folder.json().size(), 7u);
}

TEST_F(LocalSourceCommandsTest, SiblingFailures) {
  EXPECT_EQ(f.call("list_local_media_siblings", path_payload(f.temp.path() / "gone.mkv")).text,
            R"({"code":"local_media_unavailable","message":"选择的本地媒体已不存在或无法读取",)"
            R"("retryable":false})");
  // The root exists, so this is not the failure above. In std::filesystem the parent of "/" is "/"
  // itself, so the missing parent has to be noticed separately.
  EXPECT_EQ(f.call("list_local_media_siblings", path_payload("/")).text,
            R"({"code":"local_media_parent_missing","message":"无法读取本地媒体所在目录",)"
            R"("retryable":false})");
}

TEST_F(LocalSourceCommandsTest, PlaybackAvailabilityAsksWhetherARegularFileHoldsSomething) {
  testing::write_bytes(f.temp.path() / "notes.txt", "x");
  fs::create_symlink(f.temp.path() / "notes.txt", f.temp.path() / "link.txt");
  // Kinds that would block a reader or never end, and an empty file.
  ASSERT_EQ(::mkfifo((f.temp.path() / "f.mp4").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", f.temp.path() / "zero.mkv");
  fs::create_symlink(f.temp.path() / "f.mp4", f.temp.path() / "fifo-link.mp4");
  testing::write_bytes(f.temp.path() / "empty.mp4", "");
  struct Case {
    std::string path;
    bool available;
  };
  // Neither the extension nor the media type plays a part: a text file of one byte is available,
  // and blanks around its path are trimmed. Links are judged by their target, so the link to the
  // text file passes and the one to the pipe does not. The bare "notes.txt" is false although a
  // file of that name lies in the temporary folder.
  const Case cases[] = {
      {(f.temp.path() / "notes.txt").string(), true},
      {"  " + (f.temp.path() / "notes.txt").string() + "  ", true},
      {(f.temp.path() / "link.txt").string(), true},
      {f.temp.path().string(), false},
      {(f.temp.path() / "missing.mkv").string(), false},
      {(f.temp.path() / "f.mp4").string(), false},
      {(f.temp.path() / "fifo-link.mp4").string(), false},
      {(f.temp.path() / "zero.mkv").string(), false},
      {"/dev/null", false},
      {(f.temp.path() / "empty.mp4").string(), false},
      {"notes.txt", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Answer answer =
        f.call("is_local_playback_media_available", support::write_json(Json{{"path", c.path}}));
    // Unusable paths, the empty one included, answer a plain false instead of a rejection.
    EXPECT_EQ(answer.text, c.available ? "true" : "false") << c.path;
  }
}

}  // namespace
}  // namespace zoz::local
