/*
 * Pins down the JSON form of a media record and the two decisions made from it: the key that
 * identifies the media and whether it can be played. Text goes through parse and decode_json_value
 * into a record, and written turns a record back into text with its members in a fixed order.
 * Reading is stricter than writing: wrong types, missing members and deep playlists are refused
 * with an exact message.
 */
#include "app/playback_window_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zoz::app {
namespace {
using support::Json;
using support::OrderedJson;

// ASSERT macros cannot be used in a function that returns a value, so bad JSON is recorded as a
// failure and null is handed on.
Json parse(const std::string& text) {
  auto parsed = support::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// An empty result means success, which is why the tests use ASSERT_FALSE(read(...)) for input that
// must decode.
support::DecodeError read(const std::string& text, PlaybackWindowMedia& out) {
  return decode_json_value(parse(text), out);
}

// OrderedJson keeps the order in which members are written, so the result can be compared as plain
// text.
std::string written(const PlaybackWindowMedia& media) {
  OrderedJson json = media;
  return support::write_json(json);
}

// Members without the braces, enough for a valid record. Cases add their own after a leading
// comma.
const std::string kBase = R"("title":"a","src":"b","kind":"视频","poster":"","source":"")";

TEST(PlaybackWindowMedia, MinimalObjectReadsAndWritesAllTwentyMembers) {
  PlaybackWindowMedia media;
  ASSERT_FALSE(read("{" + kBase + "}", media));
  EXPECT_EQ(media.title, "a");
  EXPECT_FALSE(media.path);
  EXPECT_FALSE(media.position);
  EXPECT_TRUE(media.playlist.empty());
  EXPECT_EQ(written(media),
            R"({"title":"a","src":"b","kind":"视频","poster":"","source":"","path":null,)"
            R"("position":null,"cloudPickCode":null,"cloudFileName":null,"cloudParentId":null,)"
            R"("seriesKey":null,"seriesTitle":null,"musicFileId":null,"musicArtist":null,)"
            R"("musicAlbum":null,"musicLyric":null,"musicLyricSource":null,"playlist":[],)"
            R"("posterOrigin":null,"privacyMode":null})");
}

TEST(PlaybackWindowMedia, EveryFieldSurvivesARoundTrip) {
  const std::string full =
      R"({"title":"T","src":"s","kind":"音乐","poster":"p","source":"o","path":"",)"
      R"("position":12.5,"cloudPickCode":"pc","cloudFileName":"f.flac","cloudParentId":"9",)"
      R"("seriesKey":"sk","seriesTitle":"st","musicFileId":"m","musicArtist":"ar",)"
      R"("musicAlbum":"al","musicLyric":"[00:01]x","musicLyricSource":"lrc","playlist":[)"
      R"({"title":"e","src":"e.mp3","kind":"音乐","poster":"","source":"","path":null,)"
      R"("position":null,"cloudPickCode":null,"cloudFileName":null,"cloudParentId":null,)"
      R"("seriesKey":null,"seriesTitle":null,"musicFileId":null,"musicArtist":null,)"
      R"("musicAlbum":null,"musicLyric":null,"musicLyricSource":null,"playlist":[],)"
      R"("posterOrigin":null,"privacyMode":null}],"posterOrigin":"remote","privacyMode":true})";
  PlaybackWindowMedia media;
  ASSERT_FALSE(read(full, media));
  // An empty path is not the same as an absent one: it reads as "" and is written as "", while an
  // absent path is written as null.
  EXPECT_EQ(media.path, std::optional<std::string>(""));
  EXPECT_EQ(media.poster_origin, std::optional<std::string>("remote"));
  EXPECT_EQ(media.privacy_mode, std::optional<bool>(true));
  EXPECT_EQ(written(media), full);

  // JSON has no NaN, so the writer puts null, and null reads back as an empty position.
  media.position = std::numeric_limits<double>::quiet_NaN();
  PlaybackWindowMedia back;
  ASSERT_FALSE(decode_json_value(parse(written(media)), back));
  EXPECT_FALSE(back.position);
  media.position = std::numeric_limits<double>::infinity();
  EXPECT_NE(written(media).find(R"("position":null)"), std::string::npos);
}

TEST(PlaybackWindowMedia, ReaderRefusesWhatTheRecordCannotHold) {
  struct Case {
    std::string json;
    const char* failure;  // nullptr: reads
  };
  // The array form lists members by position. This holds the first nine, up to cloudFileName, and
  // is left open so that cases can add more or close it.
  const std::string nine = R"(["a","b","视频","","","/m/a.mkv",1,null,null)";
  // An optional member may be null, but a playlist may only be absent or a list. Unknown names,
  // "Title" among them, are ignored. If several members are missing, the first in member order is
  // named. Arrays need 9 to 20 elements, so 8 and 21 fail.
  const Case cases[] = {
      {"{" + kBase + R"(,"position":"12"})", "invalid type: string \"12\", expected a number"},
      {"{" + kBase + R"(,"position":12})", nullptr},
      {"{" + kBase + R"(,"position":null})", nullptr},
      {"{" + kBase + R"(,"path":5})", "invalid type: integer 5, expected a string"},
      {"{" + kBase + R"(,"path":null})", nullptr},
      {"{" + kBase + R"(,"playlist":null})", "invalid type: null, expected a sequence"},
      {"{" + kBase + R"(,"playlist":{}})", "invalid type: map, expected a sequence"},
      {"{" + kBase + R"(,"playlist":[{"title":"x","kind":"视频","poster":"","source":""}]})",
       "missing field `src`"},
      {"{" + kBase + R"(,"extra":{"x":1},"Title":5})", nullptr},
      {R"({"title":null,"src":"b","kind":"","poster":"","source":""})",
       "invalid type: null, expected a string"},
      {R"({"kind":"","poster":""})", "missing field `title`"},
      {R"({"title":"a","src":"b","kind":"","source":""})", "missing field `poster`"},
      {nine + "]", nullptr},
      {R"(["a","b","视频","","","/m/a.mkv",1,null])",
       "invalid length 8, expected struct PlaybackWindowMedia with 20 elements"},
      {nine + R"(,null,null,null,null,null,null,null,null,[],"remote",false])", nullptr},
      {nine + R"(,null,null,null,null,null,null,null,null,[],null,null,null])",
       "invalid length 21, expected struct PlaybackWindowMedia with 20 elements"},
      {"{" + kBase + R"(,"privacyMode":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["a","b","视频","","","/m/a.mkv","1",null,null])",
       "invalid type: string \"1\", expected a number"},
      {R"("a")", "invalid type: string \"a\", expected struct PlaybackWindowMedia"},
      {"null", "invalid type: null, expected struct PlaybackWindowMedia"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    PlaybackWindowMedia media;
    auto failure = read(c.json, media);
    if (c.failure) {
      EXPECT_EQ(failure, std::optional<std::string>(c.failure));
    } else {
      // The streamed *failure is evaluated only when the check fails, and then it holds a message.
      EXPECT_FALSE(failure) << *failure;
    }
  }
  PlaybackWindowMedia from_array;
  ASSERT_FALSE(read(nine + "]", from_array));
  EXPECT_EQ(from_array.path, std::optional<std::string>("/m/a.mkv"));
  EXPECT_EQ(from_array.position, std::optional<double>(1.0));
  EXPECT_FALSE(from_array.cloud_parent_id);
}

// nested(0) is a plain record, and each turn wraps the last one as the only entry of a new
// playlist, so nested(2) has two playlists inside each other.
std::string nested(std::size_t levels) {
  std::string json = "{" + kBase + "}";
  for (std::size_t i = 0; i < levels; ++i) json = "{" + kBase + R"(,"playlist":[)" + json + "]}";
  return json;
}

TEST(PlaybackWindowMedia, PlaylistsNestedWithoutEndAreRefused) {
  PlaybackWindowMedia media;
  ASSERT_FALSE(read(nested(kMaxPlaylistDepth), media));
  EXPECT_EQ(media.playlist.at(0).playlist.at(0).title, "a");
  // One level past the limit. The expected text has the 8 written out, so it belongs with the
  // value of kMaxPlaylistDepth.
  EXPECT_EQ(read(nested(kMaxPlaylistDepth + 1), media),
            std::optional<std::string>("playlist nests deeper than 8 levels"));
  // As deep as the JSON reader allows, still refused by the record.
  EXPECT_TRUE(read(nested(120), media));
}

TEST(PlaybackWindowMedia, MediaKeyTrimsPickCodeThenPathThenSource) {
  PlaybackWindowMedia media;
  media.src = " \thttps://h/v.m3u8 ";
  EXPECT_EQ(playback_media_key(media), "source:https://h/v.m3u8");
  // A path of blanks counts as absent, so the key still comes from src.
  media.path = "   ";
  EXPECT_EQ(playback_media_key(media), "source:https://h/v.m3u8");
  media.path = "D:\\v.mkv";
  // The ideographic space U+3000 is trimmed like an ordinary one, which leaves no pick code and
  // lets the path decide.
  media.cloud_pick_code = "\u3000 ";
  EXPECT_EQ(playback_media_key(media), "local:D:\\v.mkv");
  media.cloud_pick_code = " abc ";
  EXPECT_EQ(playback_media_key(media), "cloud:abc");
}

TEST(PlaybackWindowMedia, PlayableTestTakesTheExtensionOfItsKind) {
  // The cases fill these by position. src and title are both plain strings, so swapping them would
  // compile unnoticed.
  struct Case {
    const char* kind;
    std::optional<std::string> path;
    std::optional<std::string> cloud_file_name;
    std::optional<std::string> cloud_pick_code;
    const char* src;
    const char* title;
    bool playable;
  };
  const std::nullopt_t none = std::nullopt;
  // A path decides alone: "D:\video" fails although src is a.mp4. With a pick code, the cloud file
  // name comes first ("movie" fails despite the title t.mkv), then the title before src. A URL
  // loses its query and fragment and may lack an extension, as live streams do.
  const Case cases[] = {
      {"视频", "D:\\Movies\\A.MKV", none, none, "", "", true},
      {"视频", "/home/u/Movies/a.mp4", none, none, "", "", true},
      {"视频", none, none, none, "remote/a.mp4?x=1.flac", "", true},
      {"视频", none, none, none, "remote/a.mkv#t=1.flac", "", true},
      {"音乐", "D:\\a.mkv", none, none, "", "", false},
      {"音乐", "/m/a.FLAC", none, none, "", "", true},
      {"视频", "D:\\video", none, none, "a.mp4", "", false},
      {"视频", none, none, none, "remote/live", "", true},
      {"", "a.mp4", none, none, "", "", false},
      {"电影", none, none, none, "https://h/live", "", true},
      {"视频", none, "movie", "pc", "", "t.mkv", false},
      {"视频", none, "movie.mkv", "pc", "x.txt", "t.txt", true},
      {"视频", none, none, "pc", "a.txt", "Title.mp4", true},
      {"视频", none, none, "pc", "a.mp4", "Title", true},
      {"视频", "/m/notes.txt", none, none, "", "", false},
      {"视频", "/m/dir.mp4/", none, none, "", "", false},
      {"视频", "/m/a.", none, none, "", "", false},
      // "?" and "#" belong to local paths and file names.
      {"视频", "/m/第 #1 集.mp4", none, none, "", "", true},
      {"音乐", "/m/Why?.flac", none, none, "", "", true},
      {"视频", "/m/a.mp4#x", none, none, "", "", false},
      {"视频", none, "第 #2 集.mkv", "pc", "", "", true},
  };
  for (const Case& c : cases) {
    PlaybackWindowMedia media;
    media.kind = c.kind;
    media.path = c.path;
    media.cloud_file_name = c.cloud_file_name;
    media.cloud_pick_code = c.cloud_pick_code;
    media.src = c.src;
    media.title = c.title;
    EXPECT_EQ(is_supported_window_media(media), c.playable)
        << c.kind << " " << c.path.value_or("-") << " " << c.src;
  }
}

}  // namespace
}  // namespace zoz::app
