// Album and track renames on real folders of generated audio and through
// the cloud double's drive.
#include <fstream>
#include <future>
#include <thread>

#include "cloudqel/cloud_files.h"
#include "music/albums_artists.h"
#include "music/featured_order.h"
#include "music/music_views.h"
#include "music/renames.h"
#include "music/track_edits.h"
#include "scan_fixture.h"

namespace zoz::music {
namespace {

namespace fs = std::filesystem;
using testing::ScanTest;

// Keeps the order of the albums, so comparing the result checks the sorting as well as the names.
std::vector<std::string> titles(const std::vector<MusicAlbum>& albums) {
  std::vector<std::string> out;
  for (const MusicAlbum& a : albums) out.push_back(a.title);
  return out;
}

// Adds the rename side to the scan fixture. Both environments refer to the same cloud state, so
// what a scan or a listing leaves there is what the next rename works on.
class RenameTest : public ScanTest {
 protected:
  // Built on first use and then kept, so a hook set through one call is still there when the next
  // call hands the environment to a rename.
  MusicRenameEnv& renames() {
    if (!rename_env_) rename_env_ = std::make_unique<MusicRenameEnv>(MusicRenameEnv{*state, nullptr});
    return *rename_env_;
  }
  // The tree on disk: relative paths of every file under `root`.
  static std::set<std::string> tree(const fs::path& root) {
    // A set makes two snapshots comparable whatever order the directory iterator goes in. Folders
    // are entries too, so an empty folder that appeared or vanished would also show.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      out.insert(fs::relative(entry.path(), root).string());
    }
    return out;
  }
  std::string store_texts() {
    // A store that does not exist counts as empty text. Taken before and after a call, this one
    // string shows whether any of the three stores was written differently.
    return read(kTracksFile).value_or("") + read(kFoldersFile).value_or("") +
           read(kFeaturedFile).value_or("");
  }

 private:
  std::unique_ptr<MusicRenameEnv> rename_env_;
};

TEST_F(RenameTest, ALocalAlbumRenameMovesTheFolderAndRewritesEverything) {
  // The album's folder lies inside another music folder, and only the album's own source is
  // scanned. "Else" therefore never enters the index, which is why two tracks are expected further
  // down.
  const fs::path root = temp.path() / "Music";
  const fs::path album = root / "Old Album";
  testing::make_audio_files({album / "01 - Band - One.mp3", album / "02 - Band - Two.mp3",
                             root / "Else" / "Band - Three.mp3"});
  // The album folder is also a music folder of its own.
  set_folders({local_folder(album, "Old Album", 2), local_folder(root, "All", 1)});
  ASSERT_TRUE(music_scan_source(env(), "local:" + album.string()));
  // The album key is title, 0x1F, artist. The literal is split because a hex escape takes in every
  // hex digit that follows: "\x1FBand" would read B and a as part of the escape.
  const std::int64_t old_id = music_short_id("Old Album\x1F" "Band");
  const std::string one = "local:" + (album / "01 - Band - One.mp3").string();
  // Fills the three id lists of the featured store: featured albums, album order and featured
  // tracks. Each has to follow the rename on its own.
  ASSERT_TRUE(music_set_featured_album(old_id, true));
  ASSERT_TRUE(music_set_featured_track(one, true));
  ASSERT_TRUE(music_reorder("album", std::to_string(old_id), std::nullopt));

  // The spaces around the new name are trimmed before it becomes the folder name and the title.
  auto renamed = music_rename_album(renames(), music_stable_id("Old Album\x1F" "Band"),
                                    "  Greatest Hits ");
  ASSERT_TRUE(renamed) << renamed.error().message;
  const fs::path moved = root / "Greatest Hits";
  // The id is made from the title, so a rename gives the album a new one, and ids stored elsewhere
  // must be replaced with it.
  const std::int64_t new_id = music_short_id("Greatest Hits\x1F" "Band");
  EXPECT_EQ(renamed->id, new_id);
  EXPECT_EQ(renamed->title, "Greatest Hits");
  EXPECT_EQ(renamed->track_count, 2u);
  EXPECT_FALSE(fs::exists(album));
  EXPECT_TRUE(fs::exists(moved / "01 - Band - One.mp3"));

  const auto tracks = index();
  ASSERT_EQ(tracks.size(), 2u);
  const std::string new_cid = "local:" + moved.string();
  // A local track's id, path, parent and source id all contain the folder's path. One left with
  // the old path would no longer lead to the file.
  EXPECT_EQ(tracks[0].file_id, "local:" + (moved / "01 - Band - One.mp3").string());
  EXPECT_EQ(tracks[0].path, (moved / "01 - Band - One.mp3").string());
  EXPECT_EQ(tracks[0].parent_id, moved.string());
  EXPECT_EQ(tracks[0].album, "Greatest Hits");
  EXPECT_EQ(tracks[0].source_id, new_cid);
  auto folders = load_music_folders();
  // The music folder that was the album itself gets a new cid, root and label, while the one
  // around it keeps its cid because its own path did not change.
  EXPECT_EQ((*folders)[0].cid, new_cid);
  EXPECT_EQ((*folders)[0].root, moved.string());
  EXPECT_EQ((*folders)[0].label, "Greatest Hits");
  EXPECT_EQ((*folders)[1].cid, "local:" + root.string());
  const FeaturedState featured = *load_music_featured();
  // Whole lists are compared, so an old id left beside the new one would fail too.
  EXPECT_EQ(featured.album_ids, (std::vector<std::int64_t>{new_id}));
  EXPECT_EQ(featured.album_order_ids, (std::vector<std::int64_t>{new_id}));
  EXPECT_EQ(featured.track_ids, (std::vector<std::string>{tracks[0].file_id}));
}

TEST_F(RenameTest, AlbumsWithoutOneFolderOfTheirOwnAreRefusedWithTheDiskUnchanged) {
  const fs::path root = temp.path() / "M";
  testing::make_audio_files(
      {root / "A" / "Band - x.mp3", root / "B" / "Band - y.mp3", root / "S" / "Band - z.mp3",
       root / "S" / "Other - w.mp3", root / "Taken" / "Band - v.mp3", root / "Dup" / "Band - u.mp3",
       root / "Outer" / "Band - o.mp3", root / "Outer" / "Bonus" / "Deep" / "Other - b.mp3"});
  set_folders({local_folder(root, "M")});
  ASSERT_TRUE(music_scan(env()));
  // Album "Two" spans A and B; album "S" of Band shares its folder with
  // Other; album "Outer" holds Other's album "Deep" two folders down.
  auto tracks = index();
  // Only the index is edited here. The files stay in A and B, which gives one album with two local
  // folders.
  for (TrackRow& t : tracks) {
    if (t.album == "A" || t.album == "B") t.album = "Two";
  }
  // Same artist and title as the local album "Dup", so both rows fall under one album key, one
  // local and one in the cloud.
  TrackRow cloud = testing::cloud_track("c1", "p", "Band", "Dup");
  tracks.push_back(cloud);
  ASSERT_TRUE(save_music_tracks(tracks));
  // Both snapshots are taken after the index edits above, so a later difference can only come from
  // the refused renames.
  const auto disk = tree(root);
  const std::string stores = store_texts();

  struct RefusedCase {
    std::string album;
    std::string name;
    const char* code;
    const char* message;
  };
  // The order of the checks shows here: "S" and "Two" would be refused for their folders, yet a
  // bad name is answered first. "Taken" to "Taken" is refused because its own folder already
  // exists, unlike a track renamed to its present name, which succeeds.
  const RefusedCase cases[] = {
      {"Two", "New", "music_album_rename_ambiguous",
       "该专辑跨越多个本地目录，无法安全同步目录名称"},
      {"S", "New", "music_album_rename_unsafe",
       "该本地目录还包含其他专辑，已取消重命名以免路径索引失效"},
      // Another album's tracks anywhere below the folder would move with it.
      {"Outer", "New", "music_album_rename_unsafe",
       "该本地目录还包含其他专辑，已取消重命名以免路径索引失效"},
      {"Dup", "New", "music_album_rename_ambiguous", "混合本地与云端来源的专辑无法同步重命名"},
      {"S", "a/b", "music_name_invalid", "专辑名称不能为空，也不能包含路径分隔符"},
      {"Two", "..", "music_name_invalid", "专辑名称不能为空，也不能包含路径分隔符"},
      {"Taken", "A", "music_file_exists", "目标专辑目录已存在，请使用其他名称"},
      {"Taken", "Taken", "music_file_exists", "目标专辑目录已存在，请使用其他名称"},
      {"Nope", "X", "music_album_missing", "音乐库中找不到需要重命名的专辑"},
  };
  for (const RefusedCase& c : cases) {
    auto refused = music_rename_album(renames(), music_short_id(c.album + "\x1F" "Band"), c.name);
    ASSERT_FALSE(refused) << c.album;
    EXPECT_EQ(refused.error().code, c.code) << c.album;
    EXPECT_EQ(refused.error().message, c.message) << c.album;
    EXPECT_FALSE(refused.error().retryable);
  }
  // One comparison after the loop covers all the cases, since a change made by any of them would
  // still be there.
  EXPECT_EQ(tree(root), disk);
  EXPECT_EQ(store_texts(), stores);
}

TEST_F(RenameTest, ACloudAlbumRenameGoesThroughTheDrive) {
  const std::string music = drive.add_folder("0", "Music");
  const std::string album = drive.add_folder(music, "旧专辑");
  drive.add_file(album, "歌手 - 一.mp3");
  drive.add_file(album, "歌手 - 二.mp3");
  set_folders({cloud_folder(music, "云")});
  ASSERT_TRUE(music_scan(env()));
  // Puts the listing of "Music" in the cache. Without it the count further down would rise by one
  // even if the rename had left the cache alone.
  ASSERT_TRUE(cloudqel::list_cloud_folder(*state, music, std::chrono::milliseconds(0), false));

  // No split literal is needed here, as the character after the escape is not a hex digit.
  auto renamed = music_rename_album(renames(), music_short_id("旧专辑\x1F歌手"), "新专辑");
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(drive.node(album)->name, "新专辑");
  EXPECT_EQ(renamed->title, "新专辑");
  const auto tracks = index();
  EXPECT_EQ(tracks[0].album, "新专辑");
  EXPECT_EQ(tracks[0].parent_id, album);  // ids stay
  // The listing cache was emptied: the next listing is fetched anew.
  const auto before = cloud.cloud.count(testing::kOpenFilesRoute);
  ASSERT_TRUE(cloudqel::list_cloud_folder(*state, music, std::chrono::milliseconds(0), false));
  EXPECT_EQ(cloud.cloud.count(testing::kOpenFilesRoute), before + 1);

  // Another cloud album in the same folder makes it unsafe.
  auto more = index();
  // The row's parent is the renamed folder, but its artist and album differ, so the folder now
  // holds two albums.
  TrackRow stranger = testing::cloud_track("zz", album, "Someone", "Elsewhere");
  more.push_back(stranger);
  ASSERT_TRUE(save_music_tracks(more));
  auto unsafe = music_rename_album(renames(), renamed->id, "再改");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().code, "music_album_rename_unsafe");
  // The name on the drive is still that of the first rename, so the refusal came before any change
  // there.
  EXPECT_EQ(drive.node(album)->name, "新专辑");
}

// The featured store is changed by two sides at once. The rename has to replace its id in what is
// stored at the time of writing. Writing back a copy read before the hook ran would lose the new
// order and the featured track.
TEST_F(RenameTest, AReorderDuringAnAlbumRenameKeepsBothChanges) {
  const fs::path root = temp.path() / "R";
  testing::make_audio_files({root / "X" / "A - 1.mp3", root / "Y" / "B - 2.mp3", root / "Z" / "C - 3.mp3"});
  set_folders({local_folder(root, "R")});
  ASSERT_TRUE(music_scan(env()));
  const std::int64_t x = music_short_id("X\x1F" "A");
  const std::int64_t z = music_short_id("Z\x1F" "C");
  ASSERT_TRUE(music_set_featured_album(x, true));
  renames().after_rename = [&] {
    // Another thread reorders while the rename is on its way to the stores.
    std::async(std::launch::async, [&] {
      // Puts Z before X under X's old id. The rename then turns x into x2 in that list, which
      // gives z, x2.
      ASSERT_TRUE(music_reorder("album", std::to_string(z), std::to_string(x)));
      ASSERT_TRUE(music_set_featured_track("local:" + (root / "Y" / "B - 2.mp3").string(), true));
    }).get();
  };
  auto renamed = music_rename_album(renames(), x, "X2");
  ASSERT_TRUE(renamed) << renamed.error().message;
  const std::int64_t x2 = music_short_id("X2\x1F" "A");
  const FeaturedState featured = *load_music_featured();
  EXPECT_EQ(featured.album_ids, (std::vector<std::int64_t>{x2}));
  EXPECT_EQ(featured.album_order_ids.front(), z);
  EXPECT_EQ(featured.album_order_ids[1], x2);
  EXPECT_EQ(featured.track_ids.size(), 1u);
  EXPECT_EQ(titles(*load_music_albums()), (std::vector<std::string>{"Z", "X2", "Y"}));
}

TEST_F(RenameTest, TrackRenamesLocalAndCloud) {
  const fs::path root = temp.path() / "T";
  // The upper-case extension is deliberate: the renamed file is expected to end in ".flac".
  testing::make_audio_files({root / "01 Song.FLAC", root / "Taken.flac"});
  set_folders({local_folder(root, "T")});
  ASSERT_TRUE(music_scan(env()));
  const std::string id = "local:" + (root / "01 Song.FLAC").string();
  ASSERT_TRUE(music_set_featured_track(id, true));

  const std::string stores = store_texts();
  // The present name is accepted as a success that leaves the stores unchanged, even though a file
  // of that name exists, namely the track itself.
  auto same = music_rename_track(renames(), id, "01 Song.FLAC");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->name, "01 Song.FLAC");
  EXPECT_EQ(store_texts(), stores);  // nothing written
  // The name has no extension, so the track's own is added, and "Taken.flac" is already there.
  auto taken = music_rename_track(renames(), id, "Taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, "music_file_exists");
  EXPECT_EQ(taken.error().message, "目标文件名已存在，请使用其他名称");
  EXPECT_EQ(music_rename_track(renames(), id, " / ").error().message,
            "文件名不能为空，也不能包含路径分隔符");
  EXPECT_EQ(music_rename_track(renames(), "nope", "x").error().message,
            "音乐库中找不到需要重命名的曲目");

  // The spaces around the id are trimmed. The ".mp3" in the new name is dropped in favour of the
  // track's own extension, so a rename cannot make a file look like another format. Artist and
  // title are then read from the new name, split at " - ".
  auto renamed = music_rename_track(renames(), " " + id + " ", "Artist - New Song.mp3");
  ASSERT_TRUE(renamed) << renamed.error().message;
  const fs::path moved = root / "Artist - New Song.flac";
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(root / "01 Song.FLAC"));
  EXPECT_EQ(renamed->name, "Artist - New Song.flac");
  EXPECT_EQ(renamed->file_id, "local:" + moved.string());
  EXPECT_EQ(renamed->artist, "Artist");
  EXPECT_EQ(renamed->artist_display, "Artist");
  EXPECT_EQ(renamed->title, "New Song");
  // The 1 came from "01 Song". The new name has no number, and that does not clear the stored one.
  EXPECT_EQ(renamed->track_no, 1u);  // kept from before
  EXPECT_EQ(renamed->format, "flac");
  EXPECT_EQ(renamed->state, "tagged");
  // The returned row is the stored one, field for field.
  EXPECT_EQ(index()[0], *renamed);
  EXPECT_EQ(load_music_featured()->track_ids, (std::vector<std::string>{renamed->file_id}));

  // A cloud track keeps its id; the drive has the new name.
  const std::string folder = drive.add_folder("0", "C");
  const std::string file = drive.add_file(folder, "old.mp3");
  auto tracks = index();
  // The row is put in the index by hand instead of by a scan. Its name is set to the drive's,
  // since the ".mp3" of the new name comes from the old one.
  TrackRow cloud_one = testing::cloud_track(file, folder, std::nullopt, "C");
  cloud_one.name = "old.mp3";
  tracks.push_back(cloud_one);
  ASSERT_TRUE(save_music_tracks(tracks));
  auto cloud_renamed = music_rename_track(renames(), file, "新名字");
  ASSERT_TRUE(cloud_renamed) << cloud_renamed.error().message;
  EXPECT_EQ(drive.node(file)->name, "新名字.mp3");
  EXPECT_EQ(cloud_renamed->file_id, file);
  EXPECT_EQ(cloud_renamed->title, "新名字");
  // The new name has no " - ", so there is a title and no artist.
  EXPECT_FALSE(cloud_renamed->artist);
  EXPECT_EQ(cloud_renamed->state, "tagged");  // a title is enough
}

// A rename the file system refuses says why in the player's language: a
// name above its 255 bytes (90 Chinese characters). Nothing moves.
TEST_F(RenameTest, ARefusedTrackRenameSaysWhy) {
  const fs::path root = temp.path() / "R";
  testing::make_audio_files({root / "Song.flac"});
  set_folders({local_folder(root, "R")});
  ASSERT_TRUE(music_scan(env()));
  const std::string id = "local:" + (root / "Song.flac").string();
  const std::string stores = store_texts();
  std::string long_name;
  // The character takes 3 bytes in UTF-8, so 90 of them make 270, over the limit even before
  // ".flac" is added.
  for (int i = 0; i < 90; ++i) long_name += "曲";
  auto refused = music_rename_track(renames(), id, long_name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "music_local_rename_failed");
  EXPECT_EQ(refused.error().message, "本地音乐文件重命名失败：文件名过长（每一级名称最多 255 字节）");
  EXPECT_TRUE(fs::exists(root / "Song.flac"));
  // The stores must not run ahead of the disk: when the file cannot be renamed, the index keeps
  // the old path.
  EXPECT_EQ(store_texts(), stores);
}

// A local track's lyric file of the same name goes with it; one whose new
// name is taken stays where it is, and nothing is replaced.
TEST_F(RenameTest, ATrackRenameTakesItsLyricFileAlong) {
  const fs::path root = temp.path() / "L";
  testing::make_audio_files({root / "01 Song.flac", root / "B.mp3"});
  for (const char* name : {"01 Song.lrc", "01 Song 2.lrc", "B.lrc", "C.lrc"}) {
    // Each lyric file holds its own first name, so its text later tells which file ended up under
    // which name. The temporary stream closes at the end of the statement, so the text is on disk
    // before the scan.
    std::ofstream(root / name) << name;
  }
  set_folders({local_folder(root, "L")});
  ASSERT_TRUE(music_scan(env()));
  // A missing file reads as empty text, so the comparisons below also fail when the file is not
  // there.
  const auto text = [&](const char* name) {
    std::ifstream in(root / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  ASSERT_TRUE(music_rename_track(renames(), "local:" + (root / "01 Song.flac").string(), "New"));
  EXPECT_TRUE(fs::exists(root / "New.flac"));
  EXPECT_EQ(text("New.lrc"), "01 Song.lrc");
  EXPECT_FALSE(fs::exists(root / "01 Song.lrc"));
  EXPECT_EQ(text("01 Song 2.lrc"), "01 Song 2.lrc") << "another name's lyric stays";

  // "C.lrc" already exists, but that does not stop the track's rename: "B.mp3" becomes "C.mp3" and
  // only the lyric file is left behind.
  ASSERT_TRUE(music_rename_track(renames(), "local:" + (root / "B.mp3").string(), "C"));
  EXPECT_TRUE(fs::exists(root / "C.mp3"));
  EXPECT_EQ(text("C.lrc"), "C.lrc") << "never replaced";
  EXPECT_EQ(text("B.lrc"), "B.lrc") << "stays where it was";
}

TEST_F(RenameTest, ATrackRetitledDuringAScanKeepsItsNewTitle) {
  const fs::path root = temp.path() / "W";
  testing::make_audio_files({root / "A" / "a - 1.mp3", root / "B" / "b - 2.mp3"});
  set_folders({local_folder(root, "W")});
  ASSERT_TRUE(music_scan(env()));
  const std::string id = "local:" + (root / "A" / "a - 1.mp3").string();
  env().after_directory = [&](std::uint64_t directories) {
    // The walk reads three directories: W, A and B. At the third, A's track has already been read
    // with the title "1" from its file name, but the index is not yet written, so the edit falls
    // between the two.
    if (directories == 3) {
      ASSERT_TRUE(update_music_track(id, "用户的名字", "a", "A"));
    }
  };
  ASSERT_TRUE(music_scan(env()));
  // The scan has to merge into the index as it stands at the end. Had it used rows loaded before
  // the walk, the title would be "1" again.
  EXPECT_EQ(index()[0].title, "用户的名字");
}

}  // namespace
}  // namespace zoz::music
