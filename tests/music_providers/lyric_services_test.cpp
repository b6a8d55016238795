// Each lyric service against the double: the exact paths, query order and
// headers it sends, which songs it asks further about, and what it makes of
// the replies, good and bad.
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"
#include "provider_fixture.h"
#include "support/base64.h"

namespace zoz::music_providers {
namespace {

using doubles::music_services::Answer;
using testing::callback;
using testing::DoubleJson;
using testing::Pairs;
using testing::ProviderTest;
using testing::qq_song;
using D = testing::MusicServicesDouble;

using LyricTest = ProviderTest;

// Drives each lyric service through the same path: script the double's routes, call the service,
// compare the songs, then compare the logged requests. LRCLIB answers with the lyric itself, by an
// exact look-up or a search. The others search first, drop songs whose title, artist or length
// does not fit, and need one or two more requests for each song they follow up. The routes must be
// scripted before the call, and the log runs on until reset(), so the counts cover the whole test
// so far.
const char* kBrowser = kBrowserUserAgent;

// Gives one value for each request, in the order sent, so comparing the list checks which songs
// were asked about and in what order.
std::vector<std::string> params_of(const std::vector<testing::RecordedRequest>& requests,
                                   const std::string& name) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request.param(name));
  return out;
}

// Duration and lyrics are JSON values rather than numbers and strings, so that a test can pass
// null or text of the wrong kind.
DoubleJson lrclib_record(const std::string& track, const std::string& artist, DoubleJson duration,
                         DoubleJson synced, DoubleJson plain = nullptr) {
  return {{"id", 1},
          {"trackName", track},
          {"artistName", artist},
          {"duration", duration},
          {"syncedLyrics", synced},
          {"plainLyrics", plain}};
}

TEST_F(LyricTest, LrclibExactLookupAnswersOneRecordWithoutSearching) {
  // The synced lyric is null, which makes the service fall back to the plain one. Line ends and
  // the empty line in it are tidied on the way.
  services_double.set_answer(D::kLrclibGet,
                             Answer::json(lrclib_record(" Song ", "Singer", 201.5, nullptr,
                                                        "line one\r\n\r\nline two")));
  auto songs = lrclib_lookup(services, 200000, "Song", "Singer");
  ASSERT_EQ(songs.size(), 1u);
  // The record's own length wins over the query's 200000: 201.5 seconds become 201500 ms. The
  // spaces around the title are gone.
  EXPECT_EQ(songs[0], (MusicLyricSong{"Song", "Singer", "line one\nline two", "LRCLIB", 201500}));
  auto get = services_double.requests_to(D::kLrclibGet);
  ASSERT_EQ(get.size(), 1u);
  // No album is known in this call, so no album_name is sent at all, rather than an empty one. The
  // 200000 ms go out as 200 seconds.
  EXPECT_EQ(get[0].params,
            (Pairs{{"artist_name", "Singer"}, {"track_name", "Song"}, {"duration", "200"}}));
  EXPECT_EQ(get[0].header("accept"), "application/json");
  EXPECT_EQ(get[0].header("referer"), services.lrclib + "/");
  EXPECT_EQ(get[0].header("user-agent"), kMusicUserAgent);
  // An exact record with a usable lyric ends the look-up; the search is only for when there is
  // none.
  EXPECT_EQ(services_double.count(D::kLrclibSearch), 0u);
}

TEST_F(LyricTest, LrclibSearchesAfterA404AndConsidersEveryRecord) {
  services_double.set_answer(D::kLrclibGet, Answer::json({{"message", "Failed to find"}}, 404));
  DoubleJson list = DoubleJson::array();
  // 230 seconds are 30 off the wanted 200, so this record is dropped. The next one, 20.4 seconds
  // off, is kept.
  list.push_back(lrclib_record("Too Long", "A", 230.0, "[00:01.00]a"));
  list.push_back(lrclib_record("Kept", "A", 220.4, "[00:01.00]b"));
  // No text of either kind, so the fitting length does not help and the record is dropped.
  list.push_back(lrclib_record("Nothing", "A", 200, nullptr, nullptr));
  // A synced lyric of bare time tags counts as empty, so the plain text is used. The length
  // "nonsense" cannot be read and is treated as unknown, like the -3 of the next record.
  list.push_back(lrclib_record("Tags only", "A", "nonsense", "[00:01.00]\n[00:02.00]", "plain"));
  list.push_back({{"syncedLyrics", "[00:01.00]c"}, {"duration", -3}});
  list.push_back(lrclib_record("Sixth", "A", 200, "[00:01.00]d"));
  list.push_back(lrclib_record("Seventh", "A", 200, "[00:01.00]e"));
  list.push_back(lrclib_record("Eighth", "A", 200, "[00:01.00]f"));
  services_double.set_answer(D::kLrclibSearch, Answer::json(list));
  auto songs = lrclib_lookup(services, 200000, " Song ", "");
  // Every record, the closest length first (the three of 200 s beyond the
  // fifth record), those without a usable length last.
  ASSERT_EQ(songs.size(), 6u);
  // The three exact lengths are equally close and stay in the order of the reply.
  EXPECT_EQ(songs[0], (MusicLyricSong{"Sixth", "A", "[00:01.00]d", "LRCLIB", 200000}));
  EXPECT_EQ(songs[1], (MusicLyricSong{"Seventh", "A", "[00:01.00]e", "LRCLIB", 200000}));
  EXPECT_EQ(songs[2], (MusicLyricSong{"Eighth", "A", "[00:01.00]f", "LRCLIB", 200000}));
  EXPECT_EQ(songs[3], (MusicLyricSong{"Kept", "A", "[00:01.00]b", "LRCLIB", 220400}));
  // The 200000 here is filled in from the query. Sorting has to go by what the record itself said:
  // with the filled-in value this one would be 0 off and come first.
  EXPECT_EQ(songs[4], (MusicLyricSong{"Tags only", "A", "plain", "LRCLIB", 200000}));
  // No trackName: the query's title as given; no usable length: the query's.
  EXPECT_EQ(songs[5], (MusicLyricSong{" Song ", "", "[00:01.00]c", "LRCLIB", 200000}));
  // A blank artist: the exact look-up cannot take it, so none is made.
  EXPECT_EQ(services_double.count(D::kLrclibGet), 0u);
  auto search = services_double.requests_to(D::kLrclibSearch);
  ASSERT_EQ(search.size(), 1u);
  // The search text is trimmed, although the title that stands in for a missing trackName is not.
  EXPECT_EQ(search[0].params, (Pairs{{"q", "Song"}}));
  EXPECT_EQ(search[0].header("referer"), services.lrclib + "/");
}

TEST_F(LyricTest, LrclibErrorStatusesGiveNothing) {
  // A failed look-up is followed by a search whatever the error was, a 500 here as well as a 404.
  services_double.set_answer(D::kLrclibGet, Answer::html_error(500));
  // The body is a list with a usable record. Nothing may come of it, because the status is checked
  // before the body is read.
  Answer refused = Answer::json(DoubleJson::array({lrclib_record("S", "A", 1, "x")}), 503);
  services_double.set_answer(D::kLrclibSearch, refused);
  EXPECT_TRUE(lrclib_lookup(services, std::nullopt, "S", "A").empty());
  EXPECT_EQ(services_double.count(D::kLrclibSearch), 1u);
}

namespace replies = doubles::music_services::replies;

TEST_F(LyricTest, LrclibLooksUpWithTheLengthAndAlbumAndSearchesAfterItsNotFound) {
  services_double.set_answer(D::kLrclibGet, Answer::json(replies::lrclib_not_found(), 404));
  DoubleJson found = DoubleJson::array();
  found.push_back(replies::lrclib_record(11, "Live On", "Some Singer", "Album", 233.0, "[00:17.12] Near"));
  services_double.set_answer(D::kLrclibSearch, Answer::json(found));
  // The album of the record found, "Album", is not the one asked for, and it is kept all the same:
  // the album only narrows the exact look-up.
  auto songs = lrclib_album_lookup(services, 233400, "Live On", "Some Singer", "Album (Deluxe)");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0], (MusicLyricSong{"Live On", "Some Singer", "[00:17.12] Near", "LRCLIB", 233000}));
  auto get = services_double.requests_to(D::kLrclibGet);
  ASSERT_EQ(get.size(), 1u);
  // The length in whole seconds, as the service matches records by it.
  EXPECT_EQ(get[0].params, (Pairs{{"artist_name", "Some Singer"},
                                  {"track_name", "Live On"},
                                  {"album_name", "Album (Deluxe)"},
                                  {"duration", "233"}}));
  // The artist goes before the title here, unlike the title-first search text of the other
  // services in these tests. The album and length are not part of it.
  EXPECT_EQ(services_double.requests_to(D::kLrclibSearch)[0].param("q"), "Some Singer Live On");

  // Nothing known but the names: neither is sent.
  services_double.reset();
  // Only the request matters in this call, so the songs are not looked at.
  lrclib_album_lookup(services, std::nullopt, "Live On", "Some Singer", "");
  EXPECT_EQ(services_double.requests_to(D::kLrclibGet)[0].param_names(),
            (std::vector<std::string>{"artist_name", "track_name"}));
}

TEST_F(LyricTest, LrclibWithABlankArtistSearchesAtOnce) {
  // The exact look-up refuses a blank artist; the product never asks it so.
  services_double.set_answer(D::kLrclibGet,
                             Answer::json(replies::lrclib_bad_request("artist_name is required"), 400));
  DoubleJson found = DoubleJson::array();
  found.push_back(replies::lrclib_record(1, "Tune", "Band", "", 180, nullptr, "plain words"));
  services_double.set_answer(D::kLrclibSearch, Answer::json(found));
  // Empty, plain spaces and the ideographic space U+3000 must be treated alike, so each goes
  // through the same checks.
  for (const char* blank : {"", "  ", "\u3000"}) {
    // Starts the log anew, so that the counts and the first search below belong to this spelling
    // of the blank alone.
    services_double.reset();
    services_double.set_answer(D::kLrclibSearch, Answer::json(found));
    auto songs = lrclib_lookup(services, 180000, "Tune", blank);
    ASSERT_EQ(songs.size(), 1u) << blank;
    EXPECT_EQ(songs[0].lyric, "plain words");
    EXPECT_EQ(services_double.count(D::kLrclibGet), 0u) << blank;
    EXPECT_EQ(services_double.requests_to(D::kLrclibSearch)[0].param("q"), "Tune");
  }
}

TEST_F(LyricTest, LrclibSearchResultsGoClosestLengthFirst) {
  // The search by title alone: another singer's record 24 s off comes
  // first in the service's answer, the right one is 1 s off.
  DoubleJson found = DoubleJson::array();
  found.push_back(replies::lrclib_record(1, "Tune", "Someone Else", "Other", 224, "[00:01.00]other"));
  found.push_back(replies::lrclib_record(2, "Tune", "Band", "", nullptr, "[00:01.00]unknown length"));
  found.push_back(replies::lrclib_record(3, "Tune", "Band", "Album", 201, "[00:01.00]band"));
  found.push_back(replies::lrclib_record(4, "Tune", "Band", "Live", 212, "[00:01.00]live"));
  services_double.set_answer(D::kLrclibSearch, Answer::json(found));
  // Against 200 seconds the records are 24, unknown, 1 and 12 off, which gives the order 201, 212,
  // 224 and the one without a length last. The 24 is still near enough to be kept.
  auto songs = lrclib_lookup(services, 200000, "Tune", "");
  ASSERT_EQ(songs.size(), 4u);
  EXPECT_EQ(songs[0].lyric, "[00:01.00]band");
  EXPECT_EQ(songs[1].lyric, "[00:01.00]live");
  EXPECT_EQ(songs[2].lyric, "[00:01.00]other");
  EXPECT_EQ(songs[3].lyric, "[00:01.00]unknown length");
  // Without a length to compare, the service's order stands.
  auto unordered = lrclib_lookup(services, std::nullopt, "Tune", "");
  ASSERT_EQ(unordered.size(), 4u);
  EXPECT_EQ(unordered[0].lyric, "[00:01.00]other");
}

TEST_F(LyricTest, QqReadsTheNewerMemberNamesAndCharacterReferences) {
  // Against the wanted 270 seconds the first song is 1 off and the second 21, so both fit. The
  // third has the right singer and length but another title.
  std::vector<replies::QqSong> list = {
      {"0039MnYb0qxYhV", "Sunny Day", "", "Jay", 269, "000MkMni19ClKG", "Leaf"},
      {"004Fs2FP1EvZYc", "Sunny Day", "Sunny Day (Live)", "Jay", 249},
      {"001398Rf3gykz8", "Rainy Day", "", "Jay", 269},
  };
  services_double.set_answer(D::kQqSearch,
                             Answer::text(callback(replies::qq_song_search("Sunny Day Jay", list))));
  services_double.route("GET", D::kQqLyric, [](const testing::RecordedRequest& request) {
    if (request.param("songmid") == "0039MnYb0qxYhV") {
      // Here colons, dots, spaces and line breaks come as numbered references. They have to be
      // decoded before the text is split into lines, or the whole lyric would be one line without
      // time tags.
      return Answer::text(replies::qq_lyric_reply(
          "[ti&#58;Sunny Day]&#10;[ar&#58;Jay]&#10;[00&#58;29&#46;26]The little&#32;yellow flower&#13;&#10;"
          "[00&#58;32&#46;71]Tom &amp; Jerry&#x21;"));
    }
    // The second song answers in base64 instead, so one search has to cope with both forms.
    return Answer::text(replies::qq_lyric_reply(support::base64_encode("[00:01.00]live words")));
  });
  auto songs = qqmusic_lyric_search(services, 270000, "Sunny Day", "Jay");
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0], (MusicLyricSong{"Sunny Day", "Jay",
                                      "[ti:Sunny Day]\n[ar:Jay]\n[00:29.26]The little yellow flower\n"
                                      "[00:32.71]Tom & Jerry!",
                                      "QQ音乐", 269000}));
  // The version mark of the title is kept, for the ranking to see.
  EXPECT_EQ(songs[1], (MusicLyricSong{"Sunny Day (Live)", "Jay", "[00:01.00]live words", "QQ音乐", 249000}));
  // "Rainy Day" is missing: a song that does not fit is dropped before its lyric is asked for,
  // which saves the request.
  EXPECT_EQ(params_of(services_double.requests_to(D::kQqLyric), "songmid"),
            (std::vector<std::string>{"0039MnYb0qxYhV", "004Fs2FP1EvZYc"}));
}

TEST(QqLyricText, CharacterReferencesAreDecoded) {
  // Decimal and hexadecimal numbers and five names are decoded, so x4E2D and 25991 give two
  // Chinese characters. What cannot be decoded stays as written: unknown names, missing or bad
  // digits, 0, and 1114112, which is one past the last Unicode character, 1114111.
  const std::pair<const char*, const char*> cases[] = {
      {"a&#58;b", "a:b"},
      {"line&#10;next", "line\nnext"},
      {"&#x4E2D;&#25991;", "中文"},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&nbsp;kept &unknown; &#; &#xZZ; &#0; &#1114112; &", "&nbsp;kept &unknown; &#; &#xZZ; &#0; &#1114112; &"},
      {"no references", "no references"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(decode_html_references(text), decoded) << text;
}

// The ten songs each differ in one point from what is wanted, or do not differ at all; the ids
// asked for afterwards show which of them got through.
TEST_F(LyricTest, QqReadsTheCallbackWrapperAndAsksOnlyForFittingSongs) {
  DoubleJson list = DoubleJson::array();
  list.push_back(qq_song("m0", "Song", "Singer", 205));
  list.push_back(qq_song("m1", "Other", "Singer"));
  list.push_back(qq_song("m2", "Song", "Nobody"));
  // 300 seconds are 100 off the wanted 200, so m3 is passed over though its names fit. The 205 of
  // m0 is only 5 off.
  list.push_back(qq_song("m3", "Song", "Singer", 300));
  list.push_back(qq_song("m4", "Song (Live)", "Singer"));
  list.push_back({{"songname", "Song"}, {"singer", {{{"name", "Singer"}}}}});  // no songmid
  // A song that names no singer is not refused; the query's artist is filled in. The length given
  // as the text "215" is read like a number and becomes 215000.
  list.push_back({{"songmid", "m6"}, {"songname", "Song"}, {"interval", "215"}});  // no singer
  list.push_back(qq_song("m7", "Song", "Singer"));
  list.push_back(qq_song("m8", "Song", "Singer"));
  list.push_back(qq_song("m9", "Song", "Singer"));
  services_double.set_answer(D::kQqSearch,
                             Answer::text(callback({{"data", {{"song", {{"list", list}}}}}})));
  services_double.route("GET", D::kQqLyric, [](const testing::RecordedRequest& request) {
    std::string mid = request.param("songmid");
    // A lyric of only white space is no lyric: m7 costs a request but adds no song, so four
    // requests give three songs.
    if (mid == "m7") return Answer::text(callback({{"lyric", " \n "}}));
    return Answer::text(callback({{"lyric", "[00:01.00]" + mid}}));
  });
  auto songs = qqmusic_lyric_search(services, 200000, "Song", "Singer");
  auto asked = services_double.requests_to(D::kQqLyric);
  // m8 and m9 would fit as well as m7, yet they are not asked about. The songs followed up are
  // limited, even when one of them turns out empty.
  EXPECT_EQ(params_of(asked, "songmid"), (std::vector<std::string>{"m0", "m4", "m6", "m7"}));
  ASSERT_EQ(songs.size(), 3u);
  EXPECT_EQ(songs[0], (MusicLyricSong{"Song", "Singer", "[00:01.00]m0", "QQ音乐", 205000}));
  EXPECT_EQ(songs[1].title, "Song (Live)");
  EXPECT_EQ(songs[1].duration_ms, 200000u);
  EXPECT_EQ(songs[2], (MusicLyricSong{"Song", "Singer", "[00:01.00]m6", "QQ音乐", 215000}));
  auto search = services_double.requests_to(D::kQqSearch);
  ASSERT_EQ(search.size(), 1u);
  // The names, their order and the values are all compared, so a parameter added, dropped or moved
  // in the request makes this fail.
  EXPECT_EQ(search[0].params, (Pairs{{"w", "Song Singer"}, {"p", "1"}, {"n", "8"},
                                     {"format", "json"}, {"platform", "yqq.json"}}));
  EXPECT_EQ(search[0].header("referer"), services.qqmusic_web + "/");
  EXPECT_EQ(asked[0].param_names(),
            (std::vector<std::string>{"songmid", "format", "nobase64", "platform"}));
  // Asks for plain text, but the reply is not relied on to obey: the base64 reply of the next test
  // has to be decoded too.
  EXPECT_EQ(asked[0].param("nobase64"), "1");
  EXPECT_EQ(asked[0].header("referer"), services.qqmusic_web + "/");
}

TEST_F(LyricTest, QqUnknownArtistAcceptsAnySingerAndDecodesBase64) {
  // The id holds a slash, a question mark and a line break. Without percent-encoding it would
  // change the path, start a new query or break the request line.
  DoubleJson list = DoubleJson::array({qq_song("a/../b?c\r\nd", "Song", "Whoever", 0)});
  services_double.set_answer(D::kQqSearch, Answer::json({{"data", {{"song", {{"list", list}}}}}}));
  services_double.set_answer(D::kQqLyric,
                             Answer::json({{"lyric", support::base64_encode("[00:01.00]hi")}}));
  // "Unknown Artist" is treated as no artist, so any singer fits, and the result carries the
  // singer of the song found.
  auto songs = qqmusic_lyric_search(services, std::nullopt, "Song", "Unknown Artist");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].lyric, "[00:01.00]hi");
  EXPECT_EQ(songs[0].artist, "Whoever");
  EXPECT_EQ(songs[0].duration_ms, 0u);  // a length of 0 is known, and agrees with anything
  auto asked = services_double.requests_to(D::kQqLyric);
  ASSERT_EQ(asked.size(), 1u);  // the id stays inside its query value
  EXPECT_EQ(asked[0].param("songmid"), "a/../b?c\r\nd");
}

TEST(KuwoLines, TimesBecomeTags) {
  // An unset line means that the element gives no line at all, which is not the same as an empty
  // one.
  struct Case {
    const char* element;
    std::optional<std::string> line;
  };
  // The time is rounded to hundredths before it is split into minutes and seconds: 59.999 becomes
  // 60.00 and so 01:00.00, never 00:60.00, while 59.994 stays 00:59.99. There are no hours, so
  // 6000 seconds give 100 minutes. Negative, missing, non-numeric and overflowing times give no
  // line, nor does blank text; 0 is a good time.
  const Case cases[] = {
      {R"({"lineLyric":" Hi ","time":"12.5"})", "[00:12.50]Hi"},
      {R"({"lineLyric":"Zero","time":0})", "[00:00.00]Zero"},
      {R"({"lineLyric":"Back","time":-1})", std::nullopt},
      {R"({"lineLyric":"A","time":83.25})", "[01:23.25]A"},
      {R"({"lineLyric":"B","time":5})", "[00:05.00]B"},
      {R"({"lineLyric":"C","time":6000})", "[100:00.00]C"},
      {R"({"lineLyric":"D","time":59.999})", "[01:00.00]D"},
      {R"({"lineLyric":"D2","time":"119.996"})", "[02:00.00]D2"},
      {R"({"lineLyric":"D3","time":59.994})", "[00:59.99]D3"},
      {R"({"lineLyric":"D4","time":3599.999})", "[60:00.00]D4"},
      {R"({"lineLyric":"D5","time":"0.0"})", "[00:00.00]D5"},
      {R"({"lineLyric":"  ","time":1})", std::nullopt},
      {R"({"lineLyric":"E"})", std::nullopt},
      {R"({"lineLyric":"F","time":true})", std::nullopt},
      {R"({"lineLyric":"G","time":"1e400"})", std::nullopt},
      {R"(["not an object"])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kuwo_lrc_line(support::Json::parse(c.element)), c.line) << c.element;
  auto list = support::Json::parse(
      R"([{"lineLyric":"later","time":9},{"lineLyric":"","time":1},{"lineLyric":"earlier","time":2}])");
  // The lines keep the order of the list, even when their times run backwards, and the one without
  // text is left out.
  EXPECT_EQ(kuwo_lrclist_to_lrc(list), "[00:09.00]later\n[00:02.00]earlier");
  // Without a single line the result is unset, not an empty string, so the caller can move on to
  // the next song. An object in place of the list ends the same way.
  EXPECT_FALSE(kuwo_lrclist_to_lrc(support::Json::array()));
  EXPECT_FALSE(kuwo_lrclist_to_lrc(support::Json::object()));
}

TEST_F(LyricTest, KuwoTakesTheIdFromRidOrMusicRidAndMovesOnFromAnEmptyList) {
  DoubleJson list = DoubleJson::array();
  // The first song carries its id as the number rid and uses lower-case names, the others as the
  // text MUSICRID with upper-case ones. Both spellings must be read.
  list.push_back({{"rid", 123}, {"name", "Song"}, {"artist", "Singer"}});
  // The prefix is removed as often as it occurs, which leaves 456. DURATION goes before duration:
  // had the 1 been taken, the song would be 199 seconds off and dropped.
  list.push_back({{"MUSICRID", "MUSIC_MUSIC_456"}, {"SONGNAME", "Song"}, {"ARTIST", "Singer"},
                  {"DURATION", "215"}, {"duration", 1}});
  list.push_back({{"MUSICRID", "MUSIC_789"}, {"SONGNAME", "Song"}, {"ARTIST", "Singer"}});
  services_double.set_answer(D::kKuwoSearch, Answer::json({{"abslist", list}}));
  services_double.route("GET", D::kKuwoSong, [](const testing::RecordedRequest& request) {
    if (request.param("musicId") == "123") {
      // An empty line list is a proper reply without a lyric; the search goes on to the next song
      // instead of giving up.
      return Answer::json({{"data", {{"lrclist", DoubleJson::array()}}}});
    }
    return Answer::json({{"data", {{"lrclist", {{{"lineLyric", "hello"}, {"time", "1.5"}}}}}}});
  });
  auto songs = kuwo_lyric_search(services, 200000, "Song", "Singer");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0], (MusicLyricSong{"Song", "Singer", "[00:01.50]hello", "酷我音乐", 215000}));
  auto asked = services_double.requests_to(D::kKuwoSong);
  ASSERT_EQ(asked.size(), 2u);
  // 789 fits too but is never asked about, as the search ends with the first song that gives a
  // lyric.
  EXPECT_EQ(params_of(asked, "musicId"), (std::vector<std::string>{"123", "456"}));
  // The referer is made for each song from its own id, so it changes with every request.
  EXPECT_EQ(asked[0].header("referer"), services.kuwo_mobile + "/yinyue/123");
  EXPECT_EQ(asked[0].header("accept"), "application/json, text/plain, */*");
  EXPECT_EQ(asked[0].header("user-agent"), kBrowser);
  auto search = services_double.requests_to(D::kKuwoSearch);
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].param_names(),
            (std::vector<std::string>{"vipver", "client", "ft", "cluster", "strategy", "encoding",
                                      "rformat", "mobi", "issubtitle", "show_copyright_off", "pn",
                                      "rn", "all"}));
  EXPECT_EQ(search[0].param("all"), "Song Singer");
  EXPECT_EQ(search[0].param("rn"), "8");
  EXPECT_EQ(search[0].header("user-agent"), kBrowser);
}

TEST_F(LyricTest, KuwoSkipsWrongLengthsAndKeepsHostileIdsInTheirSegment) {
  DoubleJson list = DoubleJson::array();
  // 100 seconds off, so this song must cost no request; the one request counted below is for the
  // other id.
  list.push_back({{"MUSICRID", "1"}, {"SONGNAME", "Song"}, {"ARTIST", "Singer"}, {"DURATION", 300}});
  list.push_back({{"MUSICRID", "2\r\n3/../x?y"}, {"SONGNAME", "Song"}, {"ARTIST", "Singer"}});
  services_double.set_answer(D::kKuwoSearch, Answer::json({{"abslist", list}}));
  // An error status for the song's details counts as no lyric and must not reach the caller as a
  // failure.
  services_double.set_answer(D::kKuwoSong, Answer::html_error(502));
  EXPECT_TRUE(kuwo_lyric_search(services, 200000, "Song", "Singer").empty());
  auto asked = services_double.requests_to(D::kKuwoSong);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].param("musicId"), "2\r\n3/../x?y");
  // The client refuses a header holding CR or LF, so the request arriving at
  // all shows the id went out percent-encoded; the double's server decodes
  // Referer values, which gives the id back whole.
  EXPECT_EQ(asked[0].header("referer"), services.kuwo_mobile + "/yinyue/2\r\n3/../x?y");
  // Had the line break in the id gone out raw, the rest of it, "3/../x?y", would have started a
  // header line of its own. No header name may hold a part of it.
  for (const auto& [name, value] : asked[0].headers) {
    EXPECT_EQ(name.find("3/"), std::string::npos) << name;
  }
}

// Wraps the songs in the two levels that the search reply has around its list.
DoubleJson migu_reply(const DoubleJson& songs) {
  return {{"songResultData", {{"result", songs}}}};
}

TEST_F(LyricTest, MiguDownloadsTheSongsOwnLyricAddress) {
  // The double serves this text at an address of its own, which stands for the file that a song
  // links to.
  std::string file = services_double.host_image("song.lrc", "[00:01.00]migu\r\n", "text/plain");
  DoubleJson songs = DoubleJson::array();
  // "singers" is present but empty, so the names have to come from "singerList". They are joined
  // with " / ", and "Singer" fits as one of the two.
  songs.push_back({{"name", "Song"}, {"singers", DoubleJson::array()},
                   {"singerList", {{{"name", "Singer"}}, {{"name", "Guest"}}}},
                   {"lyricUrl", " " + file + " "}});
  services_double.set_answer(D::kMiguSearch, Answer::json(migu_reply(songs)));
  auto found = migu_lyric_search(services, 123456, "Song", "Singer");
  ASSERT_EQ(found.size(), 1u);
  // The song gives no length, so the query's 123456 is carried over as it is.
  EXPECT_EQ(found[0], (MusicLyricSong{"Song", "Singer / Guest", "[00:01.00]migu", "咪咕音乐", 123456}));
  // A song with an address of its own needs no second look-up; the strategy route is only for
  // songs without one.
  EXPECT_EQ(services_double.count(D::kMiguStrategy), 0u);
  auto search = services_double.requests_to(D::kMiguSearch);
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].params,
            (Pairs{{"text", "Song Singer"}, {"pageNo", "1"}, {"pageSize", "8"}, {"isCopyright", "1"},
                   {"sort", "1"},
                   {"searchSwitch",
                    R"({"song":1,"album":0,"singer":0,"tagSong":1,"mvSong":0,"bestShow":1})"}}));
  EXPECT_EQ(search[0].header("referer"), services.migu_web + "/");
  EXPECT_EQ(search[0].header("user-agent"), kBrowser);
  // The file is fetched after the search, so it is the last request in the log. It must carry the
  // same browser headers as the search.
  auto download = services_double.requests().back();
  EXPECT_EQ(download.header("referer"), services.migu_web + "/");
  EXPECT_EQ(download.header("user-agent"), kBrowser);
}

TEST_F(LyricTest, MiguAsksTheStrategyOnlyWithBothIdsAndNeverFetchesOtherSchemes) {
  std::string file = services_double.host_image("last.lrc", "last lyric", "text/plain");
  DoubleJson songs = DoubleJson::array();
  songs.push_back({{"name", "Song"}});                                          // no ids: no request
  songs.push_back({{"name", "Song"}, {"contentId", 600}, {"copyrightId", "c1"}});  // "" from strategy
  songs.push_back({{"name", "Song"}, {"lyricUrl", "file:///etc/passwd"}});       // never fetched
  songs.push_back({{"name", "Song"}, {"contentId", "601"}, {"copyrightId", 7}});
  services_double.set_answer(D::kMiguSearch, Answer::json(migu_reply(songs)));
  // The handler keeps its own copy of the address. It gives no address for 600 and the real one
  // for the other id, so the search has to go past the first to find a lyric.
  services_double.route("GET", D::kMiguStrategy, [file](const testing::RecordedRequest& request) {
    if (request.param("contentId") == "600") return Answer::json({{"data", {{"lrcUrl", ""}}}});
    return Answer::json({{"data", {{"lrcUrl", file}}}});
  });
  auto found = migu_lyric_search(services, std::nullopt, "Song", "");
  ASSERT_EQ(found.size(), 1u);
  // With no artist in the query and none in the song the artist stays empty, and with no length on
  // either side it stays unset rather than 0.
  EXPECT_EQ(found[0], (MusicLyricSong{"Song", "", "last lyric", "咪咕音乐", std::nullopt}));
  auto strategy = services_double.requests_to(D::kMiguStrategy);
  ASSERT_EQ(strategy.size(), 2u);
  // The ids may come as numbers or as text and go out as text either way: 600 and, below, 7.
  // "scene" is sent although it is empty.
  EXPECT_EQ(strategy[0].params, (Pairs{{"scene", ""}, {"netType", "01"}, {"resourceType", "2"},
                                       {"copyrightId", "c1"}, {"contentId", "600"},
                                       {"toneFlag", "PQ"}}));
  EXPECT_EQ(strategy[1].param("copyrightId"), "7");
  EXPECT_EQ(strategy[0].header("user-agent"), kMusicUserAgent);
  EXPECT_EQ(services_double.requests().size(), 4u);  // search, two strategies, one file
}

// Puts the songs in "info", the older of the two places where the search looks for its list.
DoubleJson kugou_reply(const DoubleJson& info) {
  return {{"data", {{"info", info}}}};
}

TEST_F(LyricTest, KugouSearchesByHashAndLengthAndDownloadsTheFirstCandidate) {
  DoubleJson info = DoubleJson::array();
  info.push_back({{"FileHash", "h1"}, {"Duration", 215}, {"SongName", "Song"}, {"SingerName", "Singer"}});
  // The length is 190 seconds off, so no lyric search may be made for h2. The song with the blank
  // hash is skipped as well, which leaves h1, h3 and h4.
  info.push_back({{"FileHash", "h2"}, {"Duration", 400}, {"SongName", "Wrong"}});  // length first
  info.push_back({{"FileHash", "h3"}, {"SongName", "Song"}, {"SingerName", "Singer"}});
  info.push_back({{"FileHash", "h4"}, {"SongName", "Song"}, {"SingerName", "Singer"}});
  info.push_back({{"FileHash", " "}, {"SongName", "Song"}});
  services_double.set_answer(D::kKugouSearch, Answer::json(kugou_reply(info)));
  services_double.route("GET", D::kKugouLyricSearch, [](const testing::RecordedRequest& request) {
    if (request.param("hash") == "h3") {
      // The id "abc" is not a number, so no download is tried with it. Only h1 gets that far.
      return Answer::json({{"candidates", {{{"id", "abc"}, {"accesskey", "k"}}}}});
    }
    if (request.param("hash") == "h4") return Answer::json({{"candidates", DoubleJson::array()}});
    return Answer::json({{"candidates", {{{"id", "123"}, {"accesskey", "key1"}}}}});
  });
  services_double.set_answer(D::kKugouDownload,
                             Answer::json({{"content", support::base64_encode("[00:01.00]kg\n")}}));
  auto songs = kugou_lyric_search(services, 210000, "Song", "Singer");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0], (MusicLyricSong{"Song", "Singer", "[00:01.00]kg", "酷狗音乐", 215000}));
  auto searches = services_double.requests_to(D::kKugouLyricSearch);
  ASSERT_EQ(searches.size(), 3u);
  // The song's 215 seconds are sent as 215000 ms, and it is this length, not the query's 210000,
  // that goes with the hash.
  EXPECT_EQ(searches[0].params, (Pairs{{"ver", "1"}, {"man", "yes"}, {"client", "pc"},
                                       {"keyword", "Song Singer"}, {"duration", "215000"},
                                       {"hash", "h1"}}));
  // h3 has no length of its own. It is sent as 0, and the query's length is not put in its place.
  EXPECT_EQ(searches[1].param("duration"), "0");
  auto downloads = services_double.requests_to(D::kKugouDownload);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].params, (Pairs{{"ver", "1"}, {"client", "pc"}, {"fmt", "lrc"},
                                        {"charset", "utf8"}, {"id", "123"}, {"accesskey", "key1"}}));
  auto search = services_double.requests_to(D::kKugouSearch);
  EXPECT_EQ(search[0].params, (Pairs{{"keyword", "Song Singer"}, {"page", "1"}, {"pagesize", "8"}}));
  EXPECT_EQ(search[0].header("user-agent"), kMusicUserAgent);
}

TEST_F(LyricTest, KugouGivesEveryFittingSongInSearchOrder) {
  DoubleJson info = DoubleJson::array();
  for (const char* hash : {"a", "b", "c"}) {
    info.push_back({{"FileHash", hash}, {"SongName", "Song"}, {"SingerName", "Singer"}});
  }
  services_double.set_answer(D::kKugouSearch, Answer::json(kugou_reply(info)));
  services_double.set_answer(D::kKugouLyricSearch,
                             Answer::json({{"candidates", {{{"id", 5}, {"accesskey", "k"}}}}}));
  services_double.route("GET", D::kKugouDownload, [this](const testing::RecordedRequest&) {
    // The request being answered is already in the log, so the first download reads 1. The number
    // in the text ties each lyric to its download.
    std::size_t n = services_double.count(D::kKugouDownload);
    return Answer::json({{"content", "plain line " + std::to_string(n)}});
  });
  auto songs = kugou_lyric_search(services, 99000, "Song", "Singer");
  // Unlike Kuwo, which ends with its first lyric, this service goes on and returns one song for
  // each that fits.
  ASSERT_EQ(songs.size(), 3u);
  // The content is not base64, so it is taken as the text it is instead of being refused.
  EXPECT_EQ(songs[0].lyric, "plain line 1");
  EXPECT_EQ(songs[2].lyric, "plain line 3");
  EXPECT_EQ(songs[2].duration_ms, 99000u);
}

TEST_F(LyricTest, KugouReadsTheSongListOfTheRealAnswerWithoutItsMarkup) {
  services_double.set_answer(
      D::kKugouSearch,
      Answer::json(replies::kugou_song_search({{"1543CB6EEBB01A574FB2957481445C9D", "<em>Song</em>",
                                                 "<em>Singer</em>", 242},
                                                {"AB", "Different", "Singer", 242},
                                                {"CD", "Song", "Nobody", 242}})));
  services_double.set_answer(
      D::kKugouLyricSearch,
      Answer::json(replies::kugou_lyric_candidates("61641844", "A779416A830D24F6071A1D13152ECB2B", 242000)));
  // Only the content is used; the members around it are there to show that a fuller reply does not
  // disturb the reading.
  services_double.set_answer(
      D::kKugouDownload, Answer::json({{"status", 200},
                                       {"info", "OK"},
                                       {"error_code", 0},
                                       {"fmt", "lrc"},
                                       {"contenttype", 0},
                                       {"_source", "ugc"},
                                       {"charset", "utf8"},
                                       {"content", support::base64_encode("[00:01.00]kugou\r\n")},
                                       {"id", "61641844"}}));
  auto songs = kugou_lyric_search(services, 242000, "Song", "Singer");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0], (MusicLyricSong{"Song", "Singer", "[00:01.00]kugou", "酷狗音乐", 242000}));
  auto searches = services_double.requests_to(D::kKugouLyricSearch);
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].param("hash"), "1543CB6EEBB01A574FB2957481445C9D");
  EXPECT_EQ(searches[0].param("duration"), "242000");
  auto downloads = services_double.requests_to(D::kKugouDownload);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].param("id"), "61641844");
  EXPECT_EQ(downloads[0].param("accesskey"), "A779416A830D24F6071A1D13152ECB2B");

  // Both lists: the real one's songs; a "lists" of another shape gives none.
  DoubleJson both = replies::kugou_song_search({{"h1", "Song", "Singer", 242}});
  // The older list is filled with a song that fits too, so the hash sent afterwards tells which of
  // the two lists was read.
  both["data"]["info"] = {{{"FileHash", "old"}, {"SongName", "Song"}, {"SingerName", "Singer"}}};
  services_double.reset();
  services_double.set_answer(D::kKugouSearch, Answer::json(both));
  kugou_lyric_search(services, 242000, "Song", "Singer");
  EXPECT_EQ(services_double.requests_to(D::kKugouLyricSearch).at(0).param("hash"), "h1");
  // A "lists" that is text counts as no songs and must not be gone through as if it were an array.
  DoubleJson odd = {{"status", 1}, {"data", {{"lists", "none"}, {"info", DoubleJson::array()}}}};
  services_double.reset();
  services_double.set_answer(D::kKugouSearch, Answer::json(odd));
  EXPECT_TRUE(kugou_lyric_search(services, 242000, "Song", "Singer").empty());
}

TEST(KugouNames, HighlightMarkupIsStripped) {
  // A "<" opens a tag only when a letter or the like follows it. Before a space or a digit, as in
  // "a < b" and "1 <3 you", it belongs to the name and stays. A name of nothing but a tag becomes
  // empty.
  const std::pair<const char*, const char*> cases[] = {
      {"<em>Song</em>", "Song"},
      {"A <em>Song</em> of <em>Mine</em>", "A Song of Mine"},
      {"<EM>Loud</EM>", "Loud"},
      {"<span class=\"x\">Tag</span>", "Tag"},
      {"a < b", "a < b"},
      {"1 <3 you", "1 <3 you"},
      {"<em>", ""},
      {"plain", "plain"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(strip_markup(name), shown) << name;
}

TEST_F(LyricTest, KuwoLinesOfTheRealSongInformation) {
  DoubleJson list = DoubleJson::array({{{"MUSICRID", "MUSIC_94239"}, {"SONGNAME", "Stranded"},
                                        {"ARTIST", "Jay"}, {"DURATION", "238"}}});
  services_double.set_answer(D::kKuwoSearch, Answer::json({{"abslist", list}}));
  services_double.set_answer(
      D::kKuwoSong, Answer::json(replies::kuwo_song_info(
                        {{"Stranded - Jay", "0.0"}, {"first", "1.99"}, {"a minute on", "119.996"},
                         {"last", "237.5"}},
                        "94239", "Stranded", "Jay", 238)));
  auto songs = kuwo_lyric_search(services, 238000, "Stranded", "Jay");
  ASSERT_EQ(songs.size(), 1u);
  // 119.996 rounds up to 120.00 and carries into the minutes as 02:00.00, and 237.5 is 3 minutes
  // and 57.5 seconds.
  EXPECT_EQ(songs[0].lyric,
            "[00:00.00]Stranded - Jay\n[00:01.99]first\n[02:00.00]a minute on\n[03:57.50]last");
  EXPECT_EQ(services_double.requests_to(D::kKuwoSong)[0].param("musicId"), "94239");
}

TEST_F(LyricTest, NeteaseAsksTheFirstFittingSongByIdWithForms) {
  DoubleJson songs = DoubleJson::array();
  // Everything fits but there is no id to ask with, so the song is skipped without a request.
  songs.push_back({{"name", "Song"}, {"ar", {{{"name", "Singer"}}}}});  // no id
  songs.push_back({{"id", 777}, {"name", "Song"}, {"ar", {{{"name", "Singer"}}, {{"name", "Guest"}}}},
                   {"dt", 215000.0}, {"duration", 215000}});
  songs.push_back({{"id", "42"}, {"name", "Song"}, {"artists", {{{"name", "Guest"}}}}, {"duration", 215000}});
  services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"songs", songs}}}}));
  services_double.route("POST", D::kNeteaseLyric, [](const testing::RecordedRequest& request) {
    // The first song's lyric is a bare time tag, which counts as empty. The search therefore goes
    // on to the song with id 42.
    if (request.field("id") == "777") return Answer::json({{"lrc", {{"lyric", "[00:01.00]\n"}}}});
    return Answer::json({{"lrc", {{"lyric", "[00:01.00]netease"}}}});
  });
  auto found = netease_lyric_search(services, 200000, "Song", "Guest");
  ASSERT_EQ(found.size(), 1u);
  // The title, artist and length are those of the second song, so nothing of the first, fruitless
  // one is mixed in.
  EXPECT_EQ(found[0], (MusicLyricSong{"Song", "Guest", "[00:01.00]netease", "网易云音乐", 215000}));
  auto asked = services_double.requests_to(D::kNeteaseLyric);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].field("id"), "777");
  // The form is compared whole and in order. The id is the only value that changes from song to
  // song.
  EXPECT_EQ(asked[0].form, (Pairs{{"id", "777"}, {"cp", "false"}, {"tv", "0"}, {"lv", "0"}, {"rv", "0"},
                                  {"kv", "0"}, {"yv", "0"}, {"ytv", "0"}, {"yrv", "0"}}));
  EXPECT_EQ(asked[1].field("id"), "42");
  EXPECT_EQ(asked[0].header("referer"), services.netease + "/");
  EXPECT_EQ(asked[0].header("user-agent"), kBrowser);
  auto search = services_double.requests_to(D::kNeteaseSearch);
  ASSERT_EQ(search.size(), 1u);
  // The search is sent as a form in the body, so its values are read with field() and form, not
  // with param().
  EXPECT_EQ(search[0].method, "POST");
  EXPECT_EQ(search[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(search[0].form, (Pairs{{"s", "Song Guest"}, {"type", "1"}, {"limit", "8"}, {"offset", "0"}}));
}

TEST_F(LyricTest, NeteaseFractionalLengthIsUnknownAndArtistsAreJoined) {
  DoubleJson songs = DoubleJson::array({{{"id", 777},
                                         {"name", "Song"},
                                         {"ar", {{{"name", "A"}}, {{"name", "B"}}}},
                                         {"dt", 215000.0},
                                         {"duration", 999}}});
  services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"songs", songs}}}}));
  services_double.set_answer(D::kNeteaseLyric, Answer::json({{"lrc", {{"lyric", "la"}}}}));
  auto found = netease_lyric_search(services, 1000, "Song", "B");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (MusicLyricSong{"Song", "A / B", "la", "网易云音乐", 1000}));
  auto found_alone = netease_lyric_search(services, std::nullopt, "Song", "");
  ASSERT_EQ(found_alone.size(), 1u);
  // The log now holds the searches of both calls, so the last one is read. An empty artist adds
  // nothing to the text, not even a space.
  EXPECT_EQ(services_double.requests_to(D::kNeteaseSearch).back().field("s"), "Song");
}

// Every service, each of its routes answering something of the wrong shape:
// nothing found, no crash, no request outside the services' routes.
TEST_F(LyricTest, RepliesOfTheWrongShapeGiveNothing) {
  // Error pages with a bad and with a good status, an array for an object, known members of the
  // wrong type, a song list of non-objects, and bytes that are no text. The last needs its length
  // of 4 given, since it starts with a zero byte that would end the string at once.
  const std::vector<Answer> bad = {
      Answer::html_error(500),
      Answer::html_error(200),
      Answer::json(DoubleJson::array({1, 2})),
      Answer::json({{"data", "x"}, {"result", 3}, {"abslist", {{"x", 1}}}, {"songResultData", nullptr},
                    {"lrc", 5}, {"candidates", "no"}, {"content", 4}, {"lyric", false}}),
      Answer::text("callback({\"data\":{\"song\":{\"list\":[1,\"two\",null]}}})"),
      Answer::text(std::string("\0\xFF\xFE{", 4)),
  };
  const char* routes[] = {D::kLrclibGet, D::kLrclibSearch, D::kQqSearch, D::kQqLyric,
                          D::kKuwoSearch, D::kKuwoSong, D::kMiguSearch, D::kMiguStrategy,
                          D::kKugouSearch, D::kKugouLyricSearch, D::kKugouDownload,
                          D::kNeteaseSearch, D::kNeteaseLyric};
  for (const Answer& answer : bad) {
    // The same bad answer goes on each route, so a service meets it at its first request and in
    // any later one that it may still make.
    for (const char* route : routes) services_double.set_answer(route, answer);
    // The six look-ups share one signature, so one loop can call them through the same pointer
    // type.
    for (LyricService service : {&lrclib_lookup, &qqmusic_lyric_search, &kuwo_lyric_search,
                                 &migu_lyric_search, &kugou_lyric_search, &netease_lyric_search}) {
      EXPECT_TRUE(service(services, 200000, "Song", "Singer").empty()) << answer.body;
    }
  }
  // The log was never cleared, so this covers 6 answers times 6 services, 36 calls. A bad reply
  // read as an address or a path would show up here as an unlisted route.
  for (const auto& request : services_double.requests()) {
    EXPECT_NE(std::find(std::begin(routes), std::end(routes), request.route), std::end(routes))
        << request.route;
  }
}

TEST_F(LyricTest, ChunkedRepliesAreReadWholeAndSlowOnesEndAtTheTimeLimit) {
  Answer chunked = Answer::json(lrclib_record("Song", "Singer", 200, "[00:01.00]in pieces"));
  chunked.chunked = true;
  // Pieces of 7 bytes cut through names and values of the JSON, so a client that parsed before the
  // end of the body would fail.
  chunked.chunk_bytes = 7;
  chunked.chunk_delay = std::chrono::milliseconds(1);
  services_double.set_answer(D::kLrclibGet, chunked);
  auto songs = lrclib_lookup(services, std::nullopt, "Song", "Singer");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].lyric, "[00:01.00]in pieces");

  // A good answer that comes after the client's limit is never read.
  services.timeout = std::chrono::milliseconds(150);
  Answer late = Answer::json({{"result", {{"songs", {{{"id", 1}, {"name", "Song"}}}}}}});
  late.delay = std::chrono::seconds(5);
  services_double.set_answer(D::kNeteaseSearch, late);
  // The lyric is ready to be given, so if the late search reply were read after all, a song would
  // be found and the test would fail.
  services_double.set_answer(D::kNeteaseLyric, Answer::json({{"lrc", {{"lyric", "late"}}}}));
  EXPECT_TRUE(netease_lyric_search(services, std::nullopt, "Song", "").empty());
  // With no song list there is no id, so the search has to end without a second request.
  EXPECT_EQ(services_double.count(D::kNeteaseLyric), 0u);
}

// A connection that fails has the same result as an empty reply: no songs and no exception, so a
// walk can go on to the next service.
TEST_F(LyricTest, AnUnreachableServiceGivesNothing) {
  services.qqmusic = "http://127.0.0.1:1";
  services.netease = "http://127.0.0.1:1";
  EXPECT_TRUE(qqmusic_lyric_search(services, std::nullopt, "Song", "").empty());
  EXPECT_TRUE(netease_lyric_search(services, std::nullopt, "Song", "").empty());
}

}  // namespace
}  // namespace zoz::music_providers
