// The scan's track builders, its merge with the stored index and its
// checkpoint file.
#include "music/scan_checkpoint.h"
#include "music/scanned_tracks.h"
#include "music_fixture.h"

namespace zoz::music {
namespace {

namespace fs = std::filesystem;
using testing::MusicTest;

// Sets the folder a track belongs to, which is what the merge compares with its filter. The track
// is taken by value, so the caller's row stays as it was.
TrackRow in_folder(TrackRow track, std::optional<std::string> source) {
  track.source_id = std::move(source);
  return track;
}

// Keeps the order, since the merge promises collected tracks first and kept stored ones after
// them.
std::vector<std::string> ids_of(const std::vector<TrackRow>& tracks) {
  std::vector<std::string> out;
  for (const TrackRow& t : tracks) out.push_back(t.file_id);
  return out;
}

TEST(ScanMerge, StoredValuesSurviveAndFileFactsAreRefreshed) {
  // The found row and the stored rows share the id "1", which is what pairs them. Nearly every
  // field differs, so each check below shows which side won.
  TrackRow found = testing::cloud_track("1", "new-parent", "Found", "Found album");
  found.size = 999;
  found.updated_at = "2";
  found.cover = "https://thumb";
  TrackRow old = testing::cloud_track("1", "old-parent", std::nullopt, "Kept album");
  old.title = "User title";
  old.artist = std::nullopt;
  old.album_cover = std::nullopt;
  old.artist_image = "https://artist";
  old.lyric = "la";
  old.lyric_source = "本地导入";
  old.state = "enriched";
  old.size = 1;
  old.updated_at = "1";
  old.duration_ms = 5000;
  // Copied after all fields of old are set, so the two stored rows differ in the title only.
  TrackRow later = old;  // the last of two stored copies counts
  later.title = "Later title";
  std::vector<TrackRow> collected = {found};
  // Works in place on collected and returns one flag for each collected track, at the same index.
  EXPECT_EQ(merge_stored_track_fields(collected, {old, later}), std::vector<bool>{true});
  const TrackRow& t = collected[0];
  EXPECT_EQ(t.title, "Later title");
  EXPECT_EQ(t.artist, "Found");  // the stored track has none: the found value stays
  EXPECT_EQ(t.album, "Kept album");
  // The thumbnail found by the scan survives although the rest of the stored metadata wins.
  EXPECT_EQ(t.cover, "https://thumb");
  EXPECT_EQ(t.duration_ms, 5000u);
  EXPECT_EQ(t.artist_image, "https://artist");
  EXPECT_EQ(t.lyric, "la");
  EXPECT_EQ(t.lyric_source, "本地导入");
  EXPECT_EQ(t.state, "enriched");
  // Size, time and parent describe the file as it is now, so the scan's values replace the stored
  // ones.
  EXPECT_EQ(t.size, 999u);
  EXPECT_EQ(t.updated_at, "2");
  EXPECT_EQ(t.parent_id, "new-parent");
}

TEST(ScanMerge, ChangedTellsWhichCollectedTracksTheMergeAltered) {
  const TrackRow same = testing::cloud_track("s", "p", "A", "X");
  const TrackRow edited = testing::cloud_track("e", "p", "A", "X");
  const TrackRow fresh = testing::cloud_track("f", "p", "A", "X");
  // Size and time come from the scan in any case, so a difference in them alone leaves the
  // collected track unaltered and its flag false.
  TrackRow same_stored = same;  // other file facts only: the found ones stay
  same_stored.size = 5;
  same_stored.updated_at = "0";
  TrackRow edited_stored = edited;
  edited_stored.lyric = "la";
  // Lies outside the folder filter "F" and was not collected, so it must be carried over.
  const TrackRow other = in_folder(testing::cloud_track("o", "p", "A", "X"), "G");
  MergedIndex merged =
      merge_scanned_tracks({same, edited, fresh}, {same_stored, edited_stored, other}, "F", false);
  // Three flags for four tracks: changed covers the collected tracks only, and the carried-over
  // "o" at index 3 has no flag.
  EXPECT_EQ(merged.changed, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(ids_of(merged.tracks), (std::vector<std::string>{"s", "e", "f", "o"}));
  EXPECT_EQ(merged.tracks[0], same);
  EXPECT_EQ(merged.tracks[1].lyric, "la");
  EXPECT_EQ(merged.tracks[2], fresh);
  // With nothing stored there is nothing to merge in, so a new track does not count as changed.
  EXPECT_EQ(merge_scanned_tracks({same}, {}, std::nullopt, true).changed, std::vector<bool>{false});
}

// An absent filter stands for a run over all folders. ids holds the expected tracks in order.
struct ScopeCase {
  const char* what;
  std::optional<std::string> filter;
  bool stopped;
  std::vector<std::string> ids;
  MusicScanResult counts;
};

TEST(ScanMerge, ScopeAndCountTable) {
  // Stored: a and b of folder F, c of folder G, d without folder.
  const std::vector<TrackRow> stored = {
      in_folder(testing::cloud_track("a", "p", "A", "X"), "F"),
      in_folder(testing::cloud_track("b", "p", "A", "X"), "F"),
      in_folder(testing::cloud_track("c", "p", "A", "X"), "G"),
      in_folder(testing::cloud_track("d", "p", std::nullopt, "X"), std::nullopt),
  };
  // Collected by a run over F: a again and a new e (unmatched).
  TrackRow e = in_folder(testing::cloud_track("e", "p", std::nullopt, "X"), "F");
  // The only unmatched track of the run, and also the only new one.
  e.state = "unmatched";
  const std::vector<TrackRow> collected = {in_folder(testing::cloud_track("a", "p", "A", "X"), "F"), e};

  // A complete run drops stored tracks within its scope that it did not find; a stopped run drops
  // none, since it may not have reached them. For "F" that removes b and keeps c and d. The second
  // count is the stored tracks still present, a, c and d making 3, and the fourth the removed
  // ones, here 1.
  const ScopeCase cases[] = {
      {"all folders", std::nullopt, false, {"a", "e"}, {1, 1, 1, 3, false}},
      {"one folder", "F", false, {"a", "e", "c", "d"}, {1, 3, 1, 1, false}},
      {"another folder", "G", false, {"a", "e", "b", "d"}, {1, 3, 1, 1, false}},
      {"stopped, all folders", std::nullopt, true, {"a", "e", "b", "c", "d"}, {1, 4, 1, 0, true}},
      {"stopped, one folder", "F", true, {"a", "e", "b", "c", "d"}, {1, 4, 1, 0, true}},
  };
  for (const ScopeCase& c : cases) {
    MergedIndex merged = merge_scanned_tracks(collected, stored, c.filter, c.stopped);
    EXPECT_EQ(ids_of(merged.tracks), c.ids) << c.what;
    EXPECT_EQ(merged.result, c.counts) << c.what;
  }
  // A run over all folders that finds nothing empties the index.
  MergedIndex empty = merge_scanned_tracks({}, stored, std::nullopt, false);
  EXPECT_TRUE(empty.tracks.empty());
  EXPECT_EQ(empty.result.removed, 4u);
}

TEST(ScanTracks, BuildersTable) {
  // One item is changed step by step, so each check depends on the values set before it.
  cloudqel::CloudFileItem item;
  item.id = "7";
  item.name = "SONG.MP3";
  item.item_type = "file";
  item.pick_code = "pc7";
  // The format is the extension in lower case. With no path set, the album falls back to the
  // label, and a missing size counts as 0.
  EXPECT_EQ(build_cloud_track(item, "Label")->format, "mp3");
  EXPECT_EQ(build_cloud_track(item, "Label")->album, "Label");
  EXPECT_EQ(build_cloud_track(item, "Label")->size, 0u);
  // The path has only blank parts and the label is blank too, so no album is left.
  item.path = " / // ";
  EXPECT_EQ(build_cloud_track(item, "  ")->album, std::nullopt);
  // The album is the last part of the path that is not blank, trimmed, and it goes before the
  // label.
  item.path = "/Music/ Disc 1 / ";
  EXPECT_EQ(build_cloud_track(item, "L")->album, "Disc 1");
  // A file without a pick code gives no track.
  item.pick_code = "";
  EXPECT_FALSE(build_cloud_track(item, "L"));
  // Set again so that the refusal below is due to the item type alone. The type is restored
  // afterwards for the same reason.
  item.pick_code = "pc";
  item.item_type = "folder";
  EXPECT_FALSE(build_cloud_track(item, "L"));
  item.item_type = "file";
  // An image, a name without extension, an empty extension and a lyric file: none of them has an
  // audio extension.
  for (const char* name : {"cover.jpg", "README", "track.", "x.lrc"}) {
    item.name = name;
    EXPECT_FALSE(build_cloud_track(item, "L")) << name;
  }
}

class CheckpointTest : public MusicTest {};

TEST_F(CheckpointTest, UnreadableContentIsDeletedAndCountsAsAbsent) {
  // The outer result says whether loading worked, the inner value whether there is a checkpoint.
  // Here loading works and finds none.
  EXPECT_FALSE(*load_music_scan_checkpoint());
  EXPECT_TRUE(clear_music_scan_checkpoint());  // neither file exists
  // Empty, incomplete and cut-off text, a null, a negative directory count and a byte that is not
  // UTF-8. All lead to the same outcome, so damaged content cannot block later scans.
  for (const char* text : {"", "{}", "[", "null", "{\"roots\":[],\"queue\":[],\"visited\":[],"
                                                  "\"tracks\":[],\"directories\":-1,\"currentLabel\":\"\"}",
                           "\xFF"}) {
    write(kScanCheckpointFile, text);
    // A sibling a killed writer left (no process has an id above 2^22).
    write(std::string(kScanCheckpointFile) + ".4194305-0.tmp", "partial");
    auto loaded = load_music_scan_checkpoint();
    ASSERT_TRUE(loaded) << text;
    EXPECT_FALSE(*loaded) << text;
    // Loading itself deletes the file and the leftover beside it; no clear call is needed.
    EXPECT_FALSE(read(kScanCheckpointFile)) << text;
    EXPECT_FALSE(read(std::string(kScanCheckpointFile) + ".4194305-0.tmp")) << text;
  }
  // A directory in its place cannot be read, and stays.
  fs::create_directories(file(kScanCheckpointFile));
  // Failing to read is an error, unlike reading content that makes no sense: nothing is known
  // about the content, so it is not treated as absent.
  auto unreadable = load_music_scan_checkpoint();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "music_scan_checkpoint_read_failed");
  EXPECT_EQ(unreadable.error().message, "音乐扫描断点读取失败");
  auto clear = clear_music_scan_checkpoint();
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().code, "music_scan_checkpoint_clear_failed");
  EXPECT_EQ(clear.error().message, "音乐扫描断点无法清除");
}

TEST_F(CheckpointTest, SavedStateReadsBackWithSortedKeysAndAMissingFilter) {
  // One root of each kind, and a cloud root with absent values, so the round trip covers both
  // variants and null.
  const std::vector<MusicScanRoot> roots = {LocalScanRoot{"/m", "/m", "M", "local:/m"},
                                            CloudScanRoot{std::nullopt, "云端根目录", std::nullopt}};
  std::deque<MusicScanRoot> queue = {CloudScanRoot{"9", "sub", "c"}};
  // The visited set is given unsorted. It is written in byte order: "/" (0x2F), then "A" (0x41),
  // then the small letters.
  ASSERT_TRUE(save_music_scan_state("c", roots, queue, {"zeta", "Alpha", "beta", "/m"},
                                    {testing::cloud_track("1", "p", "A", "B")}, 4, "L"));
  const std::string text = *read(kScanCheckpointFile);
  EXPECT_NE(text.find("\"visited\": [\n    \"/m\",\n    \"Alpha\",\n    \"beta\",\n    \"zeta\"\n  ]"),
            std::string::npos)
      << text;
  // An absent parent is written as null and the key stays.
  EXPECT_NE(text.find("\"kind\": \"cloud\",\n      \"parent_id\": null,"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  auto loaded = load_music_scan_checkpoint();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->source_filter, "c");
  // Roots compare as a list, so their order has to survive too.
  EXPECT_EQ((*loaded)->roots, roots);
  EXPECT_EQ((*loaded)->directories, 4u);

  // Without the sourceFilter key: an absent filter.
  std::string without = text;
  // The erased length covers the key, its value, the comma, the line break and the two blanks of
  // indent, so what remains is valid JSON. It relies on the exact layout that was saved.
  without.erase(without.find("\"sourceFilter\""), std::string("\"sourceFilter\": \"c\",\n  ").size());
  write(kScanCheckpointFile, without);
  loaded = load_music_scan_checkpoint();
  ASSERT_TRUE(loaded && *loaded) << without;
  EXPECT_FALSE((*loaded)->source_filter);
}

TEST(ScanCheckpointMatch, FiltersAndRootsTable) {
  MusicScanCheckpoint checkpoint;
  checkpoint.source_filter = "f";
  // The extra slashes are deliberate: "/Music/" and "//Music" must match the plain "/Music" used
  // below.
  checkpoint.roots = {LocalScanRoot{"/Music/", "//Music", "M", "local:/Music"},
                      CloudScanRoot{"1", "C", std::nullopt}};
  const MusicScanRoot local{LocalScanRoot{"/Music", "/Music", "M", "local:/Music"}};
  const MusicScanRoot cloud{CloudScanRoot{"1", "C", std::nullopt}};
  EXPECT_TRUE(scan_checkpoint_matches(checkpoint, "f", {local, cloud}));
  // An absent filter is a value of its own and does not match "f".
  EXPECT_FALSE(scan_checkpoint_matches(checkpoint, std::nullopt, {local, cloud}));
  // The lists must have the same length and the same order; the next check swaps the two roots.
  EXPECT_FALSE(scan_checkpoint_matches(checkpoint, "f", {local}));
  EXPECT_FALSE(scan_checkpoint_matches(checkpoint, "f", {cloud, local}));
  // Letter case in paths counts, even though the id is the same.
  EXPECT_FALSE(scan_checkpoint_matches(
      checkpoint, "f", {MusicScanRoot{LocalScanRoot{"/music", "/music", "M", "local:/Music"}}, cloud}));
  EXPECT_FALSE(scan_checkpoint_matches(  // relabelled
      checkpoint, "f", {MusicScanRoot{LocalScanRoot{"/Music", "/Music", "N", "local:/Music"}}, cloud}));
  // The cloud root differs only in its last value, "s" instead of none, and that is enough to
  // refuse the checkpoint.
  EXPECT_FALSE(scan_checkpoint_matches(checkpoint, "f",
                                       {local, MusicScanRoot{CloudScanRoot{"1", "C", "s"}}}));
}

}  // namespace
}  // namespace zoz::music
