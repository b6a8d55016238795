/*
 * Puts files with known text into a scratch data folder, loads and saves the track, featured and
 * folder stores through it, and checks the result, the error code and the bytes left on disk.
 * Loading tracks must leave the file alone, while loading folders may write it back in normal
 * form. Saves are made to fail at the create, write and rename steps, each with a code of its own.
 * The last test needs no files and covers the id lists in memory.
 */
#include "music/music_stores.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/file_size_limit.h"
#include "music_fixture.h"

namespace zoz::music {
namespace {
namespace fs = std::filesystem;

class MusicStoresTest : public testing::MusicTest {};

// One row that loads. The cases below splice it into array text, so a failure there comes from
// what surrounds it.
const char* const kTrack =
    R"({"fileId":"f","pickCode":"","name":"n.mp3","state":"tagged","size":1})";

TEST_F(MusicStoresTest, TrackLoadTable) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    const char* code;                 // "": loads
    std::size_t count = 0;
  };
  const std::string one = std::string("[") + kTrack + "]";
  // A missing file counts as an empty library, but an empty file is an error. Bytes that are not
  // UTF-8 give the read error, not the format error that bad JSON or a bad row gives. One bad row
  // refuses the whole list.
  const Case cases[] = {
      {"no file", std::nullopt, ""},
      {"an empty file", "", "music_storage_invalid"},
      {"a byte-order mark", "\xEF\xBB\xBF[]", "music_storage_invalid"},
      {"bytes that are not UTF-8", "[\"\xff\"]", "music_storage_read_failed"},
      {"[] and blanks", "[]\n  \t\r\n", "", 0},
      {"[] and a letter", "[] x", "music_storage_invalid"},
      {"an object", "{}", "music_storage_invalid"},
      {"one track", one, "", 1},
      {"a bad track among good ones", "[" + std::string(kTrack) + ",{\"fileId\":1}]",
       "music_storage_invalid"},
      {"a trailing comma", "[" + std::string(kTrack) + ",]", "music_storage_invalid"},
      {"deep nesting", std::string(5000, '['), "music_storage_invalid"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case wrote; without this the cases with no file of their own would
    // load a stale one.
    fs::remove_all(data());
    if (c.text) write(kTracksFile, *c.text);
    auto loaded = load_music_tracks();
    if (*c.code == '\0') {
      ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().code;
      EXPECT_EQ(loaded->size(), c.count) << c.what;
    } else {
      ASSERT_FALSE(loaded) << c.what;
      EXPECT_EQ(loaded.error().code, c.code) << c.what;
      EXPECT_TRUE(loaded.error().retryable);
    }
    // Loading writes nothing.
    EXPECT_EQ(read(kTracksFile), c.text) << c.what;
  }
  // The last case, deep nesting, has left its file in place, so this load fails on the format
  // again and the message can be checked.
  EXPECT_EQ(load_music_tracks().error().message, "音乐库本地索引格式无法识别");
}

// Something exists at the path, so this must not pass for the missing file that loads as an empty
// list.
TEST_F(MusicStoresTest, ADirectoryInTheFilesPlaceCannotBeRead) {
  fs::create_directories(file(kTracksFile));
  EXPECT_EQ(load_music_tracks().error().code, "music_storage_read_failed");
}

TEST_F(MusicStoresTest, SaveWritesTheIndentedFormThroughTheTemporaryFile) {
  ASSERT_TRUE(save_music_tracks({}));
  EXPECT_EQ(read(kTracksFile), "[]");
  // No sibling is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file(kTracksFile).parent_path()),
                          fs::directory_iterator()),
            1);
  TrackRow track = testing::local_track("/m/a.mp3", "A", "T", "Al");
  ASSERT_TRUE(save_music_tracks({track}));
  auto loaded = load_music_tracks();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, std::vector<TrackRow>{track});
  // The comparison above proves the round trip; this one pins the layout on disk: two spaces a
  // level, with fileId as the first key.
  EXPECT_TRUE(read(kTracksFile)->starts_with("[\n  {\n    \"fileId\": \"local:/m/a.mp3\",\n"));
}

TEST_F(MusicStoresTest, AFailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(save_music_featured(FeaturedState{{1}, {}, {}, {}}));
  const std::string before = *read(kFeaturedFile);
  {
    // A write that the disk cannot take.
    testing::FileSizeLimit full_disk(4);
    auto failed = save_music_featured(FeaturedState{{2}, {}, {}, {}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "music_storage_write_failed");
  }
  // The size limit ended with the block, so the file can be read and the same save now succeeds.
  // The old text is intact because the failed write went to the temporary file.
  EXPECT_EQ(read(kFeaturedFile), before);
  auto saved = save_music_featured(FeaturedState{{2}, {}, {}, {}});
  ASSERT_TRUE(saved);
  // A folder in the target's place makes the rename fail.
  fs::remove(file(kFeaturedFile));
  // The regular file had to be removed first, since no folder can be created under a path that a
  // file holds.
  fs::create_directories(file(kFeaturedFile) / "inside");
  saved = save_music_featured(FeaturedState{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "music_storage_commit_failed");
  EXPECT_EQ(saved.error().message, "音乐库本地索引保存未完成");
}

// A regular file takes the folder's name, so the save stops at creating the folder, before there
// is anything to write or rename.
TEST_F(MusicStoresTest, ADataFolderThatCannotBeMadeFailsTheSave) {
  testing::write_text_file(temp.path() / "roaming", "a file where the folder belongs");
  auto saved = save_music_tracks({});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "music_storage_create_failed");
}

// Renders each folder as cid=addedAt, so that one comparison covers both order and stamps. It
// dereferences added_at unchecked, so pass only lists in which every folder has one.
std::vector<std::string> cids(const std::vector<MusicFolder>& folders) {
  std::vector<std::string> out;
  for (const MusicFolder& f : folders) out.push_back(f.cid + "=" + std::to_string(*f.added_at));
  return out;
}

TEST_F(MusicStoresTest, FolderListIsNormalisedOnce) {
  write(kFoldersFile, R"([{"cid":"A","label":"a"},{"cid":"B","label":"b"},{"cid":"C","label":"c"}])");
  auto folders = load_music_folders();
  ASSERT_TRUE(folders);
  // Folders without a stamp are numbered by position, A=1, B=2, C=3, and the list is then sorted
  // with the highest first.
  EXPECT_EQ(cids(*folders), (std::vector<std::string>{"C=3", "B=2", "A=1"}));
  const std::string rewritten = *read(kFoldersFile);
  EXPECT_NE(rewritten.find("\"addedAt\": 3"), std::string::npos);
  // The next load finds nothing to change and writes nothing.
  const auto written_at = fs::last_write_time(file(kFoldersFile));
  // Moving the time back an hour makes a rewrite show even if it fell within the same clock tick
  // as the first one.
  fs::last_write_time(file(kFoldersFile), written_at - std::chrono::hours(1));
  ASSERT_TRUE(load_music_folders());
  EXPECT_EQ(fs::last_write_time(file(kFoldersFile)), written_at - std::chrono::hours(1));
  EXPECT_EQ(read(kFoldersFile), rewritten);

  write(kFoldersFile, R"([{"cid":"A","label":"a","addedAt":5},{"cid":"B","label":"b","addedAt":9}])");
  EXPECT_EQ(cids(*load_music_folders()), (std::vector<std::string>{"B=9", "A=5"}));
  // The text written above is a single line, so a line break proves that the new order was saved
  // in the indented form.
  EXPECT_NE(read(kFoldersFile)->find("\n"), std::string::npos);
  // Stamped and in order already, though compact. The file must stay byte for byte: layout alone
  // is no reason to write.
  const std::string sorted = R"([{"cid":"B","label":"b","addedAt":9},{"cid":"A","label":"a","addedAt":5}])";
  write(kFoldersFile, sorted);
  EXPECT_EQ(cids(*load_music_folders()), (std::vector<std::string>{"B=9", "A=5"}));
  EXPECT_EQ(read(kFoldersFile), sorted);
}

TEST_F(MusicStoresTest, ANormalisingWriteThatFailsFailsTheLoad) {
  write(kFoldersFile, R"([{"cid":"A","label":"a"}])");
  // Set after the input is written, since the limit would stop that write too. The missing stamp
  // forces the load to save, and the load reports that failure instead of returning the folders.
  testing::FileSizeLimit full_disk(4);
  auto folders = load_music_folders();
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error().code, "music_storage_write_failed");
}

// Replacement comes first, then repeats go and the first of each stays: b to a turns a, b, a, c
// into a, a, a, c and then a, c. Repeats go even when the id is not in the list, and an empty
// replacement is kept like any other value.
TEST(MusicIdLists, ReplaceAndDropRepeats) {
  std::vector<std::string> list = {"a", "b", "a", "c"};
  replace_id_in_list(list, "b", "a");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "c"}));
  list = {"a", "b", "a", "c"};
  replace_id_in_list(list, "x", "y");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  list = {"a", "b", "a", "c"};
  replace_id_in_list(list, "a", "");
  EXPECT_EQ(list, (std::vector<std::string>{"", "b", "c"}));
  std::vector<std::int64_t> ids = {7, 8, 7};
  replace_album_id_in_list(ids, 8, 9);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 9}));
}

}  // namespace
}  // namespace zoz::music
