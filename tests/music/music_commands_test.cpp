// The music rows through the real table and dispatcher, as a page calls
// them: answers in the records' JSON, argument errors, and bad input.
#include "common/command_fixture.h"
#include "music/albums_artists.h"
#include "music/music_scan.h"
#include "music/music_stores.h"
#include "music_fixture.h"

namespace zoz::music {
namespace {

namespace fs = std::filesystem;
using testing::CommandFixture;

// Gives the text as a JSON string literal, quotes and escapes included, so that a path can be
// spliced into the raw argument text of a call.
std::string quoted(const std::string& text) { return support::write_json(support::Json(text)); }

// The steps build on one another: the scan needs the added folder, the album id needs the scanned
// tracks, and the last rename needs the folder name that the album rename left on disk.
TEST(MusicCommands, AFolderScannedAndBrowsedThroughTheTable) {
  CommandFixture f;
  const fs::path root = f.temp.path() / "歌";
  testing::make_audio_files({root / "Album" / "01 - Singer - Song.mp3", root / "Album" / "02 - Singer - Two.flac"});
  auto state = f.call("music_add_local_folder", R"({"path":)" + quoted(root.string()) + R"(,"label":""})");
  ASSERT_EQ(state.kind, testing::Answer::Kind::resolved) << state.text;
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the prefix holds the temporary path, which differs from run to run.
  EXPECT_EQ(state.text.rfind(R"({"baseDir":"Qel 云端音乐库","folders":[{"cid":"local:)", 0), 0u)
      << state.text;

  // A local source's id is "local:" followed by the folder's path. Track ids are built the same
  // way from the file's path.
  const std::string cid = "local:" + root.string();
  auto scanned = f.call("music_scan_source", R"({"sourceId":)" + quoted(cid) + "}");
  ASSERT_EQ(scanned.kind, testing::Answer::Kind::resolved) << scanned.text;
  EXPECT_EQ(scanned.text,
            R"({"added":2,"tagged":2,"unmatched":0,"removed":0,"cancelled":false,"skipped":[],)"
            R"("notices":[]})");
  // The comparison adds 0 or 1 for each event, so other kinds of event don't disturb the count.
  // The scan of these two files sends three progress events.
  std::size_t progress = 0;
  for (const auto& event : f.app().events()) progress += event.event == kMusicScanProgressEvent;
  EXPECT_EQ(progress, 3u);
  EXPECT_EQ(f.ok("music_count_tracks"), 2);

  // The blanks around the search word and its lower case don't matter: " song " finds the track
  // titled Song and leaves out Two. A null limit is accepted as an argument.
  auto tracks = f.ok("music_list_tracks", R"({"limit":null,"search":" song "})");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["artist"], "Singer");
  auto page = f.call("music_list_tracks", "{}");
  // In compact form the answer begins with [ at 0 and { at 1, so finding the key at 2 shows both
  // that no white space is written and that fileId comes first.
  EXPECT_EQ(page.text.find(R"("fileId":)"), 2u);  // compact, table order
  // The album id is derived from title and artist joined by the byte 0x1F. The hex escape ends at
  // the S because that is no hex digit; an artist beginning with A to F would be swallowed by the
  // escape and need a split literal.
  const std::int64_t album = music_short_id("Album\x1FSinger");
  auto albums = f.ok("music_list_albums");
  EXPECT_EQ(albums[0]["id"], album);
  EXPECT_EQ(f.ok("music_album_tracks", R"({"albumId":)" + std::to_string(album) + "}").size(), 2u);
  auto featured = f.ok("music_set_featured_album", R"({"albumId":)" + std::to_string(album) +
                                                       R"(,"featured":true})");
  EXPECT_EQ(featured["albums"][0]["title"], "Album");
  // Only an album was featured, so moving the unknown track "x" succeeds and leaves the featured
  // track list empty.
  auto reordered = f.ok("music_reorder", R"({"kind":"featured-track","itemId":"x"})");
  EXPECT_TRUE(reordered["tracks"].empty());
  auto snapshot = f.ok("music_get_snapshot");
  EXPECT_EQ(snapshot["tracks"].size(), 2u);
  EXPECT_EQ(snapshot["featured"]["albums"].size(), 1u);

  const std::string lyric = (f.temp.path() / "l.lrc").string();
  testing::write_text_file(lyric, "[00:01.00]唱\n");
  // The title " S " comes back trimmed to "S", and the lyric is the file's text without its final
  // line break.
  auto song = f.ok("music_import_lyric", R"({"fileId":)" + quoted(tracks[0]["fileId"]) +
                                            R"(,"path":)" + quoted(lyric) +
                                            R"(,"title":" S ","artist":"A","durationMs":null})");
  EXPECT_EQ(song, support::Json::parse(
                      R"({"title":"S","artist":"A","lyric":"[00:01.00]唱","source":"本地导入","durationMs":null})"));
  // The song may also be given as an array, in the order title, artist, lyric, source, duration.
  // The file id "none" belongs to no scanned track, yet the song is still answered.
  auto applied = f.ok("music_apply_lyric", R"({"fileId":"none","song":["t","a","歌词","",5]})");
  EXPECT_EQ(applied["durationMs"], 5);

  // Renaming the album renames its folder on disk as well, which the check for the moved file
  // proves.
  auto renamed = f.ok("music_rename_album", R"({"albumId":)" + std::to_string(album) +
                                                R"(,"newName":"新专辑"})");
  EXPECT_EQ(renamed["title"], "新专辑");
  EXPECT_TRUE(fs::exists(root / "新专辑" / "02 - Singer - Two.flac"));
  // The id contains the path, so it has to be built with the new folder name; the id from before
  // the album rename no longer fits. The new name is given without an extension and the file keeps
  // its .flac.
  auto moved = f.ok("music_rename_track",
                    R"({"fileId":)" + quoted("local:" + (root / "新专辑" / "02 - Singer - Two.flac").string()) +
                        R"(,"newName":"Two - Three"})");
  EXPECT_EQ(moved["name"], "Two - Three.flac");
  EXPECT_TRUE(f.call("music_cancel_scan").text == "null");
  EXPECT_TRUE(f.call("music_cancel_job").text == "null");
  // The flag is read after both cancel calls and shows that a request stays recorded in the shared
  // job state.
  EXPECT_TRUE(f.state().music_jobs.cancel->load());
}

TEST(MusicCommands, IdsOfEveryJsonTypeAndBadNamesEndInErrors) {
  CommandFixture f;
  // An id must be written as a whole number that fits a signed 64-bit integer. So 1e3 fails
  // although its value is whole, and 9223372036854775808 fails because it is 2^63, one above the
  // largest value.
  const char* const not_ids[] = {R"("1")", "1.5", "null", "true", "[]", "{}", "1e3",
                                 "9223372036854775808"};
  for (const char* value : not_ids) {
    for (const char* command : {"music_album_tracks", "music_artist_albums", "music_set_album_cover",
                                "music_rename_album"}) {
      const std::string key = std::string(command) == "music_artist_albums" ? "artistId" : "albumId";
      // The url and the new name are well formed, so the id is the only bad argument whichever
      // command is called.
      auto answer = f.call(command, "{\"" + key + "\":" + value + R"(,"url":"https://x","newName":"n"})");
      ASSERT_EQ(answer.kind, testing::Answer::Kind::rejected) << command << " " << value;
      // Argument errors are plain JSON strings, unlike the errors with a code further down. The
      // check on the kind stops the test first, since reading any other answer as a string would
      // throw.
      EXPECT_EQ(answer.json().get<std::string>().rfind("invalid args `" + key + "` for command `" +
                                                       command + "`", 0),
                0u)
          << answer.text;
    }
  }
  // The mixed list shows that one element of the wrong type is enough to reject the whole
  // argument.
  for (const char* value : {"1", "null", "[\"a\", 2]", "{}"}) {
    auto answer = f.call("music_tracks_by_ids", std::string(R"({"fileIds":)") + value + "}");
    EXPECT_EQ(answer.kind, testing::Answer::Kind::rejected) << value;
  }
  EXPECT_EQ(f.call("music_update_duration", R"({"fileId":"a","durationMs":-1})").kind,
            testing::Answer::Kind::rejected);
  // The song lacks the lyric and the source too, but the message names just the first missing
  // field.
  EXPECT_EQ(f.call("music_apply_lyric", R"({"fileId":"a","song":{"title":"t"}})").json(),
            "invalid args `song` for command `music_apply_lyric`: missing field `artist`");

  // A name of 4,096 bytes, and one that is not UTF-8 (as the bridge's text
  // payload can carry it), end in the Parts' errors.
  const fs::path root = f.temp.path() / "m";
  testing::make_audio_files({root / "A" / "a.mp3"});
  // The track is put into the store directly, without a scan, so its path must be that of the real
  // file for the renames below to reach the disk.
  ASSERT_TRUE(save_music_tracks({testing::local_track((root / "A" / "a.mp3").string(), "X", "T", "A")}));
  const std::string id = quoted("local:" + (root / "A" / "a.mp3").string());
  EXPECT_EQ(f.error("music_rename_track", R"({"fileId":)" + id + R"(,"newName":")" +
                                              std::string(4096, 'n') + "\"}")["code"],
            "music_local_rename_failed");
  // The id is computed from the album "A" and artist "X" of the saved track; if either changed
  // there, this id would point at no album.
  EXPECT_EQ(f.error("music_rename_album", R"({"albumId":)" + std::to_string(music_short_id("A\x1FX")) +
                                              R"(,"newName":")" + std::string(4096, 'n') + "\"}")["code"],
            "music_local_rename_failed");
  // Neither failed rename may have moved the file or its folder.
  EXPECT_TRUE(fs::exists(root / "A" / "a.mp3"));
  auto bad_utf8 = f.call("music_rename_track", R"({"fileId":)" + id + R"(,"newName":"x\xC3("})");
  EXPECT_EQ(bad_utf8.kind, testing::Answer::Kind::rejected);
  // A cid made of blanks alone counts as missing.
  EXPECT_EQ(f.error("music_add_folder", R"({"cid":"   ","label":"x"})")["code"], "music_folder_missing");
  EXPECT_EQ(f.error("music_add_local_folder", R"({"path":")" + std::string(4096, 'p') + R"(","label":""})")["code"],
            "music_local_folder_invalid");
  // The path has the ending of a lyric file but is too long to open, so the error is that of the
  // read.
  EXPECT_EQ(f.error("music_import_lyric", R"({"fileId":"a","path":")" + std::string(4096, 'p') +
                                              R"(.lrc","title":"","artist":""})")["code"],
            "music_lyric_file_read_failed");
}

}  // namespace
}  // namespace zoz::music
