// Folders and the library state, the views, featured items and orders.
#include <algorithm>

#include "music/albums_artists.h"
#include "music/featured_order.h"
#include "music/library_state.h"
#include "music/music_stores.h"
#include "music/music_views.h"
#include "music/scan_checkpoint.h"
#include "music_fixture.h"
#include "support/json.h"

namespace zoz::music {
namespace {

namespace fs = std::filesystem;
using testing::cloud_track;
using testing::local_track;
using testing::MusicTest;

// Joins id and label into one string, so a single comparison checks the folders' order, ids and
// labels together.
std::vector<std::string> cids(const MusicLibraryState& state) {
  std::vector<std::string> out;
  for (const MusicFolder& f : state.folders) out.push_back(f.cid + "=" + f.label);
  return out;
}

using testing::names_of;

// Keeps the order of the list, so the tests can check sorting and membership at once.
std::vector<std::string> titles_of(const std::vector<MusicAlbum>& albums) {
  std::vector<std::string> out;
  for (const MusicAlbum& a : albums) out.push_back(a.title);
  return out;
}

class LibraryTest : public MusicTest {};

TEST_F(LibraryTest, FoldersAreAddedFirstRelabelledAndRemoved) {
  // The id is trimmed to "42". The label is blank after trimming, so the default label takes its
  // place.
  auto state = music_add_folder(" 42 ", " ");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(cids(*state), (std::vector<std::string>{"42=Qel 音乐文件夹"}));
  EXPECT_EQ(state->base_dir, "Qel 云端音乐库");
  EXPECT_EQ(state->folders[0].source_type, "cloudqel");
  // The time is in milliseconds since 1970: 1.6e12 lies in September 2020, while a value in
  // seconds, about 1.6e9, would fail here.
  EXPECT_GT(*state->folders[0].added_at, 1'600'000'000'000u);
  // Adding a known id again updates its entry and makes no second one. The next call shows that a
  // label that is not blank replaces the old one.
  EXPECT_EQ(cids(*music_add_folder("42", "")), (std::vector<std::string>{"42=Qel 音乐文件夹"}));
  EXPECT_EQ(cids(*music_add_folder("42", "新名")), (std::vector<std::string>{"42=新名"}));
  // The id is checked after trimming, so blanks alone count as no id, whatever the label.
  auto missing = music_add_folder("  ", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "music_folder_missing");

  const fs::path jazz = temp.path() / "Jazz";
  fs::create_directories(jazz);
  // Only the outer blanks are trimmed. The trailing slash stays in both the id and the root, and
  // the blank label is replaced by the last directory name, "Jazz".
  state = music_add_local_folder("  " + jazz.string() + "/ ", "");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(cids(*state)[0], "local:" + jazz.string() + "/=Jazz");
  EXPECT_EQ(state->folders[0].root, jazz.string() + "/");
  // Copied before state is assigned again, to show below that relabelling leaves the time of the
  // first adding alone.
  const auto added = state->folders[0].added_at;
  state = music_add_local_folder(jazz.string() + "/", "爵士");
  EXPECT_EQ(cids(*state)[0], "local:" + jazz.string() + "/=爵士");
  EXPECT_EQ(state->folders[0].added_at, added);
  // The root directory has no last name to take a label from, so the general default is used. It
  // becomes the third folder, in front of Jazz and 42.
  EXPECT_EQ(cids(*music_add_local_folder("/", ""))[0], "local:/=本地音乐目录");

  testing::write_text_file(temp.path() / "file.mp3", "x");
  // A regular file and a path that does not exist get the same error, since neither can be listed
  // as a directory.
  for (const std::string& bad : {(temp.path() / "file.mp3").string(), (temp.path() / "no").string()}) {
    auto refused = music_add_local_folder(bad, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "music_local_folder_invalid");
    EXPECT_EQ(refused.error().message, "所选本地目录不存在或不可读取");
  }
  // A blank path has its own code, apart from the one for a path that cannot be used.
  EXPECT_EQ(music_add_local_folder(" ", "").error().code, "music_local_folder_missing");

  // The track's parent is folder 42, which is removed next; the total of 1 below shows that
  // removal touches the folder list only.
  ASSERT_TRUE(save_music_tracks({cloud_track("t", "42", "A", "B")}));
  state = music_remove_folder(" 42 ");
  ASSERT_TRUE(state);
  // Three folders less 42 leave "/" and Jazz.
  EXPECT_EQ(state->folders.size(), 2u);
  EXPECT_EQ(state->stats.total, 1u);  // its tracks stay
  // Removing an id that is not listed succeeds and changes nothing.
  EXPECT_EQ(music_remove_folder("unknown")->folders.size(), 2u);
}

TEST_F(LibraryTest, StatsAndTheResumeOffer) {
  // One row has its cover only in album_cover, the next only in cover, and the third sets neither,
  // so a count that read just one of the fields would come out too low.
  TrackRow only_album_cover = cloud_track("a", "p", "A", "X");
  only_album_cover.album_cover = "https://c";
  TrackRow only_cover = cloud_track("b", "p", "A", "X");
  only_cover.cover = "https://d";
  only_cover.state = "unmatched";
  TrackRow plain = cloud_track("c", "p", "A", "X");
  plain.state = "enriched";
  ASSERT_TRUE(save_music_tracks({only_album_cover, only_cover, plain}));
  auto state = music_get_library();
  ASSERT_TRUE(state);
  // The values are positional and must follow the member order of MusicScanStats; the last one, 3,
  // is the number of saved rows.
  EXPECT_EQ(state->stats, (MusicScanStats{0, 1, 0, 2, 1, 3}));
  // No checkpoint has been saved yet, so there is nothing to offer.
  EXPECT_FALSE(state->scan_resume);

  // A checkpoint alone is enough for an offer. Its 7 directories and its empty track list become
  // the 7 and 0 of the progress, and its blank label selects the general wording.
  ASSERT_TRUE(save_music_scan_state(std::nullopt, {}, {}, {}, {}, 7, "   "));
  state = music_get_library();
  EXPECT_EQ(state->scan_resume, (MusicScanProgress{"paused", 7, 0, "准备继续上次扫描"}));
  ASSERT_TRUE(save_music_scan_state(std::nullopt, {}, {}, {}, {}, 7, "爵士"));
  EXPECT_EQ(music_get_library()->scan_resume->label, "准备继续扫描 爵士");
  JsonWriter out;
  write_library_state(out, *music_get_library());
  // rfind with position 0 only tests for a prefix, so this fixes the first keys and their order
  // and leaves the rest of the text open.
  EXPECT_EQ(out.text().rfind(R"({"baseDir":"Qel 云端音乐库","folders":[],"stats":{"pending":0,)", 0), 0u)
      << out.text();
}

class ViewsTest : public MusicTest {
 protected:
  // The rows are saved out of order and differ in letter case, track number and missing tags, so
  // that sorting, grouping and search each have something to decide. Five of the seven belong to
  // album B by Beta.
  void SetUp() override {
    TrackRow t1 = local_track("/m/B/2 x.mp3", "Beta", "Two", "B");
    t1.track_no = 2;
    TrackRow t2 = local_track("/m/B/10 x.mp3", "Beta", "Ten", "B");
    t2.track_no = 10;
    TrackRow t3 = local_track("/m/B/none.mp3", "Beta", "abc inside", "B");
    TrackRow t4 = local_track("/m/a/y.mp3", "alpha", "Y", "Abc");
    TrackRow t5 = local_track("/m/u/only name ABC.mp3", std::nullopt, std::nullopt, std::nullopt);
    t5.state = "unmatched";
    t5.parent_id = std::nullopt;
    TrackRow t6 = local_track("/m/B/1 x.mp3", "Beta", "One", "B");
    t6.track_no = 1;
    // An empty cover is present, unlike an absent one. This row comes before the one with a real
    // address, so the album test can tell the two readings apart.
    t6.album_cover = "";
    TrackRow t7 = local_track("/m/B/1 y.mp3", "Beta", "One", "B");
    t7.track_no = 1;
    t7.album_cover = "https://real";
    tracks = {t1, t2, t3, t4, t5, t6, t7};
    ASSERT_TRUE(save_music_tracks(tracks));
  }
  // The rows in the order they were saved, kept so that a test can copy one as a template.
  std::vector<TrackRow> tracks;
};

TEST_F(ViewsTest, TrackPagesSortSearchAndClamp) {
  // Artists sort by bytes, so "Beta" comes before "alpha", and a missing artist comes first.
  // Within the album a missing track number leads, and the numbers compare as numbers: 2 before
  // 10.
  EXPECT_EQ(names_of(*music_list_tracks(std::nullopt, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"only name ABC.mp3", "none.mp3", "1 x.mp3", "1 y.mp3",
                                      "2 x.mp3", "10 x.mp3", "y.mp3"}));
  // A limit of 0 is raised to 1.
  EXPECT_EQ(music_list_tracks(0, std::nullopt, std::nullopt)->size(), 1u);
  // The arguments are limit, then offset: skipping 5 of 7 rows leaves exactly the 2 asked for. An
  // offset past the end, as in the next check, gives an empty page and no error.
  EXPECT_EQ(music_list_tracks(2, 5, std::nullopt)->size(), 2u);
  EXPECT_TRUE(music_list_tracks(60000, 100, std::nullopt)->empty());
  // The query is trimmed and letter case is ignored. Each hit comes from a different field: the
  // file name, the title "abc inside" and the album "Abc".
  EXPECT_EQ(names_of(*music_list_tracks(std::nullopt, std::nullopt, std::string("  ABC "))),
            (std::vector<std::string>{"only name ABC.mp3", "none.mp3", "y.mp3"}));
  // A query of blanks filters nothing.
  EXPECT_EQ(music_list_tracks(std::nullopt, std::nullopt, std::string("   "))->size(), 7u);
  EXPECT_EQ(*music_count_tracks(), 7u);

  // A page of 50,000 at most.
  std::vector<TrackRow> many(60000, tracks[0]);
  // Each copy needs its own file id to be a track of its own.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].file_id = std::to_string(i);
  ASSERT_TRUE(save_music_tracks(many));
  EXPECT_EQ(music_list_tracks(60000, std::nullopt, std::nullopt)->size(), 50000u);
}

TEST_F(ViewsTest, AlbumsArtistsAndTheirTracks) {
  auto albums = load_music_albums();
  ASSERT_TRUE(albums);
  // Titles sort by bytes, which puts the placeholder album of the untagged track after the Latin
  // names.
  EXPECT_EQ(titles_of(*albums), (std::vector<std::string>{"Abc", "B", "未分类"}));
  const MusicAlbum& b = (*albums)[1];
  EXPECT_EQ(b.cover, "");  // the first present album cover, even empty
  EXPECT_EQ(b.fallback_cover, "");
  EXPECT_EQ(b.track_count, 5u);
  // The album refers to its artist by the short id of the name. The placeholder album has no
  // artist name and therefore no id.
  EXPECT_EQ(b.artist_id, music_short_id("Beta"));
  EXPECT_FALSE((*albums)[2].artist_id);
  EXPECT_FALSE((*albums)[2].year);

  // An album's key is its title, the byte 0x1F and its artist. The literal is split because "Be"
  // would otherwise be read as further hex digits of the escape.
  const std::int64_t b_full = music_stable_id("B\x1F" "Beta");
  // Lookups take both the full id and the id the album itself carries. An unknown id gives an
  // empty list, not an error.
  EXPECT_EQ(music_album_tracks(b_full)->size(), 5u);
  EXPECT_EQ(music_album_tracks(b.id)->size(), 5u);
  EXPECT_TRUE(music_album_tracks(12345)->empty());
  EXPECT_EQ(music_artist_tracks(music_short_id("Beta"))->size(), 5u);
  // Tracks without an artist can be reached through the id of the placeholder name.
  EXPECT_EQ(music_artist_tracks(music_stable_id("未知艺人"))->size(), 1u);
  EXPECT_EQ(titles_of(*music_artist_albums(music_short_id("alpha"))), (std::vector<std::string>{"Abc"}));
  EXPECT_TRUE(music_artist_albums(1)->empty());

  auto artists = load_music_artists();
  std::vector<std::string> names;
  for (const MusicArtist& a : *artists) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "未知艺人"}));

  // The result is in library order, not in the order asked for, and a repeated id yields one
  // track. These ids are not trimmed: the one with a leading blank finds nothing.
  EXPECT_EQ(names_of(*music_tracks_by_ids({"local:/m/a/y.mp3", "local:/m/B/2 x.mp3",
                                           "local:/m/a/y.mp3", " local:/m/B/1 x.mp3"})),
            (std::vector<std::string>{"2 x.mp3", "y.mp3"}));
  auto unmatched = music_list_unmatched();
  ASSERT_EQ(unmatched->size(), 1u);
  JsonWriter out;
  write_unmatched(out, (*unmatched)[0]);
  // The row has no parent, which is written as an empty folderCid rather than null.
  EXPECT_EQ(out.text(), R"({"fileId":"local:/m/u/only name ABC.mp3","pickCode":"","name":"only name ABC.mp3",)"
                        R"("folderCid":"","reason":"文件名未解析出艺人和曲名","size":100})");
}

TEST_F(ViewsTest, FeaturedItemsAndTheMoveTable) {
  const std::int64_t abc = music_short_id("Abc\x1F" "alpha");
  const std::int64_t b = music_short_id("B\x1F" "Beta");
  // The caller may pass the full id, but the short id is what gets stored.
  auto view = music_set_featured_album(music_stable_id("B\x1F" "Beta"), true);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(load_music_featured()->album_ids, (std::vector<std::int64_t>{b}));
  ASSERT_TRUE(music_set_featured_album(abc, true));
  // A newly featured album goes to the front.
  EXPECT_EQ(load_music_featured()->album_ids, (std::vector<std::int64_t>{abc, b}));
  // The album must exist even when the call is to take it out of the featured ones.
  auto missing = music_set_featured_album(777, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "音乐库中找不到需要加入精选的专辑");

  ASSERT_TRUE(music_set_featured_track("local:/m/a/y.mp3", true));
  // This id is trimmed before the lookup, so the outer blanks do no harm.
  ASSERT_TRUE(music_set_featured_track(" local:/m/B/2 x.mp3 ", true));
  view = music_set_featured_track("local:/m/a/y.mp3", true);  // moved to the front
  EXPECT_EQ(names_of(view->tracks), (std::vector<std::string>{"y.mp3", "2 x.mp3"}));
  EXPECT_EQ(titles_of(view->albums), (std::vector<std::string>{"Abc", "B"}));
  EXPECT_EQ(music_set_featured_track("   ", true).error().message, "精选曲目缺少文件标识");
  EXPECT_EQ(music_set_featured_track("nope", false).error().message,
            "音乐库中找不到需要加入精选的曲目");

  // A file id listed twice shows twice; a vanished one is skipped but kept.
  FeaturedState state = *load_music_featured();
  state.track_ids = {"local:/m/a/y.mp3", "gone", "local:/m/a/y.mp3"};
  ASSERT_TRUE(save_music_featured(state));
  EXPECT_EQ(names_of(load_music_featured_view()->tracks), (std::vector<std::string>{"y.mp3", "y.mp3"}));

  // The move table.
  struct MoveCase {
    std::vector<std::int64_t> list;
    std::int64_t item;
    std::optional<std::int64_t> target;
    std::vector<std::int64_t> result;
  };
  // The item is taken out first, every copy of it, and then put in once. So in {1,2,1,3} moving 1
  // before 3 gives {2,1,3}. A target equal to the item is gone by then and counts as not found,
  // which means the end, as for the unknown 7. An item not yet listed, like 9, is inserted.
  const MoveCase moves[] = {
      {{1, 2, 3}, 3, 1, {3, 1, 2}}, {{1, 2, 3}, 1, std::nullopt, {2, 3, 1}},
      {{1, 2, 3}, 2, 2, {1, 3, 2}}, {{1, 2, 1, 3}, 1, 3, {2, 1, 3}},
      {{1, 2}, 9, 2, {1, 9, 2}},     {{1, 2}, 1, 7, {2, 1}},
  };
  for (const MoveCase& m : moves) {
    auto list = m.list;
    move_order_item(list, m.item, m.target);
    EXPECT_EQ(list, m.result);
  }
  std::vector<std::int64_t> order = {5, 9, 5, 1};
  // Ids missing from the known list are dropped, then known ids not yet listed are appended in the
  // known list's order, here 2 and 3.
  complete_order_list(order, {1, 2, 5, 3});
  EXPECT_EQ(order, (std::vector<std::int64_t>{5, 5, 1, 2, 3}));  // repeats kept, deleted 9 gone
}

TEST_F(ViewsTest, ReorderKindsAndTheirErrors) {
  const std::int64_t none = music_short_id("未分类\x1F未知艺人");
  const std::int64_t abc = music_short_id("Abc\x1F" "alpha");
  const std::int64_t b = music_short_id("B\x1F" "Beta");
  // The kind is trimmed. No order is stored yet, so the move starts from the library's own order
  // abc, b, none and writes the complete list.
  auto view = music_reorder(" album ", std::to_string(none), std::to_string(abc));
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(load_music_featured()->album_order_ids, (std::vector<std::int64_t>{none, abc, b}));
  EXPECT_EQ(titles_of(*load_music_albums()), (std::vector<std::string>{"未分类", "Abc", "B"}));
  // A leading plus sign is accepted, and a blank target counts as no target, so the item goes to
  // the end.
  ASSERT_TRUE(music_reorder("album", "+" + std::to_string(none), std::string("  ")));
  EXPECT_EQ(load_music_featured()->album_order_ids, (std::vector<std::int64_t>{abc, b, none}));
  ASSERT_TRUE(music_reorder("album", std::to_string(abc), std::to_string(abc)));
  EXPECT_EQ(load_music_featured()->album_order_ids, (std::vector<std::int64_t>{b, none, abc}));

  ASSERT_TRUE(music_reorder("artist", std::to_string(music_short_id("未知艺人")), std::nullopt));
  EXPECT_EQ(load_music_featured()->artist_order_ids.back(), music_short_id("未知艺人"));
  // The featured lists are not filled up from the library: b was not featured, and the move makes
  // it the only entry.
  ASSERT_TRUE(music_reorder("featured-album", std::to_string(b), std::nullopt));
  EXPECT_EQ(load_music_featured()->album_ids, (std::vector<std::int64_t>{b}));
  // Track ids are not looked up, so an unknown one is stored as given; the target "y" is not in
  // the list either, so "x" goes to the end.
  ASSERT_TRUE(music_reorder("featured-track", "x", std::string("y")));
  EXPECT_EQ(load_music_featured()->track_ids, (std::vector<std::string>{"x"}));

  // Kept to show after the loop that none of the refused calls wrote to the store.
  const std::string before = *read(kFeaturedFile);
  // Item and target have separate messages. An id must be a whole decimal number that fits 64
  // signed bits: 9223372036854775808 is one too many, and blanks inside or after a sign are
  // refused. The kind is case-sensitive.
  const std::tuple<const char*, std::string, std::optional<std::string>, const char*> errors[] = {
      {"album", "12a", std::nullopt, "专辑标识无效"},
      {"album", "+", std::nullopt, "专辑标识无效"},
      {"album", "", std::nullopt, "专辑标识无效"},
      {"album", "9223372036854775808", std::nullopt, "专辑标识无效"},
      {"album", "1", "1.5", "目标专辑标识无效"},
      {"artist", "x", std::nullopt, "艺人标识无效"},
      {"artist", "1", "- 1", "目标艺人标识无效"},
      {"featured-album", "1 2", std::nullopt, "精选专辑标识无效"},
      {"featured-album", "1", "x", "目标专辑标识无效"},
      {"Album", "1", std::nullopt, "音乐排序类型无效"},
  };
  for (const auto& [kind, item, target, message] : errors) {
    auto failed = music_reorder(kind, item, target);
    ASSERT_FALSE(failed) << kind << " " << item;
    EXPECT_EQ(failed.error().message, message);
    EXPECT_FALSE(failed.error().retryable);
  }
  EXPECT_EQ(*read(kFeaturedFile), before);
  // Both ends of the range are valid. The magnitude of the lowest value, 2^63, does not fit a
  // positive 64-bit integer, so it is an edge for any parser that reads digits first and applies
  // the sign later.
  EXPECT_EQ(parse_order_id("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_order_id("9223372036854775807"), INT64_MAX);

  // A store that does not read comes before the kind's own error.
  write(kFeaturedFile, "{");
  EXPECT_EQ(music_reorder("nonsense", "1", std::nullopt).error().code, "music_storage_invalid");
}

TEST_F(ViewsTest, SnapshotCarriesEverythingInOrder) {
  auto snapshot = music_get_snapshot();
  ASSERT_TRUE(snapshot);
  // Parsed for the counts below; the order of the members is checked on the raw text.
  auto json = support::parse_json(snapshot->text);
  ASSERT_TRUE(json);
  std::vector<std::string> keys;
  // The text keeps the member order.
  for (const char* key : {"\"library\":", "\"tracks\":", "\"albums\":", "\"artists\":", "\"featured\":"}) {
    keys.push_back(key);
  }
  std::size_t last = 0;
  for (const std::string& key : keys) {
    const std::size_t at = snapshot->text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, last) << key;
    last = at;
  }
  EXPECT_EQ((*json)["tracks"].size(), 7u);
  // The snapshot uses the sorted order of the track pages: the row saved first was "2 x.mp3".
  EXPECT_EQ((*json)["tracks"][0]["name"], "only name ABC.mp3");
  EXPECT_EQ((*json)["albums"].size(), 3u);
  EXPECT_EQ((*json)["artists"].size(), 3u);
  EXPECT_EQ((*json)["library"]["stats"]["total"], 7);

  // Valid JSON whose element is not a track. One unreadable store fails the whole snapshot instead
  // of leaving a part empty.
  write(kTracksFile, "[1]");
  EXPECT_EQ(music_get_snapshot().error().code, "music_storage_invalid");
}

}  // namespace
}  // namespace zoz::music
