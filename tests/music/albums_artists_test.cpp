/*
 * Pins down the ids, grouping, order and folder questions of the music library with fixed inputs.
 * An album's key is its title, the separator \x1F and its artist; two functions turn a key into a
 * long and a short id, and the album look-ups accept either. Groups and folder questions name
 * tracks by their position in the vector, so the order in which a test lists its tracks matters.
 */
#include "music/albums_artists.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "music_fixture.h"

namespace zoz::music {
namespace {

using testing::cloud_track;
using testing::local_track;

TEST(MusicIds, Vectors) {
  // The ids are written out as numbers, so a change in how they are computed fails here instead of
  // agreeing with itself.
  EXPECT_EQ(music_stable_id("abc"), 8001173553881425181);
  EXPECT_EQ(static_cast<std::uint64_t>(music_stable_id("abc")), 0x6F09E0F4895A251DULL);
  // In both vectors the short id is the low 52 bits of the long one: 0x6F09E0F4895A251D without
  // its top three hex digits is 0x9E0F4895A251D, which is 2780615671424285.
  EXPECT_EQ(music_short_id("abc"), 2780615671424285);
  TrackRow bare;
  // A track without album and artist gets a placeholder for each, so it still has a key and an id.
  EXPECT_EQ(music_album_key(bare), "未分类\x1F未知艺人");
  EXPECT_EQ(music_stable_id(music_album_key(bare)), 4656028447759027284);
  EXPECT_EQ(music_short_id(music_album_key(bare)), 3810032685304916);
  EXPECT_TRUE(id_matches_key(4656028447759027284, music_album_key(bare)));
  EXPECT_TRUE(id_matches_key(3810032685304916, music_album_key(bare)));
  EXPECT_FALSE(id_matches_key(3810032685304917, music_album_key(bare)));
}

TEST(MusicAlbums, KeysAndGroups) {
  // An album that is present but empty stays empty in the key; only a missing one, as in the last
  // track of the list below, becomes 未分类.
  TrackRow empty_album = local_track("/m/e.mp3", "X", "t", "");
  EXPECT_EQ(music_album_key(empty_album), "\x1FX");
  std::vector<TrackRow> tracks = {
      local_track("/m/1.mp3", "Y", "t", "A"), local_track("/m/2.mp3", "X", "t", "A"),
      local_track("/m/3.mp3", std::nullopt, "t", "A"), local_track("/m/4.mp3", std::nullopt, "t", "A"),
      local_track("/m/5.mp3", "X", "t", "a"), local_track("/m/6.mp3", "X", "t", "B"),
      empty_album, local_track("/m/7.mp3", "X", "t", std::nullopt)};
  std::vector<std::string> keys;
  for (const AlbumGroup& g : group_music_albums(tracks)) keys.push_back(g.key);
  // "B" sorts before "a", ASCII before Chinese, the empty album first.
  EXPECT_EQ(keys, (std::vector<std::string>{"\x1FX", "A\x1FX", "A\x1FY", "A\x1F未知艺人",
                                            "B\x1FX", "a\x1FX", "未分类\x1FX"}));
  // Group 3 is album A without an artist, made of the tracks /m/3.mp3 and /m/4.mp3 at positions 2
  // and 3.
  EXPECT_EQ(group_music_albums(tracks)[3].positions, (std::vector<std::size_t>{2, 3}));
}

TEST(MusicAlbums, FindByEitherIdForm) {
  std::vector<TrackRow> tracks = {local_track("/m/1.mp3", "X", "t", "A"),
                                  local_track("/m/2.mp3", "Y", "t", "B"),
                                  local_track("/m/3.mp3", "Y", "t", "B")};
  const std::string key = "B\x1FY";
  for (std::int64_t id : {music_stable_id(key), music_short_id(key)}) {
    auto found = find_music_album(tracks, id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "B");
    EXPECT_EQ(found->artist, "Y");
    // The last argument is the position where the search starts, itself included. Album B has the
    // tracks 1 and 2: from 0 the answer is 1, from 2 it is 2, and from 3 nothing is left.
    EXPECT_EQ(find_album_track_position(tracks, id, 0), 1u);
    EXPECT_EQ(find_album_track_position(tracks, id, 2), 2u);
    EXPECT_FALSE(find_album_track_position(tracks, id, 3));
  }
  EXPECT_FALSE(find_music_album(tracks, 12345));
}

TEST(MusicArtists, FromGroup) {
  TrackRow a = local_track("/m/1.mp3", "X", "t", "A");
  a.artist_image = "";
  TrackRow b = local_track("/m/2.mp3", "X", "t", "B");
  b.artist_image = "https://img/b";
  b.cover = "https://img/cover";
  // The first image present wins even when it is empty, so b's image is not used, while the cover
  // comes from b because a has none. b is listed twice and counts as two tracks, but its album
  // counts once.
  MusicArtist artist = music_artist_from_group("X", {&a, &b, &b});
  EXPECT_EQ(artist.image, "");
  EXPECT_EQ(artist.fallback_cover, "https://img/cover");
  EXPECT_EQ(artist.id, music_short_id("X"));
  EXPECT_EQ(artist.track_count, 3u);
  EXPECT_EQ(artist.album_count, 2u);
}

TEST(MusicAlbums, SelectByIds) {
  // The literal is split because A is a hex digit: written in one piece, "\x1FA" would be read as
  // one longer escape.
  MusicAlbum x{music_short_id("x\x1F" "A"), "x", "A", {}, {}, {}, {}, 1};
  MusicAlbum y{music_short_id("y\x1F" "A"), "y", "A", {}, {}, {}, {}, 1};
  std::vector<AlbumGroup> groups = {{"x\x1F" "A", {0}}, {"y\x1F" "A", {1}}};
  // A repeated id and the unknown 42 add nothing, and y is found by its long id.
  auto picked = select_albums_by_ids({x.id, x.id, 42, music_stable_id("y\x1F" "A")}, {x, y}, groups);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].title, "x");
  EXPECT_EQ(picked[1].title, "y");
  // Both ids of one album pick it once, so repeats are judged by album and not by number.
  EXPECT_EQ(select_albums_by_ids({x.id, music_stable_id("x\x1F" "A")}, {x, y}, groups).size(), 1u);
}

TEST(MusicTracks, Order) {
  auto numbered = [](const char* name, std::optional<std::uint32_t> no) {
    TrackRow t = local_track(std::string("/m/") + name, "X", "t", "A");
    t.track_no = no;
    return t;
  };
  std::vector<TrackRow> tracks = {numbered("b.mp3", 10), numbered("c.mp3", 2),
                                  numbered("z.mp3", 1),  numbered("b.mp3", 1),
                                  numbered("a.mp3", 1),  numbered("y.mp3", std::nullopt),
                                  local_track("/m/n.mp3", std::nullopt, "t", "A")};
  // Tracks without a number come first, then numbers compared by value, 2 before 10, and equal
  // numbers by name.
  std::stable_sort(tracks.begin(), tracks.end(), music_track_order);
  std::vector<std::string> order;
  for (const TrackRow& t : tracks) {
    // The number is joined to the name, so "a.mp31" below is a.mp3 with number 1.
    order.push_back(t.name + (t.track_no ? std::to_string(*t.track_no) : "-"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"n.mp3-", "y.mp3-", "a.mp31", "b.mp31", "z.mp31",
                                             "c.mp32", "b.mp310"}));
}

TEST(MusicAlbums, FolderQuestions) {
  std::vector<TrackRow> tracks = {
      local_track("/m/Album/1.mp3", "X", "t", "A"), local_track("/m/Album/2.mp3", "X", "t", "A"),
      local_track("/m/Album/sub/3.mp3", "Y", "t", "B"), cloud_track("c1", "dir", "X", "C"),
      cloud_track("c2", "dir", "Y", "D")};
  EXPECT_EQ(album_local_folders(tracks, {0, 1}), (std::set<std::string>{"/m/Album"}));
  // Another album's track below the folder counts: it would move with it.
  EXPECT_TRUE(local_folder_has_other_tracks(tracks, "/m/Album/", {0, 1}));
  // Position 2, the track in the subfolder, is now among the given ones, so no other track is left
  // below the folder.
  EXPECT_FALSE(local_folder_has_other_tracks(tracks, "/m/Album/", {0, 1, 2}));
  EXPECT_FALSE(local_folder_has_other_tracks(tracks, "/m/Album/sub", {2}));
  // The doubled slash still has to match /m/Album, where track 1 is not among the given ones.
  EXPECT_TRUE(local_folder_has_other_tracks(tracks, "/m//Album", {0}));
  EXPECT_EQ(album_cloud_folders(tracks, {3}), (std::set<std::string>{"dir"}));
  EXPECT_TRUE(cloud_folder_has_other_tracks(tracks, "dir", {3}));
  // With no positions given, any track in the folder counts as another one.
  EXPECT_TRUE(cloud_folder_has_other_tracks(tracks, "dir", {}));
  EXPECT_FALSE(cloud_folder_has_other_tracks(tracks, "dir", {3, 4}));
}

}  // namespace
}  // namespace zoz::music
