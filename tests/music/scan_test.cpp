// The music scan on real trees of generated audio files and against the
// cloud double's drive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cloudqel/cloud_files.h"
#include "common/ordinary_file_access.h"
#include "music/lyrics.h"
#include "music/scan_checkpoint.h"
#include "music/track_edits.h"
#include "scan_fixture.h"
#include "support/clock.h"
#include "support/source_root.h"

namespace zoz::music {
namespace {

namespace fs = std::filesystem;
using testing::ScanTest;

using testing::names_of;

std::vector<std::string> labels_of(const std::vector<support::Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["phase"].get<std::string>() + " " +
                                             e["label"].get<std::string>());
  return out;
}

TEST_F(ScanTest, ALocalFolderBecomesTracksInByteOrderWithEvents) {
  const fs::path root = temp.path() / "Music";
  testing::make_audio_files({root / "b" / "Sub" / "x - y.ogg", root / "Album A" / "02 Song.FLAC",
                             root / "Album A" / "01 - Artist - Title.mp3", root / "top.mp3"});
  testing::write_text_file(root / "Album A" / "cover.jpg", "jpg");
  testing::write_text_file(root / "README", "r");
  testing::write_text_file(root / "track.", "t");
  set_folders({local_folder(root, "我的音乐")});

  auto result = music_scan_source(env(), "  local:" + root.string() + " ");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (MusicScanResult{4, 2, 2, 0, false}));

  auto tracks = index();
  EXPECT_EQ(names_of(tracks), (std::vector<std::string>{"top.mp3", "01 - Artist - Title.mp3",
                                                        "02 Song.FLAC", "x - y.ogg"}));
  const TrackRow& first = tracks[1];
  EXPECT_EQ(first.file_id, "local:" + (root / "Album A" / "01 - Artist - Title.mp3").string());
  EXPECT_EQ(first.artist, "Artist");
  EXPECT_EQ(first.artist_display, "Artist");
  EXPECT_EQ(first.title, "Title");
  EXPECT_EQ(first.track_no, 1u);
  EXPECT_EQ(first.album, "Album A");
  EXPECT_EQ(first.state, "tagged");
  EXPECT_EQ(first.size, fs::file_size(root / "Album A" / "01 - Artist - Title.mp3"));
  EXPECT_GT(first.size, 0u);
  EXPECT_EQ(first.parent_id, (root / "Album A").string());
  EXPECT_EQ(first.source_type, "local");
  EXPECT_EQ(first.source_id, "local:" + root.string());
  EXPECT_EQ(first.pick_code, "");
  ASSERT_TRUE(first.updated_at);
  EXPECT_NEAR(std::stoll(*first.updated_at), static_cast<long long>(::time(nullptr)), 60);
  EXPECT_EQ(tracks[2].format, "flac");
  EXPECT_EQ(tracks[2].title, "Song");
  EXPECT_EQ(tracks[2].state, "unmatched");
  EXPECT_EQ(tracks[0].album, "Music");  // the folder's own directory

  EXPECT_EQ(labels_of(progress()),
            (std::vector<std::string>{"collect 正在扫描 我的音乐", "collect 正在扫描 我的音乐",
                                      "collect 正在扫描 我的音乐", "collect 正在扫描 我的音乐",
                                      "done 扫描完成，共 4 首"}));
  EXPECT_EQ(progress().back(), support::Json::parse(
                                   R"({"phase":"done","current":4,"total":4,"label":"扫描完成，共 4 首"})"));
  EXPECT_EQ(app.events().back().payload_json,
            R"({"phase":"done","current":4,"total":4,"label":"扫描完成，共 4 首"})");
  EXPECT_FALSE(read(kScanCheckpointFile));
  EXPECT_FALSE(running.load());

  // A second run finds the same, adds nothing and keeps what was edited.
  tracks[1].title = "改过的名字";
  tracks[1].lyric = "歌词";
  ASSERT_TRUE(save_music_tracks(tracks));
  result = music_scan(env());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (MusicScanResult{0, 2, 2, 0, false}));
  EXPECT_EQ(index()[1].title, "改过的名字");
  EXPECT_EQ(index()[1].lyric, "歌词");
}

TEST_F(ScanTest, AnUnknownFolderFailsAndAMissingOneKeepsItsTracks) {
  set_folders({local_folder(temp.path() / "gone", "g")});
  TrackRow stored = testing::local_track((temp.path() / "gone" / "a.mp3").string(), "A", "T", "X");
  stored.source_id = "local:" + (temp.path() / "gone").string();
  ASSERT_TRUE(save_music_tracks({stored}));
  const std::string before = *read(kTracksFile);

  auto missing = music_scan_source(env(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "music_source_missing");
  EXPECT_EQ(missing.error().message, "找不到需要扫描的音乐来源");
  EXPECT_FALSE(read(kScanCheckpointFile));

  // A folder that is not there is unavailable: the run ends, its tracks stay.
  auto scanned = music_scan(env());
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(scanned->removed, 0u);
  EXPECT_EQ(scanned->notices,
            std::vector<std::string>{"音乐文件夹「g」来源目录不可用（未挂载或已断开），已保留 1 首"});
  EXPECT_EQ(*read(kTracksFile), before);
  EXPECT_FALSE(read(kScanCheckpointFile));
  EXPECT_EQ(progress().back()["label"],
            "扫描完成，共 1 首；音乐文件夹「g」来源目录不可用（未挂载或已断开），已保留 1 首");
  EXPECT_FALSE(running.load());
}

TEST_F(ScanTest, WithoutFoldersOnlyTheDrivesTopFolderIsListed) {
  const std::string sub = drive.add_folder("0", "Sub");
  drive.add_file(sub, "deep - song.mp3");
  doubles::DriveNode song;
  song.name = "Artist - Top.mp3";
  song.size = 4321;
  song.thumbnail = "https://img.example/t.jpg";
  const std::string top = drive.add(song);
  doubles::DriveNode no_pick;
  no_pick.name = "nopick.mp3";
  no_pick.pick_code = "";
  drive.add_file("0", "notes.txt");

  auto result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  auto tracks = index();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].file_id, top);
  EXPECT_EQ(tracks[0].pick_code, "pc" + top);
  EXPECT_EQ(tracks[0].artist, "Artist");
  EXPECT_EQ(tracks[0].album, "云端根目录");
  EXPECT_EQ(tracks[0].cover, "https://img.example/t.jpg");
  EXPECT_EQ(tracks[0].size, 4321u);
  EXPECT_EQ(tracks[0].source_type, "cloudqel");
  EXPECT_FALSE(tracks[0].source_id);
  EXPECT_FALSE(tracks[0].path);
  EXPECT_EQ(labels_of(progress()),
            (std::vector<std::string>{"collect 正在扫描 云端根目录", "done 扫描完成，共 1 首"}));
  EXPECT_EQ(cloud.cloud.count(testing::kOpenFilesRoute), 1u);
}

TEST_F(ScanTest, ACloudFolderIsWalkedWithItsSubfoldersFromAFreshListing) {
  const std::string music = drive.add_folder("0", "Music");
  const std::string album = drive.add_folder(music, "专辑");
  drive.add_file(album, "01 - 歌手 - 歌.flac", 10);
  drive.add_file(music, "loose.mp3", 20);
  set_folders({cloud_folder("/" + music, "云音乐")});
  // A listing cached before the scan is not used: the scan lists afresh.
  ASSERT_TRUE(cloudqel::list_cloud_folder(*state, music, std::chrono::milliseconds(0), false));
  const auto before = cloud.cloud.count(testing::kOpenFilesRoute);

  auto result = music_scan(env());
  ASSERT_FALSE(result);  // "/<id>" names no folder of the drive
  set_folders({cloud_folder(music, "云音乐")});
  result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  auto tracks = index();
  EXPECT_EQ(names_of(tracks), (std::vector<std::string>{"loose.mp3", "01 - 歌手 - 歌.flac"}));
  EXPECT_EQ(tracks[1].album, "专辑");
  EXPECT_EQ(tracks[1].parent_id, album);
  EXPECT_EQ(tracks[1].source_id, music);
  EXPECT_EQ(tracks[0].album, "云音乐");
  EXPECT_GT(cloud.cloud.count(testing::kOpenFilesRoute), before + 2);
}

TEST_F(ScanTest, ASecondScanIsBusyAndACancelAtABoundaryKeepsEverything) {
  const fs::path root = temp.path() / "m";
  testing::make_audio_files({root / "a - 1.mp3", root / "d1" / "b - 2.mp3", root / "d2" / "c - 3.mp3"});
  set_folders({local_folder(root, "L"), cloud_folder("other", "O", 0)});
  TrackRow stored = testing::cloud_track("c9", "other", "Z", "Zed");
  stored.source_id = "other";
  ASSERT_TRUE(save_music_tracks({stored}));

  std::optional<support::CommandError> busy;
  env().after_directory = [&](std::uint64_t directories) {
    if (directories != 1) return;
    auto second = music_scan(env());
    busy = second ? std::nullopt : std::optional(second.error());
    ASSERT_TRUE(music_cancel_scan(cancel));
    EXPECT_FALSE(read(kScanCheckpointFile));
  };
  auto result = music_scan_source(env(), "local:" + root.string());
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->code, "music_scan_busy");
  EXPECT_EQ(busy->message, "音乐库扫描正在进行中");
  EXPECT_EQ(*result, (MusicScanResult{1, 2, 0, 0, true}));
  EXPECT_EQ(names_of(index()), (std::vector<std::string>{"a - 1.mp3", "c9.mp3"}));
  EXPECT_EQ(labels_of(progress()).back(), "cancelled 扫描已取消，共保留 2 首");
  EXPECT_EQ(progress().size(), 2u);
  EXPECT_FALSE(read(kScanCheckpointFile));
  EXPECT_TRUE(fs::exists(root / "d1" / "b - 2.mp3"));
  EXPECT_FALSE(cancel.load());
  EXPECT_FALSE(running.load());

  // The next scan runs normally.
  env().after_directory = nullptr;
  result = music_scan_source(env(), "local:" + root.string());
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(index().size(), 4u);
}

TEST_F(ScanTest, AFailedRunKeepsItsCheckpointAndTheNextScanResumesIt) {
  const fs::path root = temp.path() / "r";
  const fs::path other = temp.path() / "o";
  testing::make_audio_files({root / "A" / "a.mp3", root / "B" / "b.mp3", root / "C" / "c.mp3",
                             other / "o.mp3"});
  set_folders({local_folder(root, "R", 2), local_folder(other, "O", 1)});
  const std::string cid = "local:" + root.string();

  // The index cannot be read when the walk is over: the run fails.
  env().after_directory = [&](std::uint64_t directories) {
    if (directories == 2) fs::create_directories(file(kTracksFile));
  };
  auto failed = music_scan_source(env(), cid);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "music_storage_read_failed");
  EXPECT_TRUE(fs::is_directory(file(kTracksFile)));
  auto left = load_music_scan_checkpoint();
  ASSERT_TRUE(left && *left);
  EXPECT_EQ((*left)->source_filter, cid);

  // A checkpoint as a run broken off after B would leave it.
  fs::remove(file(kTracksFile));
  MusicScanCheckpoint checkpoint = **left;
  checkpoint.queue = {LocalScanRoot{root.string(), (root / "C").string(), "R", cid}};
  checkpoint.visited = {root.string(), (root / "A").string(), (root / "B").string()};
  checkpoint.tracks = {testing::local_track((root / "A" / "a.mp3").string(), std::nullopt, "a", "A")};
  checkpoint.tracks[0].source_id = cid;
  checkpoint.directories = 3;
  checkpoint.current_label = "R";
  JsonWriter out(JsonWriter::Form::indented);
  write_scan_checkpoint(out, checkpoint);
  write(kScanCheckpointFile, out.text());

  env().after_directory = nullptr;
  app.events();
  const std::size_t events_before = progress().size();
  auto resumed = music_scan(env());  // the unfinished one-folder run, not every folder
  ASSERT_TRUE(resumed) << resumed.error().message;
  auto events = progress();
  ASSERT_EQ(events.size(), events_before + 2);
  EXPECT_EQ(events[events_before]["current"], 4);  // only C was read
  EXPECT_EQ(names_of(index()), (std::vector<std::string>{"a.mp3", "c.mp3"}));
  EXPECT_FALSE(read(kScanCheckpointFile));
}

TEST_F(ScanTest, ExactlyTheDirectoryLimitEndsDoneAndOneMoreStopsTheRun) {
  const fs::path root = temp.path() / "many";
  for (int i = 0; i < 1999; ++i) fs::create_directories(root / ("d" + std::to_string(i)));
  testing::make_audio_files({root / "d1998" / "last.mp3"});
  set_folders({local_folder(root, "M")});
  auto result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(progress().back()["phase"], "done");
  EXPECT_EQ(progress().size(), 2001u);
  EXPECT_EQ(index().size(), 1u);

  fs::create_directories(root / "d1999");
  testing::make_audio_files({root / "d1999" / "more.mp3"});
  result = music_scan(env());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->removed, 0u);
  // d999, last in byte order, was left unread.
  EXPECT_EQ(progress().back()["label"], "扫描已取消，共保留 2 首");
  EXPECT_FALSE(read(kScanCheckpointFile));  // a stopped run is not resumed
}

// Links that lead back (to the folder itself, to ".", to "..") reach
// directories already read: each directory is read once, by its device and
// inode, so every song is one track and the run ends "done".
TEST_F(ScanTest, LinksThatLeadBackAreReadOnce) {
  const fs::path outer = temp.path() / "outer";
  const fs::path root = outer / "loop";
  testing::make_audio_files({root / "one.mp3", root / "two.mp3", outer / "beside.mp3"});
  fs::create_directory_symlink(root, root / "a");
  fs::create_directory_symlink(".", root / "b");
  fs::create_directory_symlink("..", root / "up");
  set_folders({local_folder(root, "L")});
  auto result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(progress().back()["phase"], "done");
  // The folder, and the one "up" leads to, each read once.
  EXPECT_EQ(progress().size(), 3u);
  std::vector<std::string> names = names_of(index());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"beside.mp3", "one.mp3", "two.mp3"}));
}

// A directory below a music folder that cannot be read (a root-owned
// lost+found) is passed over and reported; the rest is scanned, and the
// tracks stored below it, with their lyrics, stay. A FIFO, a folder and a
// link to a device named like songs are no tracks, and names that are no
// UTF-8 are refused and reported: every stored path exists.
TEST_F(ScanTest, WhatCannotBeReadIsPassedOverAndReported) {
  const fs::path root = temp.path() / "drive";
  testing::make_audio_files({root / "a.mp3", root / "lost+found" / "kept.mp3",
                             root / "bad\xff name.mp3", root / "bad\xfe name.mp3",
                             root / "\xfe\xfe" / "inside.mp3"});
  ASSERT_EQ(::mkfifo((root / "fifo.mp3").c_str(), 0644), 0);
  fs::create_directories(root / "folder.mp3");
  fs::create_symlink("/dev/zero", root / "zero.mp3");
  const std::string cid = "local:" + root.string();
  set_folders({local_folder(root, "D")});
  TrackRow kept = testing::local_track((root / "lost+found" / "kept.mp3").string(), std::nullopt,
                                       "kept", "lost+found");
  kept.source_id = cid;
  kept.lyric = "留下的歌词";
  ASSERT_TRUE(save_music_tracks({kept}));

  const fs::path hidden = root / "lost+found";
  ::chmod(hidden.c_str(), 0);
  std::optional<CommandResult<MusicScanResult>> result;
  {
    testing::OrdinaryFileAccess ordinary;
    result = music_scan_source(env(), cid);
  }
  ::chmod(hidden.c_str(), 0755);
  ASSERT_TRUE(*result) << (*result).error().message;
  EXPECT_FALSE((*result)->cancelled);
  EXPECT_EQ((*result)->removed, 0u);
  std::vector<std::string> skipped = (*result)->skipped;
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{(root / "bad\xEF\xBF\xBD name.mp3").string(),
                                               (root / "bad\xEF\xBF\xBD name.mp3").string(),
                                               (root / "lost+found").string(),
                                               (root / "\xEF\xBF\xBD\xEF\xBF\xBD").string()}));
  auto tracks = index();
  ASSERT_EQ(names_of(tracks), (std::vector<std::string>{"a.mp3", "kept.mp3"}));
  for (const TrackRow& track : tracks) EXPECT_TRUE(fs::is_regular_file(*track.path)) << *track.path;
  EXPECT_EQ(tracks[1].lyric, "留下的歌词");
  EXPECT_EQ(progress().back()["phase"], "done");

  // The folder itself unreadable: unavailable, its tracks kept.
  const std::string before = *read(kTracksFile);
  ::chmod(root.c_str(), 0);
  {
    testing::OrdinaryFileAccess ordinary;
    result = music_scan_source(env(), cid);
  }
  ::chmod(root.c_str(), 0755);
  ASSERT_TRUE(*result) << (*result).error().message;
  EXPECT_EQ((*result)->removed, 0u);
  EXPECT_EQ((*result)->notices,
            std::vector<std::string>{"音乐文件夹「D」来源目录无法读取（当前账号没有访问权限），已保留 2 首"});
  EXPECT_EQ(*read(kTracksFile), before);
}

TEST_F(ScanTest, FiftyThousandTracksStopTheRun) {
  const fs::path root = temp.path() / "big";
  testing::make_audio_files({root / "0.mp3"});
  for (int i = 1; i <= 50000; ++i) {
    ASSERT_EQ(::link((root / "0.mp3").c_str(), (root / (std::to_string(i) + ".mp3")).c_str()), 0);
  }
  set_folders({local_folder(root, "B")});
  TrackRow stored = testing::cloud_track("keep", "x", "K", "K");
  ASSERT_TRUE(save_music_tracks({stored}));
  auto result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->added, 50000u);
  EXPECT_EQ(result->removed, 0u);
  EXPECT_EQ(index().size(), 50001u);
  EXPECT_EQ(progress().back()["label"], "扫描已取消，共保留 50001 首");
}

// A scan writes each track's text once and places it in its checkpoints
// and in the index; what it writes is, byte for byte, what the store
// writers write of the same tracks: on a fresh index, over an index with
// an edit and another folder's track, and as the checkpoint a failed run
// leaves. The last checkpoint save is written beside the index read and
// merge; its failure still fails the run and leaves the index as it was.
TEST_F(ScanTest, TheFilesAScanWritesAreTheStoreWritersText) {
  const fs::path root = temp.path() / "Music";
  testing::make_audio_files({root / "Album A" / "01 - Artist - Title.mp3", root / "b" / "x - y.ogg",
                             root / "bad \xff name.mp3", root / "top.mp3"});
  set_folders({local_folder(root, "L", 2), cloud_folder("other", "O", 1)});
  const std::string cid = "local:" + root.string();

  // In byte order, the top folder's files first; the name that is not
  // UTF-8 refused and reported (no text names that file).
  const std::vector<std::string> found = {"top.mp3", "01 - Artist - Title.mp3", "x - y.ogg"};

  auto result = music_scan_source(env(), cid);
  ASSERT_TRUE(result) << result.error().message;
  auto tracks = index();
  ASSERT_EQ(names_of(tracks), found);
  EXPECT_EQ(result->skipped,
            std::vector<std::string>{root.string() + "/bad \xEF\xBF\xBD name.mp3"});
  EXPECT_EQ(*read(kTracksFile), tracks_store_text(tracks));

  // Over the index: one track edited, one of the other folder kept.
  tracks[2].title = "改过的名字";
  tracks[2].lyric = "歌词";
  TrackRow other = testing::cloud_track("c9", "other", "Z", "Zed");
  other.source_id = "other";
  tracks.push_back(other);
  ASSERT_TRUE(save_music_tracks(tracks));
  result = music_scan_source(env(), cid);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->added, 0u);
  EXPECT_EQ(result->removed, 0u);
  EXPECT_EQ(index(), tracks);
  EXPECT_EQ(*read(kTracksFile), tracks_store_text(tracks));

  // The last save fails (its rename meets a folder): the run answers that
  // failure, though the index was read and merged beside the save, and
  // leaves the index untouched (with a track the merge would remove).
  TrackRow gone = testing::local_track((root / "gone.mp3").string(), std::nullopt, "gone", "Music");
  gone.source_id = cid;
  tracks.push_back(gone);
  ASSERT_TRUE(save_music_tracks(tracks));
  const std::string before = *read(kTracksFile);
  env().after_directory = [&](std::uint64_t directories) {
    if (directories != 3) return;
    fs::remove(file(kScanCheckpointFile));
    fs::create_directory(file(kScanCheckpointFile));
  };
  const std::size_t events_before = progress().size();
  auto failed = music_scan_source(env(), cid);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "music_storage_commit_failed");
  EXPECT_EQ(*read(kTracksFile), before);
  EXPECT_EQ(progress().size(), events_before + 3);  // the three directories, no last event
  env().after_directory = nullptr;
  fs::remove(file(kScanCheckpointFile));

  // An index that cannot be read fails the run after the walk: the
  // checkpoint then holds the whole walk, as the table writer writes it.
  fs::remove(file(kTracksFile));
  fs::create_directory(file(kTracksFile));
  failed = music_scan_source(env(), cid);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "music_storage_read_failed");
  EXPECT_TRUE(fs::is_directory(file(kTracksFile)));
  auto left = load_music_scan_checkpoint();
  ASSERT_TRUE(left && *left);
  EXPECT_TRUE((*left)->queue.empty());
  EXPECT_EQ((*left)->directories, 3u);
  EXPECT_EQ(names_of((*left)->tracks), found);
  JsonWriter written(JsonWriter::Form::indented);
  write_scan_checkpoint(written, **left);
  EXPECT_EQ(*read(kScanCheckpointFile), written.text());

  // The next scan resumes it: nothing is read again, the index is written.
  fs::remove(file(kTracksFile));
  const std::size_t events_resumed = progress().size();
  result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(progress().size(), events_resumed + 1);
  EXPECT_EQ(progress().back()["phase"], "done");
  EXPECT_EQ(index(), (*left)->tracks);
  EXPECT_EQ(*read(kTracksFile), tracks_store_text((*left)->tracks));
  EXPECT_FALSE(read(kScanCheckpointFile));
}

TEST_F(ScanTest, MusicAndLibraryCloudScansNeverListAtTheSameTime) {
  const std::string music = drive.add_folder("0", "Music");
  for (int i = 0; i < 3; ++i) drive.add_file(drive.add_folder(music, "m" + std::to_string(i)), "a.mp3");
  const std::string films = drive.add_folder("0", "Films");
  std::vector<std::string> film_folders;
  for (int i = 0; i < 3; ++i) film_folders.push_back(drive.add_folder(films, "f" + std::to_string(i)));
  set_folders({cloud_folder(music, "M")});
  cloud.cloud.set_delay(testing::kOpenFilesRoute, std::chrono::milliseconds(30));

  // The video library's cloud scan: it holds the same lock while it lists.
  std::atomic<bool> holding{false};
  std::thread library([&] {
    std::lock_guard<support::FifoMutex> walk(state->cloud_scan_mutex);
    holding = true;
    for (const std::string& folder : film_folders) {
      (void)cloudqel::list_cloud_folder(*state, folder, std::chrono::milliseconds(210), true);
    }
  });
  while (!holding) std::this_thread::yield();
  auto result = music_scan(env());
  library.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(index().size(), 3u);

  // In the double's arrival log every library listing comes before every
  // music listing.
  std::string order;
  for (const auto& request : cloud.cloud.requests_to(testing::kOpenFilesRoute)) {
    const std::string cid = request.param("cid");
    order += std::find(film_folders.begin(), film_folders.end(), cid) != film_folders.end() ? 'L' : 'M';
  }
  EXPECT_EQ(order, "LLLMMMM");
}

// The devices of the test below: the mounted root on a device of its own,
// everything else on the disk's.
constexpr std::uint64_t kDisk = 1;
std::string mounted_root;
std::uint64_t mounted_device = kDisk;

std::optional<std::uint64_t> fake_device(const std::string& path) {
  return path == mounted_root ? mounted_device : kDisk;
}

// What the user made of the tracks below a folder, one line per track.
std::vector<std::string> work_below(const std::vector<TrackRow>& tracks, const fs::path& root) {
  std::vector<std::string> lines;
  for (const TrackRow& track : tracks) {
    if (!track.path || !track.path->starts_with(root.string() + "/")) continue;
    lines.push_back(track.file_id + " | " + track.title.value_or("-") + " | " +
                    track.lyric.value_or("-") + " | " + track.lyric_source.value_or("-") + " | " +
                    track.cover.value_or("-") + " | " + track.state);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ScanTest, AFolderOnAnUnpluggedDriveKeepsItsTracksLyricsAndCoversTillItIsBack) {
  const fs::path root = temp.path() / "U盘";
  const fs::path away = temp.path() / "拔下的盘";
  const fs::path other = temp.path() / "本机";
  testing::make_audio_files({root / "01 - A - One.mp3", root / "Sub" / "B - Two.flac",
                             other / "C - Three.mp3"});
  const std::string cid = "local:" + root.string();
  set_folders({local_folder(root, "U盘", 2), local_folder(other, "本机", 1)});
  ASSERT_TRUE(music_scan(env()));
  const std::string one = "local:" + (root / "01 - A - One.mp3").string();
  const std::string two = "local:" + (root / "Sub" / "B - Two.flac").string();
  ASSERT_TRUE(apply_music_lyric(one, MusicLyricSong{"One", "A", "[00:01.00]第一句", "lrclib", {}}));
  ASSERT_TRUE(apply_music_lyric(two, MusicLyricSong{"Two", "B", "[00:02.00]第二句", "", {}}));
  ASSERT_TRUE(set_music_track_cover(one, "https://cover.example/one.jpg"));
  ASSERT_TRUE(update_music_track(two, "改过的歌名", "B", "Sub"));
  const std::vector<std::string> made = work_below(index(), root);
  ASSERT_EQ(made.size(), 2u);
  const std::string kept =
      "音乐文件夹「U盘」来源目录不可用（未挂载或已断开），已保留 2 首";

  // Unplugged: the mount point is an empty folder. The other folder is
  // scanned all the same.
  fs::rename(root, away);
  fs::create_directory(root);
  testing::make_audio_files({other / "D - Four.mp3"});
  auto result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->removed, 0u);
  EXPECT_EQ(result->added, 1u);
  EXPECT_EQ(result->notices, std::vector<std::string>{kept});
  EXPECT_EQ(progress().back()["label"], "扫描完成，共 4 首；" + kept);
  EXPECT_EQ(work_below(index(), root), made);
  EXPECT_EQ(index().size(), 4u);

  // Or no folder at all, scanned alone.
  fs::remove(root);
  const std::string stored = *read(kTracksFile);
  result = music_scan_source(env(), cid);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->removed, 0u);
  EXPECT_EQ(result->notices, std::vector<std::string>{kept});
  EXPECT_EQ(*read(kTracksFile), stored);

  // Plugged in again: every lyric, cover, edit and id is back.
  fs::rename(away, root);
  result = music_scan(env());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->removed, 0u);
  EXPECT_EQ(result->added, 0u);
  EXPECT_TRUE(result->notices.empty());
  EXPECT_EQ(work_below(index(), root), made);

  // A song deleted from the mounted drive goes, as before.
  fs::remove(root / "Sub" / "B - Two.flac");
  result = music_scan_source(env(), cid);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->removed, 1u);
  EXPECT_EQ(work_below(index(), root), std::vector<std::string>{made[0]});
}

TEST_F(ScanTest, AMountPointWhoseDriveWentAwayIsToldByItsDevice) {
  struct Restore {
    ~Restore() { support::set_device_lookup(nullptr); }
  } restore;
  const fs::path root = temp.path() / "盘";
  const fs::path away = temp.path() / "拔下的盘";
  mounted_root = root.string();
  mounted_device = 7;
  support::set_device_lookup(&fake_device);
  testing::make_audio_files({root / "A - One.mp3", root / "B - Two.mp3"});
  const std::string cid = "local:" + root.string();
  set_folders({local_folder(root, "盘")});
  ASSERT_TRUE(music_scan(env()));
  ASSERT_TRUE(apply_music_lyric("local:" + (root / "A - One.mp3").string(),
                                MusicLyricSong{"One", "A", "[00:01.00]歌词", "", {}}));
  const std::vector<std::string> made = work_below(index(), root);
  auto folders = load_music_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->front().root_device, 7u);

  // Unmounted: the mount point holds what lay there before, on the disk.
  fs::rename(root, away);
  testing::make_audio_files({root / "stray - song.mp3"});
  mounted_device = kDisk;
  auto result = music_scan_source(env(), cid);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->notices, std::vector<std::string>{
                                 "音乐文件夹「盘」来源目录不可用（未挂载或已断开），已保留 2 首"});
  EXPECT_EQ(result->removed, 0u);
  EXPECT_EQ(result->added, 0u);
  EXPECT_EQ(work_below(index(), root), made);
  EXPECT_EQ(load_music_folders()->front().root_device, 7u);

  // Mounted again under another device number: found again.
  fs::remove_all(root);
  fs::rename(away, root);
  mounted_device = 9;
  result = music_scan_source(env(), cid);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->notices.empty());
  EXPECT_EQ(work_below(index(), root), made);
  EXPECT_EQ(load_music_folders()->front().root_device, 9u);
}

TEST_F(ScanTest, ADamagedIndexIsRefusedUntilAScanMovesItAside) {
  support::VirtualClock clock(true, support::Clock::WallTime(std::chrono::seconds(1'700'000'000)));
  support::set_process_clock(&clock);
  struct Restore {
    ~Restore() { support::set_process_clock(nullptr); }
  } restore;
  const fs::path root = temp.path() / "Music";
  testing::make_audio_files({root / "A - One.mp3", root / "B - Two.mp3"});
  set_folders({local_folder(root, "M")});
  ASSERT_TRUE(music_scan(env()));
  const std::string good = *read(kTracksFile);

  struct Case {
    const char* name;
    std::string bytes;
    const char* aside;
  };
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), "music-tracks.json.damaged-20231114-221320"},
      {"emptied", "", "music-tracks.json.damaged-20231114-221320-2"},
      {"not UTF-8", "\xFF" + good, "music-tracks.json.damaged-20231114-221320-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(kTracksFile, c.bytes);
    // Every other command refuses it and leaves it as it is.
    auto refused = load_music_tracks();
    ASSERT_FALSE(refused);
    auto edited = update_music_track("local:" + (root / "A - One.mp3").string(), "x", "y", "z");
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().code, refused.error().code);
    EXPECT_EQ(*read(kTracksFile), c.bytes);

    auto result = music_scan(env());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->notices, std::vector<std::string>{std::string("音乐库索引文件已损坏，已移至 ") +
                                                        c.aside + " 并重新建立"});
    EXPECT_EQ(result->added, 2u);
    EXPECT_EQ(names_of(index()), (std::vector<std::string>{"A - One.mp3", "B - Two.mp3"}));
    EXPECT_EQ(*read(c.aside), c.bytes) << "kept beside the index";
  }
}

}  // namespace
}  // namespace zoz::music
