/*
 * Pins down how the music records are read from JSON and written back, for tracks, folders,
 * featured lists, scan roots and lyric songs. Tables of accepted and rejected texts go through the
 * strict readers, and the messages are checked for the field or type at fault. The writers are
 * compared with exact text, in the compact form and in the indented form of the stores, so a
 * change in key order or spacing fails here.
 */
#include "music/music_records.h"

#include <gtest/gtest.h>

#include "music/music_stores.h"

namespace zoz::music {
namespace {

// All 22 keys in the order the writer uses, with null for optional values that are absent.
const char* const kFullTrack =
    R"({"fileId":"f1","pickCode":"p","name":"a.mp3","title":"T","artist":"A","album":"Al",)"
    R"("cover":null,"albumCover":null,"durationMs":5,"format":"mp3","trackNo":3,"state":"tagged",)"
    R"("size":7,"artistDisplay":"A","parentId":"d","path":null,"sourceType":"cloudqel",)"
    R"("sourceId":"s","updatedAt":"1","artistImage":null,"lyric":null,"lyricSource":null})";

// The smallest track: the four required keys.
std::string track_with(const std::string& extra) {
  // `extra` brings its own leading comma. The size is left to the caller, which lets
  // track_with("") stand for a record without one.
  return R"({"fileId":"f","pickCode":"","name":"n.mp3","state":"tagged")" + extra + "}";
}

struct ReadCase {
  const char* what;
  std::string text;
  bool accepted;
};

TEST(MusicRecords, TrackReaderTable) {
  // The numeric cases sit on the edges: size is unsigned 64-bit, so 2^64-1 passes and 2^64 fails,
  // and trackNo is unsigned 32-bit, so 4294967295 passes and 4294967296 fails. 3.0 and 3e0 fail
  // although their value is whole. A repeated key is an error only when the record knows it;
  // unknown keys are skipped, even twice. The array form must hold a value for every one of the 22
  // fields.
  const ReadCase cases[] = {
      {"the full record", kFullTrack, true},
      {"size missing", track_with(""), false},
      {"size null", track_with(R"(,"size":null)"), false},
      {"size -1", track_with(R"(,"size":-1)"), false},
      {"size as text", track_with(R"(,"size":"7")"), false},
      {"size 2^64", track_with(R"(,"size":18446744073709551616)"), false},
      {"size 2^64-1", track_with(R"(,"size":18446744073709551615)"), true},
      {"trackNo 4294967295", track_with(R"(,"size":1,"trackNo":4294967295)"), true},
      {"trackNo 4294967296", track_with(R"(,"size":1,"trackNo":4294967296)"), false},
      {"trackNo 3.0", track_with(R"(,"size":1,"trackNo":3.0)"), false},
      {"trackNo 3e0", track_with(R"(,"size":1,"trackNo":3e0)"), false},
      {"title null", track_with(R"(,"size":1,"title":null)"), true},
      {"title a number", track_with(R"(,"size":1,"title":5)"), false},
      {"fileId null", R"({"fileId":null,"pickCode":"","name":"n","state":"s","size":1})", false},
      {"name missing", R"({"fileId":"f","pickCode":"","state":"s","size":1})", false},
      {"an extra key", track_with(R"(,"size":1,"rating":[1,{"x":2}])"), true},
      {"a duplicate key", track_with(R"(,"size":1,"size":2)"), false},
      {"a duplicate optional key", track_with(R"(,"size":1,"title":"a","title":"b")"), false},
      {"an unknown key twice", track_with(R"(,"size":1,"x":1,"x":2)"), true},
      {"the array form", R"(["f","","n",null,null,null,null,null,null,null,null,"tagged",1,)"
                         R"(null,null,null,"local",null,null,null,null,null])", true},
      {"the array form short", R"(["f","","n"])", false},
      {"a number", "5", false},
  };
  for (const ReadCase& c : cases) {
    // Each case gets a fresh list and message, so nothing from an earlier case can show up in a
    // later failure.
    std::vector<TrackRow> tracks;
    std::string error;
    EXPECT_EQ(parse_tracks_text("[" + c.text + "]", tracks, &error), c.accepted)
        << c.what << ": " << error;
  }
}

TEST(MusicRecords, FaultsNameTheRecordAndTheKey) {
  std::vector<TrackRow> tracks;
  std::string error;
  EXPECT_FALSE(parse_tracks_text("[" + track_with(R"(,"size":1,"size":2)") + "]", tracks, &error));
  EXPECT_NE(error.find("duplicate field `size`"), std::string::npos) << error;
  EXPECT_FALSE(parse_tracks_text("[" + track_with("") + "]", tracks, &error));
  EXPECT_NE(error.find("missing field `size`"), std::string::npos) << error;
  // The inner array is a track in array form with one value, and the message says how many were
  // expected.
  EXPECT_FALSE(parse_tracks_text(R"([["f"]])", tracks, &error));
  EXPECT_NE(error.find("struct TrackRow with 22 elements"), std::string::npos) << error;
}

TEST(MusicRecords, MissingSourceTypeIsCloudAndWrittenBack) {
  std::vector<TrackRow> tracks;
  ASSERT_TRUE(parse_tracks_text("[" + track_with(R"(,"size":1,"rating":4)") + "]", tracks));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].source_type, "cloudqel");
  // Unknown keys aren't kept, so loading and saving drops "rating", while the source type filled
  // in by the reader becomes explicit. The search text has a blank after the colon because the
  // store form is indented.
  const std::string written = tracks_store_text(tracks);
  EXPECT_NE(written.find(R"("sourceType": "cloudqel")"), std::string::npos);
  EXPECT_EQ(written.find("rating"), std::string::npos);
}

TEST(MusicRecords, CompactTrackNamesAll22KeysInOrder) {
  TrackRow track;
  track.file_id = "f";
  track.name = "n";
  track.state = "unmatched";
  // Optional fields that were never set are written as null and not left out, whereas an unset
  // pick code is an empty text and an unset size is 0.
  EXPECT_EQ(compact_json(track, &write_track),
            R"({"fileId":"f","pickCode":"","name":"n","title":null,"artist":null,"album":null,)"
            R"("cover":null,"albumCover":null,"durationMs":null,"format":null,"trackNo":null,)"
            R"("state":"unmatched","size":0,"artistDisplay":null,"parentId":null,"path":null,)"
            R"("sourceType":"cloudqel","sourceId":null,"updatedAt":null,"artistImage":null,)"
            R"("lyric":null,"lyricSource":null})");
}

TEST(MusicRecords, IndentedFormOfTheStores) {
  EXPECT_EQ(tracks_store_text({}), "[]");
  FeaturedState featured;
  featured.album_ids = {7, -2};
  JsonWriter out(JsonWriter::Form::indented);
  write_featured(out, featured);
  // Each level is indented by two blanks, and an empty list stays on one line as [].
  EXPECT_EQ(out.text(),
            "{\n  \"albumIds\": [\n    7,\n    -2\n  ],\n  \"trackIds\": [],\n"
            "  \"albumOrderIds\": [],\n  \"artistOrderIds\": []\n}");
}

TEST(MusicRecords, TextsAreEscapedAsJsonNeeds) {
  TrackRow track;
  track.file_id = "a\"b\\c\n\x01\x1f/é";
  JsonWriter out;
  out.string(track.file_id);
  EXPECT_EQ(out.text(), "\"a\\\"b\\\\c\\n\\u0001\\u001f/é\"");
  // An ill-formed sequence is written as U+FFFD.
  JsonWriter bad;
  // The byte 0xFF can't occur in UTF-8; it alone is replaced, by the three bytes EF BF BD, and the
  // letters around it stay.
  bad.string("x\xffy");
  EXPECT_EQ(bad.text(), "\"x\xEF\xBF\xBDy\"");
}

bool read_one_folder(const std::string& text, MusicFolder& folder) {
  return read_document(text, folder, &read_folder);
}

TEST(MusicRecords, FolderAndFeaturedReaders) {
  MusicFolder folder;
  ASSERT_TRUE(read_one_folder(R"({"cid":"c","label":"L"})", folder));
  EXPECT_EQ(folder.source_type, "cloudqel");
  EXPECT_FALSE(folder.added_at);
  // The label is required, whereas a missing source type or time is fine. A time that is present
  // must not be negative.
  EXPECT_FALSE(read_one_folder(R"({"cid":"c"})", folder));
  EXPECT_FALSE(read_one_folder(R"({"cid":"c","label":"L","addedAt":-1})", folder));

  FeaturedState featured;
  // Each list may be missing and then reads as empty, but null is not taken for an empty list, as
  // a case below shows.
  ASSERT_TRUE(read_document("{}", featured, &read_featured));
  EXPECT_EQ(featured, FeaturedState{});
  EXPECT_FALSE(read_document(R"({"albumIds":["1"]})", featured, &read_featured));
  EXPECT_FALSE(read_document(R"({"albumIds":null})", featured, &read_featured));
  // Album ids cover the whole signed 64-bit range: -2^63 is read exactly, and 2^63 is one too
  // large.
  ASSERT_TRUE(read_document(R"({"albumIds":[-9223372036854775808],"trackIds":["a"]})", featured,
                            &read_featured));
  EXPECT_EQ(featured.album_ids, std::vector<std::int64_t>{INT64_MIN});
  EXPECT_FALSE(read_document(R"({"albumIds":[9223372036854775808]})", featured, &read_featured));
}

TEST(MusicRecords, ScanRootReader) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The kind decides which fields count, wherever it stands among the keys. A local root therefore
  // ignores a parent_id of 5 and a cloud root ignores a root of 5, but a cloud root with parent_id
  // 7 fails because there the field is used and must be text. A local root needs "current" as
  // well, the kind is case-sensitive, and repeating the kind or the label is an error. In the
  // array form the kind comes first.
  const Case cases[] = {
      {R"({"label":"L","kind":"cloud"})", true},
      {R"({"kind":"local","root":"/m","current":"/m","label":"L","source_id":"s"})", true},
      {R"({"root":"/m","current":"/m","label":"L","source_id":"s","kind":"local","parent_id":5})",
       true},
      {R"({"kind":"local","root":"/m","label":"L","source_id":"s"})", false},
      {R"({"label":"L"})", false},
      {R"({"kind":"Cloud","label":"L"})", false},
      {R"({"kind":"cloud","kind":"cloud","label":"L"})", false},
      {R"({"kind":"cloud","label":"L","label":"M"})", false},
      {R"({"kind":"cloud","label":"L","root":5})", true},
      {R"({"kind":"cloud","label":"L","parent_id":7})", false},
      {R"(["cloud",null,"L",null])", true},
  };
  for (const Case& c : cases) {
    MusicScanRoot root;
    std::string error;
    EXPECT_EQ(read_document(std::string(c.text), root, &read_scan_root, &error), c.accepted)
        << c.text << ": " << error;
  }
  MusicScanRoot root;
  std::string error;
  ASSERT_TRUE(read_document(std::string(R"({"label":"L","kind":"cloud"})"), root, &read_scan_root));
  // std::get throws if the variant holds the local alternative, so this line checks the chosen
  // kind too. Absent optional fields come out as nullopt.
  EXPECT_EQ(std::get<CloudScanRoot>(root), (CloudScanRoot{std::nullopt, "L", std::nullopt}));
  EXPECT_FALSE(read_document(std::string(R"({"kind":"x","label":"L"})"), root, &read_scan_root,
                             &error));
  EXPECT_NE(error.find("expected `cloud` or `local`"), std::string::npos) << error;
}

TEST(MusicRecords, LyricSongArgument) {
  // The same song is used for every call, so the order matters: the final text is that of the
  // array form, which the failed decoding of 5 leaves in place.
  MusicLyricSong song;
  // The result is the decoding error, when there is one.
  EXPECT_TRUE(decode_json_value(support::Json::parse(R"({"title":"t","artist":"a","lyric":"l"})"),
                                song));
  EXPECT_FALSE(decode_json_value(
      support::Json::parse(R"({"title":"t","artist":"a","lyric":"l","source":"s"})"), song));
  EXPECT_FALSE(song.duration_ms);
  // The array gives the fields by position, with the duration last; the object before it had none,
  // so the 9 can only come from here.
  EXPECT_FALSE(decode_json_value(support::Json::parse(R"(["t","a","l","s",9])"), song));
  EXPECT_EQ(song.duration_ms, 9u);
  auto error = decode_json_value(support::Json::parse("5"), song);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("struct MusicLyricSong"), std::string::npos);
  EXPECT_EQ(compact_json(song, &write_lyric_song),
            R"({"title":"t","artist":"a","lyric":"l","source":"s","durationMs":9})");
}

}  // namespace
}  // namespace zoz::music
