// The providers' rows through the real table and dispatcher, as a page
// calls them, with the services' addresses taken from the environment.
#include <cstdlib>

#include "cache/image_codec.h"
#include "common/command_fixture.h"
#include "music/albums_artists.h"
#include "music/music_stores.h"
#include "provider_fixture.h"

namespace zoz::music_providers {
namespace {

using doubles::music_services::Answer;
using testing::CommandFixture;
using testing::DoubleJson;
using D = testing::MusicServicesDouble;

// The double's addresses in the environment and a virtual process clock
// (the process's throttle then costs no time) while a test runs.
class ProviderCommandTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the fixture `f` exists before the
  // variables are set. The double starts before its environment is read, and the final 1 makes
  // setenv replace a value the shell already had.
  ProviderCommandTest() {
    services_double.start();
    for (const auto& [name, value] : services_double.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    support::set_process_clock(&clock);
  }
  // This undoes the constructor in reverse. The body runs before the members are destroyed, so the
  // process lets go of `clock` while it still exists. Unsetting goes by name, which also covers a
  // test that has put other values under the same names.
  ~ProviderCommandTest() override {
    support::set_process_clock(nullptr);
    for (const auto& [name, value] : services_double.environment()) ::unsetenv(name.c_str());
    services_double.stop();
  }

  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
  // test is marked failed but carries on with its next line.
  void write_tracks(const std::vector<music::TrackRow>& tracks) { ASSERT_TRUE(music::save_music_tracks(tracks)); }

  D services_double;
  support::VirtualClock clock{true};
  CommandFixture f;
};

TEST_F(ProviderCommandTest, ArgumentsAreCheckedBeforeAnyServiceIsAsked) {
  // `key` is the argument the refusal must name, which need not be one the payload contains.
  struct Case {
    const char* command;
    const char* payload;
    const char* key;
  };
  // The rows mix wrong types, absent keys and values out of range. 9223372036854775808 is 2^63,
  // one more than a signed 64-bit id can hold. `{"name":"a"}` has a good name, so the complaint
  // has to move on to the absent `artist`, and a null `name` is refused just as a number is.
  const Case cases[] = {
      {"music_cover_candidates", R"({"albumId":"1"})", "albumId"},
      {"music_cover_candidates", R"({"albumId":1.5})", "albumId"},
      {"music_auto_album_cover", R"({})", "albumId"},
      {"music_artist_image_candidates", R"({"artistId":true})", "artistId"},
      {"music_auto_artist_image", R"({"artistId":9223372036854775808})", "artistId"},
      {"music_artist_image_candidates_by_name", R"({"name":5})", "name"},
      {"music_track_cover_candidates_by_name", R"({"name":"a"})", "artist"},
      {"music_cover_candidates_by_name", R"({"name":null,"artist":"b"})", "name"},
      {"music_lyric_candidates", R"({"title":"a","artist":"b","durationMs":-1})", "durationMs"},
      {"music_lyric_candidates", R"({"title":"a","artist":"b","durationMs":1.5})", "durationMs"},
      {"music_fetch_lyric", R"({"fileId":"f","title":"a","artist":"b","force":"yes"})", "force"},
      {"music_auto_track_cover", R"({"force":true})", "fileId"},
      {"music_cover_accent", R"({"url":["x"]})", "url"},
  };
  for (const Case& c : cases) {
    auto answer = f.call(c.command, c.payload);
    // A bad argument gives `rejected`, a different outcome from the coded errors that later tests
    // read through `f.error`.
    ASSERT_EQ(answer.kind, testing::Answer::Kind::rejected) << c.command << " " << c.payload;
    // `rfind(prefix, 0)` can match only at position 0, so this is a starts-with check. The detail
    // after the command's name is left open.
    EXPECT_EQ(answer.json().get<std::string>().rfind(
                  std::string("invalid args `") + c.key + "` for command `" + c.command + "`", 0),
              0u)
        << answer.text;
  }
  EXPECT_TRUE(services_double.requests().empty());
}

TEST_F(ProviderCommandTest, LyricCandidatesAndTheFetchAnswerTheSongRecord) {
  services_double.set_answer(D::kLrclibGet, Answer::json({{"trackName", "Song"}, {"artistName", "Singer"},
                                                          {"syncedLyrics", "[00:01.00]la"}}));
  // The artist passed in means "unknown artist", and the title carries spaces, a singer and a file
  // extension. The request checked below must ask for "Singer", so the name has to come out of the
  // title. Neither the call nor the reply gives a length, hence the null `durationMs`.
  auto candidates = f.call("music_lyric_candidates", R"({"title":" Singer - Song.mp3 ","artist":"未知艺人"})");
  ASSERT_EQ(candidates.kind, testing::Answer::Kind::resolved) << candidates.text;
  EXPECT_EQ(candidates.text,
            R"([{"title":"Song","artist":"Singer","lyric":"[00:01.00]la","source":"LRCLIB","durationMs":null}])");
  EXPECT_EQ(services_double.requests_to(D::kLrclibGet)[0].param("artist_name"), "Singer");

  auto row = testing::track("t1", "Song", "Singer", "Album");
  // The reply set below has no title, artist or length, so the 1000 in the fetched answer can come
  // only from this row, as do "Song" and "Singer".
  row.duration_ms = 1000;
  write_tracks({row});
  services_double.reset();
  services_double.set_answer(D::kLrclibGet, Answer::json({{"syncedLyrics", "[00:01.00]la"}}));
  auto fetched = f.call("music_fetch_lyric", R"({"fileId":"t1","title":"","artist":"","durationMs":null})");
  ASSERT_EQ(fetched.kind, testing::Answer::Kind::resolved) << fetched.text;
  EXPECT_EQ(fetched.text,
            R"({"title":"Song","artist":"Singer","lyric":"[00:01.00]la","source":"LRCLIB","durationMs":1000})");
  // The count is taken after the first fetch. The next call passes a different title and artist,
  // yet must return the lyric kept for t1 without adding a request.
  std::size_t asked = services_double.requests().size();
  EXPECT_EQ(f.ok("music_fetch_lyric", R"({"fileId":"t1","title":"x","artist":"y"})")["lyric"], "[00:01.00]la");
  EXPECT_EQ(services_double.requests().size(), asked);
  services_double.reset();
  EXPECT_EQ(f.call("music_fetch_lyric", R"({"fileId":"t1","title":"","artist":"","force":true})").text,
            fetched.text);  // nothing found: the stored one
  // With `force` the services really are asked again, so the stored lyric returned above is a
  // fallback after a failed search and not a shortcut.
  EXPECT_FALSE(services_double.requests().empty());
  EXPECT_EQ(f.call("music_fetch_lyric", R"({"fileId":"","title":"","artist":""})").text, "null");
}

// "I Want to Live.mp3", named by its title alone: LRCLIB's search by the
// title answers twenty records of that title by several singers, in an
// order of its own; the track's own (233.0 s, its length to the second)
// stand 10th, 12th and 16th, another singer's song of 232 s first.
TEST_F(ProviderCommandTest, ATitleOnlyTrackGetsItsOwnLyricFromAnywhereInTheSearch) {
  namespace replies = doubles::music_services::replies;
  const char* own = "[00:17.12]Our own words\n[00:21.40]Second line of ours";
  DoubleJson found = DoubleJson::array();
  const auto add = [&](const char* title, const char* artist, const char* album,
                       const DoubleJson& seconds, const DoubleJson& synced,
                       const DoubleJson& plain = nullptr) {
    // The id is computed from the size before the push, so the records get 7000, 7001 and so on in
    // list order.
    found.push_back(replies::lrclib_record(static_cast<std::int64_t>(found.size()) + 7000, title,
                                           artist, album, seconds, synced, plain));
  };
  // At 232.0 s this is 1.04 s from the track's 233.04 s, so taking the first record that is merely
  // close would return the wrong singer's words.
  add("I Want to Live", "Harbor Lights", "Tide", 232.0, "[00:12.00]Another singer's words");
  add("I Want to Live", "The Quiet Rooms", "\"\"", 1.0, nullptr, "Short words");
  add("I Want To Live (Live)", "Harbor Lights", "Tide Live", 241.5, "[00:10.00]Live words");
  add("I Want to Live", "Mira Sol", "Sol", 226.0, "[00:09.00]Mira's words");
  add("I Want to Live", "Mira Sol", "Sol (Deluxe)", 226.0, "[00:09.00]Mira's words");
  add("I Want to Live", "Ostrander", ".", 180.0, "[00:05.00]Short song");
  add("I Want to Live - Remix", "DJ Kessel", "Remixes", 236.0, "[00:01.00]Remix words");
  add("I Want to Live", "June Avenue", "None", 244.0, "[00:03.00]June's words");
  add("I Want to Live", "Harbor Lights", "null", 232.0, "[00:12.00]Another singer's words");
  add("I Want to Live", "Vela Stone", "N/A", 233.0, own);
  add("I Want to Live", "June Avenue", "a", nullptr, "[00:03.00]June's words");
  add("I Want to Live", "Vela Stone", "Far Songs", 233.0, own);
  add("I Want to Live", "Coda North", "North", 229.0, "[00:02.00]Coda's words");
  add("I Want to Live", "Coda North", "North (Live)", 239.0, "[00:02.00]Coda's words");
  add("I want to live", "Mira Sol", "Sol", 226.0, "[00:09.00]Mira's words");
  // This one has the right singer and length but plain text only. The test expects the timed text,
  // so a synced lyric has to win over it.
  add("I Want to Live", "Vela Stone", "Far Songs (Original Soundtrack)", 233.0, nullptr,
      "Our own words\nSecond line of ours");
  // This record and the next share the singer but have neither kind of lyric and are of other
  // lengths, so choosing by singer alone could end with nothing.
  add("I Want to Live - Instrumental Version", "Vela Stone", "Far Songs", 282.0, nullptr);
  add("I Want to Live  (Classical Version)", "Vela Stone", "Far Songs", 239.84, nullptr);
  add("I Want to Live", "Northbound", "North", 235.0, "[00:04.00]Northbound's words");
  add("I Want to Live", "Lumen", "Light", 231.0, "[00:06.00]Lumen's words");
  ASSERT_EQ(found.size(), 20u);
  services_double.set_answer(D::kLrclibSearch, Answer::json(found));

  auto row = testing::track("t1", "I Want to Live", std::nullopt, std::nullopt);
  row.name = "I Want to Live.mp3";
  // 233040 ms is 233.04 s: 0.04 s from the wanted records at 233.0, against 1.96 s for the one at
  // 235.0 and 2.04 s for the one at 231.0.
  row.duration_ms = 233040;
  write_tracks({row});
  auto fetched = f.ok("music_fetch_lyric", R"({"fileId":"t1","title":"I Want to Live","artist":""})");
  EXPECT_EQ(fetched["lyric"], own);
  EXPECT_EQ(fetched["artist"], "Vela Stone");
  EXPECT_EQ(fetched["source"], "LRCLIB");
  // Reading the table again shows that the fetch also saved the lyric to the track's row, besides
  // returning it.
  auto stored = music::load_music_tracks();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(0).lyric, own);
  // The search by the title alone, and no other service asked.
  auto searched = services_double.requests_to(D::kLrclibSearch);
  ASSERT_EQ(searched.size(), 1u);
  EXPECT_EQ(searched[0].param("q"), "I Want to Live");
  // The total has to be checked before the candidates call below, which may send requests of its
  // own. One in total also means LRCLIB's exact lookup was not tried for a track without an
  // artist.
  EXPECT_EQ(services_double.requests().size(), 1u);

  // The list offers the track's own first as well, the others after it.
  auto candidates = f.ok("music_lyric_candidates",
                         R"({"title":"I Want to Live","artist":"","durationMs":233040})");
  ASSERT_TRUE(candidates.is_array());
  // This guards the `[0]` reads that follow. The call passes no `fileId`, so the length that ranks
  // the records comes from the payload.
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0]["lyric"], own);
  EXPECT_EQ(candidates[0]["artist"], "Vela Stone");
}

TEST_F(ProviderCommandTest, CoverRowsAnswerCandidateListsAndAddresses) {
  write_tracks({testing::track("t1", "Song", "Singer", "Blue")});
  DoubleJson deezer = DoubleJson::array({{{"title", "Blue"}, {"cover_xl", "https://d/blue.jpg"},
                                          {"artist", {{"name", "Singer"}}}}});
  services_double.set_answer(D::kDeezerAlbums, Answer::json({{"data", deezer}}));
  // The padded " Blue " still matches the album "Blue". The reply has only `cover_xl`, so the same
  // address serves as both `url` and `thumb`.
  auto listed = f.call("music_cover_candidates_by_name", R"({"name":" Blue ","artist":"Singer"})");
  ASSERT_EQ(listed.kind, testing::Answer::Kind::resolved) << listed.text;
  EXPECT_EQ(listed.text, R"([{"title":"Blue","artist":"Singer","source":"Deezer","url":"https://d/blue.jpg",)"
                         R"("thumb":"https://d/blue.jpg","matched":true,"consensus":false}])");
  // An album's id is derived from its title, the byte 0x1F and its artist, in that order. The hex
  // escape ends before "S" only because S is not a hex digit; an artist starting with A to F would
  // need the literal split in two.
  const std::int64_t album = music::music_short_id("Blue\x1FSinger");
  EXPECT_EQ(f.ok("music_cover_candidates", "{\"albumId\":" + std::to_string(album) + "}").size(), 1u);
  EXPECT_EQ(f.ok("music_auto_album_cover", "{\"albumId\":" + std::to_string(album) + "}"), "https://d/blue.jpg");
  EXPECT_EQ(f.ok("music_auto_track_cover", R"({"fileId":"t1"})"), nullptr);
  // No album has the id -1. The error is compared as written text, so the order of its keys counts
  // too.
  auto missing = f.error("music_cover_candidates", R"({"albumId":-1})");
  EXPECT_EQ(support::write_json(missing),
            R"({"code":"music_album_missing","message":"找不到需要查找封面的专辑","retryable":false})");
  // A blank name is a valid string, so it resolves to an empty list where a number in the same
  // place is rejected.
  EXPECT_EQ(f.ok("music_artist_image_candidates_by_name", R"({"name":"  "})"), DoubleJson::array());
  EXPECT_EQ(f.ok("music_track_cover_candidates_by_name", R"({"name":"Song","artist":"Singer"})"),
            DoubleJson::array());
  auto artists = f.ok("music_list_artists");
  ASSERT_EQ(artists.size(), 1u);
  // The id goes in as a bare number, since an id in quotes would be refused as an invalid
  // argument.
  const std::string artist = "{\"artistId\":" + std::to_string(artists[0]["id"].get<std::int64_t>()) + "}";
  EXPECT_EQ(f.ok("music_artist_image_candidates", artist), DoubleJson::array());
  EXPECT_EQ(f.ok("music_auto_artist_image", artist), nullptr);
}

TEST_F(ProviderCommandTest, TheBatchRowUsesTheMusicCancelFlag) {
  EXPECT_EQ(f.call("music_enrich_covers").text,
            R"({"albumsTotal":0,"albumsCovered":0,"artistsTotal":0,"artistsCovered":0,"cancelled":false})");
  // Two albums share one artist, which gives the totals of 2 and 1 expected below.
  write_tracks({testing::track("a", "One", "Artist", "A"), testing::track("b", "Two", "Artist", "B")});
  auto cancel = f.state().music_jobs.cancel;
  // The flag is raised while a cover request is being answered. The album in progress still gets
  // its cover, then the run stops: 1 of 2 albums, 0 of 1 artists, `cancelled` true.
  services_double.route("GET", D::kItunesSearch, [cancel](const testing::RecordedRequest&) {
    cancel->store(true);
    return Answer::json({{"results", {{{"artworkUrl100", "https://i/100x100bb.jpg"}}}}});
  });
  EXPECT_EQ(f.call("music_enrich_covers").text,
            R"({"albumsTotal":2,"albumsCovered":1,"artistsTotal":1,"artistsCovered":0,"cancelled":true})");
  // The run leaves the flag lowered, so a cancelled batch does not cancel the next one.
  EXPECT_FALSE(cancel->load());
  // The service's address names a 100x100 picture; the stored one has that part rewritten to
  // 1000x1000.
  EXPECT_EQ(f.ok("music_list_tracks")[0]["albumCover"], "https://i/1000x1000bb.jpg");
}

TEST_F(ProviderCommandTest, TheAccentRowAnswersAColourOrNull) {
  cache::RgbaImage red{8, 8, {}};
  // Each of the 8 x 8 = 64 pixels appends four bytes, red, green, blue and alpha, for 256 in all.
  for (int i = 0; i < 64; ++i) red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
  std::string url = services_double.host_image("red.png", cache::encode_png(red).value());
  EXPECT_EQ(f.call("music_cover_accent", "{\"url\":\"" + url + "\"}").text, R"({"r":255,"g":0,"b":0})");
  // The download itself works here, but the body is no image, and the answer is null and not an
  // error.
  std::string page = services_double.host_image("page.png", "<html>oops</html>", "text/html");
  EXPECT_EQ(f.call("music_cover_accent", "{\"url\":\"" + page + "\"}").text, "null");
  EXPECT_EQ(f.call("music_cover_accent", R"({"url":"ftp://x/y.png"})").text, "null");
}

TEST_F(ProviderCommandTest, WithTheNetworkDownListsAreEmptyAndMissingItemsStillFail) {
  // These values replace the ones set by the constructor, so calls go to a local port where
  // nothing is expected to listen, although the double is still running.
  for (const auto& [name, value] : services_double.environment()) ::setenv(name.c_str(), "http://127.0.0.1:1", 1);
  write_tracks({testing::track("t1", "Song", "Singer", "Blue")});
  EXPECT_EQ(f.ok("music_lyric_candidates", R"({"title":"Song","artist":"Singer"})"), DoubleJson::array());
  EXPECT_EQ(f.ok("music_cover_candidates_by_name", R"({"name":"Blue","artist":"X"})"), DoubleJson::array());
  EXPECT_EQ(f.ok("music_artist_image_candidates_by_name", R"({"name":"X"})"), DoubleJson::array());
  // A null `force` is accepted as if it were left out, unlike the string "yes", which is rejected.
  EXPECT_EQ(f.ok("music_auto_track_cover", R"({"fileId":"t1","force":null})"), nullptr);
  EXPECT_EQ(f.ok("music_fetch_lyric", R"({"fileId":"t1","title":"","artist":""})"), nullptr);
  // Unknown ids still give their own errors with no service reachable, so a missing item is not
  // mistaken for a search that found nothing.
  EXPECT_EQ(f.error("music_artist_image_candidates", R"({"artistId":1})")["code"], "music_artist_missing");
  EXPECT_EQ(f.error("music_auto_track_cover", R"({"fileId":"none"})")["message"], "找不到需要补全封面的歌曲");
}

}  // namespace
}  // namespace zoz::music_providers
