// Track edits, covers and images, and lyric import and application.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/legacy_text.h"
#include "music/albums_artists.h"
#include "music/lyric_text.h"
#include "music/lyrics.h"
#include "music/music_stores.h"
#include "music/track_edits.h"
#include "music_fixture.h"

namespace zoz::music {
namespace {

namespace fs = std::filesystem;
using testing::cloud_track;
using testing::local_track;
using testing::MusicTest;

class EditsTest : public MusicTest {
 protected:
  void SetUp() override {
    // a and b share an album and an artist, while c has no artist; the tests below use this to
    // tell one track's edits from an album's or an artist's.
    tracks = {cloud_track("a", "p", "Art", "Alb"), cloud_track("b", "p", "Art", "Alb"),
              cloud_track("c", "p", std::nullopt, "Other")};
    ASSERT_TRUE(save_music_tracks(tracks));
  }
  // Reads the store anew on each call, so a check sees what was saved and not what an edit held in
  // memory. Of two rows with one id the first is returned. An unknown id is recorded as a failure
  // and gives an empty row, so the test goes on.
  TrackRow track(const std::string& id) {
    const auto stored = load_music_tracks();
    for (const TrackRow& t : *stored) {
      if (t.file_id == id) return t;
    }
    ADD_FAILURE() << "no track " << id;
    return {};
  }
  // What SetUp saved; later edits do not change it.
  std::vector<TrackRow> tracks;
};

TEST_F(EditsTest, TagEditsRemovalDurationAndPlays) {
  // The id is trimmed before the look-up, and tags made of blanks are stored as missing, which
  // takes the track back to unmatched.
  ASSERT_TRUE(update_music_track(" a ", "  ", " \t", "  "));
  EXPECT_EQ(track("a").state, "unmatched");
  EXPECT_FALSE(track("a").title);
  EXPECT_FALSE(track("a").artist);
  EXPECT_FALSE(track("a").artist_display);
  EXPECT_FALSE(track("a").album);
  // The title stays empty, yet artist and album are enough for the state tagged.
  ASSERT_TRUE(update_music_track("a", "", " Only Artist ", "X"));
  EXPECT_EQ(track("a").state, "tagged");
  EXPECT_EQ(track("a").artist_display, "Only Artist");
  EXPECT_EQ(update_music_track("zz", "t", "a", "b").error().message, "音乐库中找不到需要编辑的曲目");

  // Zero is accepted as a duration.
  ASSERT_TRUE(music_update_duration("b", 0));
  EXPECT_EQ(track("b").duration_ms, 0u);
  // A reported play has to leave the tracks file byte for byte as it was, though an unknown id is
  // still an error.
  const std::string before = *read(kTracksFile);
  ASSERT_TRUE(music_report_play(" b ", 1234));
  EXPECT_EQ(*read(kTracksFile), before);
  EXPECT_EQ(music_report_play("zz", 1).error().message, "音乐库中找不到这首曲目");
  EXPECT_EQ(music_update_duration("zz", 1).error().message, "音乐库中找不到这首曲目");

  FeaturedState featured;
  featured.track_ids = {"b", "c", "b"};
  featured.album_ids = {music_short_id("Alb\x1F" "Art")};
  ASSERT_TRUE(save_music_featured(featured));
  auto duplicate = *load_music_tracks();
  // A second row for b makes four rows. Removing b has to take both, which leaves the total of 2
  // checked below.
  duplicate.push_back(duplicate[1]);
  ASSERT_TRUE(save_music_tracks(duplicate));
  auto state = music_remove_track(" b ");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->stats.total, 2u);
  // The removal also clears b from the featured tracks, at both places where it stood. The
  // featured album stays, as a still belongs to it.
  EXPECT_EQ(load_music_featured()->track_ids, (std::vector<std::string>{"c"}));
  EXPECT_EQ(load_music_featured()->album_ids, featured.album_ids);
  EXPECT_EQ(music_remove_track("b").error().message, "音乐库中找不到需要移除的曲目");

  std::atomic<bool> cancel{false};
  music_cancel_job(cancel);
  EXPECT_TRUE(cancel.load());
}

TEST_F(EditsTest, PictureAddressTable) {
  const std::pair<const char*, std::optional<const char*>> addresses[] = {
      {"  https://img/x.jpg \n", "https://img/x.jpg"}, {"http://a", "http://a"},
      {"HTTPS://img/x.jpg", std::nullopt}, {"ftp://img/x.jpg", std::nullopt},
      {"", std::nullopt}, {"https:/x", std::nullopt}, {"data:image/png;base64,AA", std::nullopt},
  };
  for (const auto& [url, expected] : addresses) {
    auto checked = check_music_cover_url(url);
    if (expected) {
      EXPECT_EQ(*checked, *expected) << url;
    } else {
      ASSERT_FALSE(checked) << url;
      EXPECT_EQ(checked.error().code, "music_cover_invalid");
      EXPECT_EQ(checked.error().message, "封面地址无效");
    }
  }
}

TEST_F(EditsTest, CoversAndArtistImages) {
  EXPECT_EQ(set_music_track_cover("a ", "https://x").error().message, "找不到需要应用封面的歌曲");
  ASSERT_TRUE(update_music_track("a ", "T", "Art", "Alb"));  // trims where the cover does not
  ASSERT_TRUE(set_music_track_cover("a", " https://cover "));
  EXPECT_EQ(track("a").cover, "https://cover");

  ASSERT_TRUE(set_music_album_cover(music_stable_id("Alb\x1F" "Art"), " https://album "));
  // The cover goes to both tracks of the album, and c, of another album, stays without one.
  EXPECT_EQ(track("a").album_cover, "https://album");
  EXPECT_EQ(track("b").album_cover, "https://album");
  EXPECT_FALSE(track("c").album_cover);
  EXPECT_EQ(set_music_album_cover(1, "https://x").error().message, "找不到需要应用封面的专辑");
  // No album has the id 1 here either, so this error shows that the address is checked before the
  // album is looked for.
  EXPECT_EQ(set_music_album_cover(1, "x").error().code, "music_cover_invalid");

  // c has no artist, so it is reached through the id of the placeholder name.
  ASSERT_TRUE(set_music_artist_image(music_short_id("未知艺人"), "http://face"));
  EXPECT_EQ(track("c").artist_image, "http://face");
  // Unlike albums, artists are found by the short id only; the long one finds nobody.
  auto full = set_music_artist_image(music_stable_id("Art"), "https://face");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "找不到需要应用图片的艺人");
  auto bad = set_music_artist_image(music_short_id("Art"), "HTTP://face");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "music_artist_image_invalid");
  EXPECT_EQ(bad.error().message, "艺人图片地址无效");
}

// One thread sets covers on the even tracks while the other sets durations on the odd ones. If two
// edits could each load the list and save it back without keeping the other out, the later save
// would undo the earlier edit.
TEST_F(EditsTest, EditsOnTwoThreadsLoseNothing) {
  std::vector<TrackRow> many;
  for (int i = 0; i < 40; ++i) many.push_back(cloud_track("t" + std::to_string(i), "p", "A", "B"));
  ASSERT_TRUE(save_music_tracks(many));
  std::thread covers([] {
    // The result is dropped here; a cover that was not stored shows in the check at the end.
    for (int i = 0; i < 40; i += 2) (void)set_music_track_cover("t" + std::to_string(i), "https://c");
  });
  for (int i = 1; i < 40; i += 2) ASSERT_TRUE(music_update_duration("t" + std::to_string(i), 9));
  covers.join();
  const auto stored = load_music_tracks();
  for (const TrackRow& t : *stored) {
    // The number is read back from the id: "t17" gives 17, which is odd, so a duration is
    // expected.
    const int n = std::stoi(t.file_id.substr(1));
    if (n % 2 == 0) {
      EXPECT_EQ(t.cover, "https://c") << t.file_id;
    } else {
      EXPECT_EQ(t.duration_ms, 9u) << t.file_id;
    }
  }
}

class LyricsTest : public EditsTest {
 protected:
  fs::path lyric_file(const std::string& name, const std::string& bytes) {
    const fs::path path = temp.path() / "lyrics" / name;
    testing::write_text_file(path, bytes);
    return path;
  }
  CommandResult<MusicLyricSong> import(const fs::path& path) {
    // The id, title and artist are given with blanks around them, so each import also checks that
    // they are trimmed.
    return import_lyric_file(" a ", path.string(), " Title ", " Artist ", 3000);
  }
};

TEST_F(LyricsTest, ImportTable) {
  const std::string utf16le("\xFF\xFE" "h\0i\0\n\0\0\x4e" "x", 10);  // "hi\n一" and an odd byte
  // The length is given because the text holds zero bytes, and a plain C string would end at the
  // first.
  const std::string utf16be("\xFE\xFF\0h\0i", 6);
  // The bytes 00 D8 are U+D800 in little-endian order, the first half of a surrogate pair; the
  // letter b follows where the second half must be.
  const std::string lone_surrogate("\xFF\xFE" "a\0\x00\xD8" "b\0", 8);
  // U+DC00 is a second half with no first half before it.
  const std::string lone_low("\xFE\xFF\xDC\x00", 4);
  struct ImportCase {
    const char* what;
    std::string name;
    std::string bytes;
    std::optional<std::string> lyric;  // none: refused with `code`
    const char* code;
  };
  // Accepted text loses its empty lines, its time tags without words and the blanks at line ends,
  // and CRLF becomes LF. A file with nothing left is music_lyric_file_invalid; the placeholder
  // text is readable but no lyric, hence the other code. The size limit itself is still allowed,
  // and one byte more is not.
  const ImportCase cases[] = {
      {"an lrc", "song.LRC", "[00:01.00]你好\r\n[00:02.00]\r\n", "[00:01.00]你好", nullptr},
      {"a txt", "words.txt", "line one\n\n line two ", "line one\nline two", nullptr},
      {"UTF-16 LE", "le.lrc", utf16le, "hi\n一", nullptr},
      {"UTF-16 BE", "be.lrc", utf16be, "hi", nullptr},
      {"an unpaired surrogate", "bad.lrc", lone_surrogate, std::nullopt, "music_lyric_file_invalid"},
      {"a lone low surrogate", "bad2.lrc", lone_low, std::nullopt, "music_lyric_file_invalid"},
      {"invalid UTF-8", "bad.txt", "a\xC3(", std::nullopt, "music_lyric_file_invalid"},
      {"an empty file", "empty.lrc", "", std::nullopt, "music_lyric_file_invalid"},
      {"only tags", "tags.lrc", "[00:01.00]\n[00:02]", std::nullopt, "music_lyric_file_invalid"},
      {"placeholder only", "none.lrc", "暂无歌词", std::nullopt, "music_lyric_invalid"},
      {"exactly 2 MiB", "big.txt", std::string(kMaxLyricFileBytes, 'a'),
       std::string(kMaxLyricFileBytes, 'a'), nullptr},
      {"one byte more", "bigger.txt", std::string(kMaxLyricFileBytes + 1, 'a'), std::nullopt,
       "music_lyric_file_too_large"},
  };
  for (const ImportCase& c : cases) {
    auto song = import(lyric_file(c.name, c.bytes));
    if (c.lyric) {
      ASSERT_TRUE(song) << c.what << ": " << song.error().message;
      EXPECT_EQ(song->lyric, *c.lyric) << c.what;
      EXPECT_EQ(song->title, "Title");
      EXPECT_EQ(song->artist, "Artist");
      EXPECT_EQ(song->source, "本地导入");
      // The lyric must reach the stored track as well as the answer. The rows share track a, so
      // each accepted one replaces the lyric of the row before.
      EXPECT_EQ(track("a").lyric, *c.lyric) << c.what;
      EXPECT_EQ(track("a").lyric_source, "本地导入");
    } else {
      ASSERT_FALSE(song) << c.what;
      EXPECT_EQ(song.error().code, c.code) << c.what;
    }
  }
  // The extension is supported, so this gets as far as opening the file and fails there.
  EXPECT_EQ(import(temp.path() / "missing.lrc").error().code, "music_lyric_file_read_failed");
  EXPECT_EQ(import(lyric_file("x.lrc", "")).error().message, "歌词文件内容为空或编码无法识别");
}

// A Chinese lyric as lyric sites and players of Windows save it: GBK (or
// Big5) with CRLF line ends, its tags first.
constexpr std::string_view kChineseLyric =
    "[ti:夜航的灯]\r\n[ar:林间小队]\r\n[al:远方来信]\r\n[by:歌词组]\r\n[offset:0]\r\n"
    "[00:00.00]夜航的灯 - 林间小队\r\n[00:18.20]我们走过长长的街道\r\n"
    "[00:22.65]风把城市的声音吹散\r\n[00:27.10]你说明天还会有光\r\n"
    "[00:31.40]我就在这里等待天亮\r\n[00:35.80]\r\n";
constexpr std::string_view kTraditionalLyric =
    "[ti:晴天的信]\r\n[ar:林間小隊]\r\n[00:01.00]故事的小黃花\r\n"
    "[00:05.00]從出生那年就飄著\r\n[00:09.00]我們明天見\r\n";

TEST_F(LyricsTest, FilesInGbkAndBig5AreReadInTheirEncoding) {
  struct Case {
    const char* what;
    std::string_view text;
    const char* encoding;
  };
  for (const Case& c : {Case{"GBK with CRLF", kChineseLyric, "GBK"},
                        Case{"GB18030", kChineseLyric, "GB18030"},
                        Case{"Big5", kTraditionalLyric, "BIG5"},
                        Case{"UTF-16 LE without its mark", kChineseLyric, "UTF-16LE"}}) {
    auto song = import(lyric_file("chinese.lrc", testing::encoded_as(c.text, c.encoding)));
    ASSERT_TRUE(song) << c.what << ": " << song.error().message;
    // The expected lyric is normalised from the UTF-8 original, so what was decoded must match it
    // character for character.
    const auto expected = normalize_lyric_text(c.text);
    ASSERT_TRUE(expected);
    EXPECT_EQ(song->lyric, *expected) << c.what;
    // A line written out here is looked for as well, so the check does not rest on
    // normalize_lyric_text alone.
    EXPECT_NE(song->lyric.find(c.text == kChineseLyric ? "我们走过长长的街道" : "從出生那年就飄著"),
              std::string::npos)
        << c.what;
    EXPECT_EQ(track("a").lyric, *expected) << c.what;
  }
  // A few lines of it: told by which reading looks like Chinese.
  auto short_big5 = import(lyric_file("short.lrc", testing::encoded_as("[00:01.00]晴天\r\n", "BIG5")));
  ASSERT_TRUE(short_big5) << short_big5.error().message;
  EXPECT_EQ(short_big5->lyric, "[00:01.00]晴天");
  // Bytes no encoding reads are still refused.
  auto untold = import(lyric_file("untold.lrc", "[00:01.00]\xFF\xFF\xFF\r\n"));
  ASSERT_FALSE(untold);
  EXPECT_EQ(untold.error().code, "music_lyric_file_invalid");
  EXPECT_EQ(untold.error().message, "歌词文件内容为空或编码无法识别");
}

TEST_F(LyricsTest, UnsupportedNamesAreRefusedBeforeTheFileIsTouched) {
  // None of these exists: the refusal comes before any file access.
  for (const char* name : {"notes.md", "noext", ".lrc", "dir/..", "x.", "a.lrc.bak"}) {
    auto song = import(temp.path() / "nowhere" / name);
    ASSERT_FALSE(song) << name;
    // A look at the file first would have given music_lyric_file_read_failed, as for a missing
    // .lrc file.
    EXPECT_EQ(song.error().code, "music_lyric_file_unsupported") << name;
    EXPECT_EQ(song.error().message, "只支持导入 LRC 或 TXT 歌词文件");
  }
}

// What is not a regular file is refused by its type, at once: a FIFO
// nobody writes to (which a plain open waits on for ever), a folder, and a
// link to a device that never ends. Each import runs beside the test, so a
// reader that waits shows as a failure here, not as a hung test.
TEST_F(LyricsTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  const fs::path folder = temp.path() / "odd";
  fs::create_directories(folder / "folder.lrc");
  ASSERT_EQ(::mkfifo((folder / "fifo.lrc").c_str(), 0644), 0);
  // The link has an accepted name, so it is refused only if the type of its target is looked at.
  fs::create_symlink("/dev/zero", folder / "zero.txt");
  for (const char* name : {"fifo.lrc", "folder.lrc", "zero.txt"}) {
    const fs::path path = folder / name;
    // launch::async gives the import its own thread. A deferred one would not start until get()
    // and would make wait_for return at once.
    auto song = std::async(std::launch::async, [&] { return import(path); });
    if (song.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let the waiting reader go, so that the test can end.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << name << ": the import waited for the file";
    }
    // get() waits for the import without a limit, so it has to come after the reader was let go.
    auto answer = song.get();
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().code, "music_lyric_file_read_failed") << name;
    EXPECT_EQ(answer.error().message, "歌词文件读取失败") << name;
  }
  // None of the three refused imports may have left a lyric on the track.
  EXPECT_FALSE(track("a").lyric);
}

TEST_F(LyricsTest, ApplyingAndTheStoredLyric) {
  MusicLyricSong song{"T", "A", "[00:01.00]唱", "   ", 5};
  auto applied = apply_music_lyric(" a ", song);
  ASSERT_TRUE(applied);
  // The answer keeps the blank source as it was given, while the stored track gets 手动应用 in its
  // place.
  EXPECT_EQ(applied->source, "   ");
  EXPECT_EQ(track("a").lyric_source, "手动应用");
  ASSERT_TRUE(music_update_duration("a", 777));
  // The duration stored with the track, 777, replaces the song's own 5 in the answer.
  EXPECT_EQ(apply_music_lyric("a", song)->duration_ms, 777u);
  const std::string before = *read(kTracksFile);
  // For a track that is not in the library the song comes back unchanged and nothing is written.
  EXPECT_EQ(*apply_music_lyric("unknown", song), song);
  EXPECT_EQ(*read(kTracksFile), before);
  // A line that is only a tag leaves no words to sing, so the song is refused.
  song.lyric = "[ti:x]";
  EXPECT_EQ(apply_music_lyric("a", song).error().code, "music_lyric_invalid");

  // A copy to take fields away from; the store is not changed. Each missing field has its own
  // substitute: the file name for the title, and fixed texts for artist and source.
  TrackRow stored = track("a");
  stored.title = std::nullopt;
  stored.artist = std::nullopt;
  stored.lyric_source = std::nullopt;
  auto usable = usable_stored_lyric(stored);
  ASSERT_TRUE(usable);
  EXPECT_EQ(usable->title, stored.name);
  EXPECT_EQ(usable->artist, "未知艺人");
  EXPECT_EQ(usable->source, "本地缓存");
  stored.lyric = "暂无歌词";
  EXPECT_FALSE(usable_stored_lyric(stored));

  const MusicLyricSong found{"F", "", "x", "s", std::nullopt};
  const LyricOutcome error = new_music_error("e", "m");
  // The first outcome that holds a song wins, and an error is passed on only when neither holds
  // one. `song` has just a tag as its lyric by now and is still taken, so the merge does not judge
  // the text.
  EXPECT_EQ(merge_lyric_results(found, song)->value(), found);
  EXPECT_EQ(merge_lyric_results(std::nullopt, error).error().code, "e");
  EXPECT_EQ(merge_lyric_results(error, song)->value(), song);
  EXPECT_EQ(merge_lyric_results(error, std::nullopt).error().code, "e");
}

}  // namespace
}  // namespace zoz::music
