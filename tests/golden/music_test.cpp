// The music library's stored files (the track index, the folders, the
// featured lists, the scan checkpoint), the records its commands and
// events answer with, and what its strict readers make of stored texts.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_set>

#include "common/command_fixture.h"
#include "golden.h"
#include "music/music_records.h"
#include "music/music_stores.h"
#include "music/scan_checkpoint.h"
#include "support/json.h"

namespace zoz {
namespace {
namespace fs = std::filesystem;
using golden::expect_golden;
using golden::OutcomeTable;
using golden::read_bytes;
using golden::reader_outcomes;
using golden::write_bytes;
using namespace music;

// Pins the bytes the music stores write, the JSON their records are answered with and what their
// readers make of many stored texts. Store tests save records and read the raw file back; reader
// tests do the reverse, writing a text to the store's file and loading it through the store. The
// outcomes of many small cases go into one table compared with one golden file, where a line pairs
// a label with what came out. The fixture supplies the data folder the file tests work in, while
// the last test touches no store and does without it.
class MusicGolden : public testing::CommandTest {};

// Every member set, with texts that need escaping and the widest numbers.
TrackRow full_local_track() {
  TrackRow t;
  t.file_id = "local:/音乐/歌手/01 - \"引号\" \\ 歌.flac";
  t.name = "01 - \"引号\" \\ 歌.flac";
  t.title = "标题\t制表";
  t.artist = "歌手 / 乐队";
  t.album = "专辑\x01";
  t.cover = "https://c.example/a.jpg?x=1&y=2";
  t.album_cover = "";
  // The largest unsigned 64-bit number; track_no below holds the largest 32-bit one, and size is 2
  // to the 32nd, one more than 32 bits can carry.
  t.duration_ms = std::numeric_limits<std::uint64_t>::max();
  t.format = "flac";
  t.track_no = std::numeric_limits<std::uint32_t>::max();
  t.state = "enriched";
  t.size = 4294967296;
  t.artist_display = "歌手";
  t.parent_id = "/音乐/歌手";
  t.path = "/音乐/歌手/01 - \"引号\" \\ 歌.flac";
  t.source_type = kLocalSourceType;
  t.source_id = "local:/音乐";
  t.updated_at = "1700000000";
  t.artist_image = "https://i.example/p.png";
  t.lyric = "[00:01.00]第一行\r\n[00:02.50]第二行\u2028😀";
  t.lyric_source = "file";
  return t;
}

// Only the required members: a cloud track as a first scan makes it.
TrackRow bare_cloud_track() {
  TrackRow t;
  t.file_id = "9001";
  t.pick_code = "pc9001";
  t.name = "a.mp3";
  t.state = "pending";
  return t;
}

// Texts that are not UTF-8: a lone byte and a sequence cut short.
TrackRow broken_text_track() {
  TrackRow t = bare_cloud_track();
  t.file_id = "9002";
  // The space after \xFF ends the hex escape; a hex digit there would be read into it. The title
  // below is cut at its end and the artist at its start, since a decoder may treat the two
  // differently.
  t.name = "bad\xFF name.mp3";
  t.title = "cut \xE4\xB8";
  t.artist = "\xE4\xB8 mid";
  return t;
}

std::string compact_tracks(const std::vector<TrackRow>& tracks) {
  JsonWriter out;
  write_list(out, tracks, &write_track);
  return out.take();
}

std::string compact_folders(const std::vector<MusicFolder>& folders) {
  JsonWriter out;
  write_list(out, folders, &write_folder);
  return out.take();
}

std::string compact_checkpoint(const MusicScanCheckpoint& checkpoint) {
  JsonWriter out;
  write_scan_checkpoint(out, checkpoint);
  return out.take();
}

TEST_F(MusicGolden, StoreFiles) {
  // The three stores are saved empty first, and their files are compared before the later saves
  // replace them. Moving a comparison below those saves would check the wrong contents.
  ASSERT_TRUE(save_music_tracks({}));
  ASSERT_TRUE(save_music_folders({}));
  ASSERT_TRUE(save_music_featured({}));
  expect_golden("music/tracks-empty.json", read_bytes(data() / kTracksFile));
  expect_golden("music/folders-empty.json", read_bytes(data() / kFoldersFile));
  expect_golden("music/featured-empty.json", read_bytes(data() / kFeaturedFile));

  ASSERT_TRUE(save_music_tracks({full_local_track(), bare_cloud_track(), broken_text_track()}));
  expect_golden("music/tracks.json", read_bytes(data() / kTracksFile));

  MusicFolder local;
  local.cid = "local:/音乐";
  local.label = "音乐";
  local.source_type = kLocalSourceType;
  local.root = "/音乐";
  local.added_at = 1700000000123;
  MusicFolder cloud;
  cloud.cid = "42";
  cloud.label = "云 \"盘\"";
  ASSERT_TRUE(save_music_folders({local, cloud}));
  expect_golden("music/folders.json", read_bytes(data() / kFoldersFile));

  FeaturedState featured;
  // Both ends of the signed 64-bit range, with -1 and 0 between them. The album order list stays
  // unset, so the file also shows how an unset list is stored.
  featured.album_ids = {std::numeric_limits<std::int64_t>::min(), -1, 0,
                        std::numeric_limits<std::int64_t>::max()};
  featured.track_ids = {"9001", "local:/音乐/a.flac", ""};
  featured.artist_order_ids = {7};
  ASSERT_TRUE(save_music_featured(featured));
  expect_golden("music/featured.json", read_bytes(data() / kFeaturedFile));
}

TEST_F(MusicGolden, ScanCheckpointFile) {
  const MusicScanRoot local_root = LocalScanRoot{"/音乐", "/音乐/歌手", "歌手", "local:/音乐"};
  const MusicScanRoot cloud_root = CloudScanRoot{std::nullopt, "云盘", std::nullopt};
  const MusicScanRoot cloud_child = CloudScanRoot{"77", "子目录", "42"};
  // The queue mixes a cloud root with a local one, and the visited ids go in with b before a, so
  // the golden bytes fix the order in which the file lists them.
  ASSERT_TRUE(save_music_scan_state(std::nullopt, {local_root, cloud_root},
                                    std::deque<MusicScanRoot>{cloud_child, local_root},
                                    {"b", "a", "local:/音乐/歌手"},
                                    {full_local_track(), bare_cloud_track()}, 12, "歌手"));
  expect_golden("music/checkpoint.json", read_bytes(data() / kScanCheckpointFile));
  // Now the filter is set and the lists are empty, the opposite of the save above. Both saves go
  // to the same file, so the first has to be compared before this one runs.
  ASSERT_TRUE(save_music_scan_state(std::string("42"), {}, {}, {}, {}, 0, ""));
  expect_golden("music/checkpoint-empty.json", read_bytes(data() / kScanCheckpointFile));
}

TEST_F(MusicGolden, Answers) {
  // The rows are compared as one text, so their order counts: a new row in the middle shifts what
  // follows, while one at the end leaves the earlier bytes alone.
  OutcomeTable answers;
  answers.add("track full", compact_json(full_local_track(), &write_track));
  answers.add("track bare", compact_json(bare_cloud_track(), &write_track));
  answers.add("track broken text", compact_json(broken_text_track(), &write_track));
  answers.add("tracks none", compact_tracks({}));

  MusicFolder folder;
  folder.cid = "7";
  folder.label = "x";
  answers.add("folder bare", compact_json(folder, &write_folder));
  answers.add("featured none", compact_json(FeaturedState{}, &write_featured));
  answers.add("featured", compact_json(FeaturedState{{1, -2}, {"a"}, {}, {3}}, &write_featured));

  answers.add("root local", compact_json(MusicScanRoot{LocalScanRoot{"/m", "/m/a", "a", "local:/m"}},
                                         &write_scan_root));
  answers.add("root cloud top",
              compact_json(MusicScanRoot{CloudScanRoot{std::nullopt, "云", std::nullopt}},
                           &write_scan_root));
  answers.add("root cloud", compact_json(MusicScanRoot{CloudScanRoot{"1", "l", "2"}},
                                         &write_scan_root));

  const MusicScanStats stats{1, 2, 3, 4, 5, std::numeric_limits<std::uint64_t>::max()};
  answers.add("stats", compact_json(stats, &write_stats));
  const MusicScanProgress progress{"collect", 3, 10, "歌手 \"A\""};
  answers.add("progress", compact_json(progress, &write_progress));

  // Answered once with a base folder alone, then again after folders, stats and a resume point are
  // added to the same object, so these steps cannot be reordered.
  MusicLibraryState state;
  state.base_dir = "/home/u/.config/音乐";
  answers.add("library state bare", compact_json(state, &write_library_state));
  state.folders = {folder};
  state.stats = stats;
  state.scan_resume = MusicScanProgress{"paused", 0, 0, ""};
  answers.add("library state", compact_json(state, &write_library_state));

  MusicAlbum album;
  answers.add("album bare", compact_json(album, &write_album));
  // Replaces the whole album, so nothing of the bare one remains. The featured view below uses
  // this filled album again.
  album = {std::numeric_limits<std::int64_t>::min(), "专辑", "歌手", -5, "https://c", -2000,
           "https://f", 12};
  answers.add("album full", compact_json(album, &write_album));

  MusicArtist artist;
  answers.add("artist bare", compact_json(artist, &write_artist));
  artist = {std::numeric_limits<std::int64_t>::max(), "歌手", "https://i", "https://f", 3, 1};
  answers.add("artist full", compact_json(artist, &write_artist));

  answers.add("featured view none", compact_json(MusicFeatured{}, &write_featured_view));
  answers.add("featured view", compact_json(MusicFeatured{{album}, {bare_cloud_track()}},
                                            &write_featured_view));

  answers.add("scan result",
              compact_json(MusicScanResult{1, 2, 3, 4, true, {"/m/lost+found", "/m/bad\uFFFD.mp3"}},
                           &write_scan_result));
  answers.add("scan result none", compact_json(MusicScanResult{}, &write_scan_result));
  answers.add("unmatched", compact_json(MusicUnmatchedTrack{"1", "p", "n.mp3", "42", "无标签", 9},
                                        &write_unmatched));
  answers.add("lyric song", compact_json(MusicLyricSong{"t", "a", "[00:01]歌词\n", "netease", 1000},
                                         &write_lyric_song));
  // An absent duration is std::nullopt, which is not the same as a duration of 0.
  answers.add("lyric song no duration",
              compact_json(MusicLyricSong{"", "", "", "", std::nullopt}, &write_lyric_song));
  expect_golden("music/answers.txt", answers.text());
}

// One track object of the index, with `members` after its required ones.
std::string stored_track(std::string_view members) {
  // The members go in before state and size, so they must be empty or end with a comma. A title of
  // 5, for instance, lands between "name":"n.mp3", and "state":"pending" as "title":5, and the
  // object stays well formed.
  return R"([{"fileId":"1","pickCode":"p","name":"n.mp3",)" + std::string(members) +
         R"("state":"pending","size":5}])";
}

TEST_F(MusicGolden, TrackIndexReader) {
  // One bracket here and 70 from the loop make 71, matched by the 71 closing ones. With the list
  // and the track object around them, the innermost array lies 73 levels deep, which shows how the
  // reader takes deep nesting in a member it does not know.
  std::string deep = "[";
  for (int i = 0; i < 70; ++i) deep += "[";
  for (int i = 0; i < 71; ++i) deep += "]";
  // Some number cases sit just past an edge: 18446744073709551616 is one more than 64 unsigned
  // bits hold, and 4294967296 one more than 32 do. The array form lists 22 values in member order;
  // the short one stops after the twelfth, the state, and the long one adds a 23rd. The repeated
  // key is name because stored_track already writes it. Whether a case is accepted is for the
  // golden file to say, not for its label.
  const std::pair<const char*, std::string> cases[] = {
      {"plain", stored_track("")},
      {"optionals null", stored_track(R"("title":null,"durationMs":null,"trackNo":null,)")},
      {"optionals set", stored_track(R"("title":"歌","durationMs":9,"trackNo":2,)")},
      {"source type local", stored_track(R"("sourceType":"local","path":"/m/n.mp3",)")},
      {"source type null", stored_track(R"("sourceType":null,)")},
      {"unknown member", stored_track(R"("extra":{"x":[1,2,{"y":null}]},)")},
      {"repeated unknown member", stored_track(R"("extra":1,"extra":2,)")},
      {"repeated inside unknown member", stored_track(R"("extra":{"x":1,"x":2},)")},
      {"repeated key", stored_track(R"("name":"again",)")},
      {"missing required", R"([{"fileId":"1","pickCode":"p","name":"n","size":5}])"},
      {"negative", stored_track(R"("durationMs":-1,)")},
      {"negative zero", stored_track(R"("durationMs":-0,)")},
      {"fraction", stored_track(R"("durationMs":1.5,)")},
      {"integral fraction", stored_track(R"("durationMs":1.0,)")},
      {"exponent", stored_track(R"("durationMs":1e3,)")},
      {"beyond 64 bits", stored_track(R"("durationMs":18446744073709551616,)")},
      {"largest", stored_track(R"("durationMs":18446744073709551615,)")},
      {"track number beyond 32 bits", stored_track(R"("trackNo":4294967296,)")},
      {"number as text", stored_track(R"("durationMs":"9",)")},
      {"leading zero", stored_track(R"("durationMs":01,)")},
      {"text as number", stored_track(R"("title":5,)")},
      {"escaped texts", stored_track(R"("title":"\u4e2d\ud83d\ude00\n\"\/",)")},
      {"lone surrogate", stored_track(R"("title":"\ud800",)")},
      {"lone trailing surrogate", stored_track(R"("title":"\udc00",)")},
      {"bad escape", stored_track(R"("title":"\x",)")},
      {"control character", stored_track("\"title\":\"a\tb\",")},
      {"bad UTF-8", stored_track("\"title\":\"\xFF\",")},
      {"deep unknown member", stored_track("\"extra\":" + deep + ",")},
      {"array form",
       R"([["1","p","n",null,null,null,null,null,null,null,null,"tagged",5,null,null,null,)"
       R"("local",null,null,null,null,null]])"},
      {"short array form", R"([["1","p","n",null,null,null,null,null,null,null,null,"tagged"]])"},
      {"long array form",
       R"([["1","p","n",null,null,null,null,null,null,null,null,"tagged",5,null,null,null,)"
       R"("local",null,null,null,null,null,0]])"},
      {"trailing comma", R"([{"fileId":"1","pickCode":"p","name":"n","state":"s","size":5,}])"},
      {"trailing comma in list", stored_track("").insert(stored_track("").size() - 1, ",")},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"blanks around", " \t\r\n[]\n "},
      {"trailing text", "[] x"},
      {"object at top", R"({"tracks":[]})"},
      {"empty file", ""},
      {"null element", "[null]"},
  };
  expect_golden("music/tracks-reader.txt", reader_outcomes(data() / kTracksFile, cases, [] {
                  // A rejected text gives its error code, an accepted one the tracks written out
                  // again, so values the reader filled in or changed can be seen.
                  auto loaded = load_music_tracks();
                  return loaded ? compact_tracks(*loaded) : loaded.error().code;
                }));
}

TEST_F(MusicGolden, FolderAndFeaturedReaders) {
  // The sixth value of the longest array form, 8, has no counterpart among the members the object
  // forms use. Two folders without addedAt show what the loader supplies for it and in which order
  // it returns them.
  const std::pair<const char*, std::string> folder_cases[] = {
      {"plain", R"([{"cid":"42","label":"云","addedAt":5}])"},
      {"local", R"([{"cid":"local:/m","label":"m","sourceType":"local","root":"/m","addedAt":1}])"},
      {"added at filled and sorted", R"([{"cid":"1","label":"a"},{"cid":"2","label":"b"}])"},
      {"array form", R"([["1","a","local","/m",3]])"},
      {"array form with the root's device", R"([["1","a","local","/m",3,8]])"},
      {"short array form", R"([["1","a"]])"},
      {"missing label", R"([{"cid":"1"}])"},
      {"repeated key", R"([{"cid":"1","label":"a","cid":"2"}])"},
      {"negative added at", R"([{"cid":"1","label":"a","addedAt":-1}])"},
  };
  expect_golden("music/folders-reader.txt",
                reader_outcomes(data() / kFoldersFile, folder_cases, [] {
                  auto loaded = load_music_folders();
                  return loaded ? compact_folders(*loaded) : loaded.error().code;
                }));

  // 9223372036854775808 is one past the largest signed 64-bit number, yet with a minus sign it is
  // the smallest, so a reader that parses the digits first and negates later could get one of the
  // two cases wrong.
  const std::pair<const char*, std::string> featured_cases[] = {
      {"empty object", "{}"},
      {"all lists", R"({"albumIds":[1,-2],"trackIds":["a"],"albumOrderIds":[],"artistOrderIds":[3]})"},
      {"null list", R"({"albumIds":null})"},
      {"array form", R"([[1],["a"],[2],[3]])"},
      {"text among ids", R"({"albumIds":[1,"2"]})"},
      {"id beyond 64 bits", R"({"albumIds":[9223372036854775808]})"},
      {"smallest id", R"({"albumIds":[-9223372036854775808]})"},
      {"list at top", "[]"},
  };
  expect_golden("music/featured-reader.txt",
                reader_outcomes(data() / kFeaturedFile, featured_cases, [] {
                  auto loaded = load_music_featured();
                  return loaded ? compact_json(*loaded, &write_featured) : loaded.error().code;
                }));
}

TEST_F(MusicGolden, CheckpointReader) {
  const std::string track = R"({"fileId":"1","pickCode":"p","name":"n","state":"s","size":5})";
  // Builds a whole checkpoint text around the roots and the queue, with the other members fixed,
  // so cases made with it differ in those two places alone.
  auto checkpoint = [&](std::string_view roots, std::string_view queue = "[]") {
    return R"({"sourceFilter":null,"roots":)" + std::string(roots) + R"(,"queue":)" +
           std::string(queue) + R"(,"visited":["a"],"tracks":[)" + track +
           R"(],"directories":2,"currentLabel":"l"})";
  };
  // A root in array form starts with its kind: five values for local, four for cloud, and the
  // short case leaves out the last cloud value. In the first case a cloud root gives its absent
  // ids as null, while the one in the queue omits them.
  const std::pair<const char*, std::string> cases[] = {
      {"local and cloud roots",
       checkpoint(R"([{"kind":"local","root":"/m","current":"/m/a","label":"a","source_id":"s"},)"
                  R"({"kind":"cloud","parent_id":null,"label":"c","source_id":null}])",
                  R"([{"kind":"cloud","label":"c"}])")},
      {"roots in array form", checkpoint(R"([["local","/m","/m","m","s"],["cloud",null,"c",null]])")},
      {"root array form short", checkpoint(R"([["cloud",null,"c"]])")},
      {"kind named twice", checkpoint(R"([{"kind":"cloud","kind":"cloud","label":"c"}])")},
      {"kind missing", checkpoint(R"([{"label":"c"}])")},
      {"kind unknown", checkpoint(R"([{"kind":"ftp","label":"c"}])")},
      {"root member repeated", checkpoint(R"([{"kind":"cloud","label":"c","label":"d"}])")},
      {"root unknown member", checkpoint(R"([{"kind":"cloud","label":"c","x":[1]}])")},
      {"root missing member", checkpoint(R"([{"kind":"local","root":"/m","label":"m"}])")},
      {"array form",
       R"([null,[],[],[],[],0,""])"},
      {"missing tracks", R"({"roots":[],"queue":[],"visited":[],"directories":0,"currentLabel":""})"},
      {"bad UTF-8", "{\"roots\":[],\"queue\":[],\"visited\":[\"\xFF\"],\"tracks\":[],"
                    "\"directories\":0,\"currentLabel\":\"\"}"},
      {"not JSON", "{"},
  };
  const fs::path file = data() / kScanCheckpointFile;
  expect_golden("music/checkpoint-reader.txt", reader_outcomes(file, cases, [&file] {
                  auto loaded = load_music_scan_checkpoint();
                  // The result has two layers: an error, or a value that may itself be absent.
                  // This return fixes the lambda's return type, so the literals below are wrapped
                  // in std::string to match it.
                  if (!loaded) return loaded.error().code;
                  // The file existed when loading began, as reader_outcomes had just written it.
                  // If it is gone now, the load removed it, and the row records that side effect.
                  if (!*loaded)
                    return std::string(fs::exists(file) ? "none, kept" : "none, deleted");
                  return compact_checkpoint(**loaded);
                }));
}

TEST(MusicAnswersGolden, LyricSongArgumentReader) {
  const char* const cases[] = {
      R"({"title":"t","artist":"a","lyric":"l","source":"s"})",
      R"({"title":"t","artist":"a","lyric":"l","source":"s","durationMs":null})",
      R"({"title":"t","artist":"a","lyric":"l","source":"s","durationMs":5,"extra":1})",
      R"({"artist":"a","lyric":"l","source":"s"})",
      R"({"title":1,"artist":"a","lyric":"l","source":"s"})",
      R"({"title":"t","artist":"a","lyric":"l","source":"s","durationMs":-1})",
      R"({"title":"t","artist":"a","lyric":"l","source":"s","durationMs":1.5})",
      R"({"title":"t","artist":"a","lyric":"l","source":null})",
      R"(["t","a","l","s",null])",
      R"(["t","a","l","s",7])",
      R"(["t","a","l","s"])",
      R"(["t","a","l","s",1,2])",
      R"("t")",
      R"(null)",
      R"(5)",
  };
  OutcomeTable table;
  // The text serves as its own label, which works because none of the cases holds a tab or line
  // break that would split the row.
  for (const char* text : cases) {
    // A new song for each case, so members left behind by a failed decode cannot appear in the
    // next row.
    MusicLyricSong song;
    auto parsed = support::parse_json(text);
    ASSERT_TRUE(parsed) << text;
    // The error is set when decoding failed, and its text goes into the row; the song is written
    // out on success alone.
    const support::DecodeError error = decode_json_value(*parsed, song);
    table.add(text, error ? "error: " + *error : compact_json(song, &write_lyric_song));
  }
  expect_golden("music/lyric-song-reader.txt", table.text());
}

}  // namespace
}  // namespace zoz
