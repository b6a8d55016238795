// The lyric query, the ranking and acceptance of candidates, the two walks
// over the services (by the double's request log) and the fetch command's
// use of the stored lyric.
#include "music_providers/lyric_ranking.h"
#include "music_providers/lyric_services.h"
#include "music_providers/lyric_walks.h"
#include "provider_fixture.h"

namespace zoz::music_providers {
namespace {

using doubles::music_services::Answer;
using testing::DoubleJson;
using testing::Pairs;
using testing::ProviderTest;
using D = testing::MusicServicesDouble;

// Checks lyric choice at three levels, all in memory or against a scripted double. The pure tests
// build candidates with song() and compare the order, flags or verdict that come back. The walk
// tests leave the double silent or script a few routes, run one walk and turn the request log into
// a list of service names. The fetch tests first write tracks, then call the command and read the
// tracks back. The log grows through a test, so a second walk is counted only after reset().
MusicLyricSong song(std::string title, std::string artist, std::string source,
                    std::string lyric = "[00:01.00]words",
                    std::optional<std::uint64_t> duration = std::nullopt) {
  return {std::move(title), std::move(artist), std::move(lyric), std::move(source), duration};
}

// Artist and lyric are left out, so two candidates that differ only there print alike and need a
// check of their own.
std::vector<std::string> sources(const std::vector<MusicLyricSong>& songs) {
  std::vector<std::string> out;
  for (const auto& s : songs) out.push_back(s.source + ":" + s.title);
  return out;
}

// Each row goes through build_lyric_query once, and both halves of the result are compared, so a
// title cut at the wrong place shows up in the artist too.
TEST(LyricQuery, ReadsFileNamesAndKnownArtists) {
  struct Case {
    const char* title;
    const char* artist;
    const char* search_title;
    const char* search_artist;
  };
  // The part before " - " becomes the artist only when the given artist is unknown or equal to it.
  // With "Someone Else" the title stays whole, even its ".mp3". Leading track numbers such as "03
  // " and "01. " and the file ending go in the other rows, and an empty title stays empty.
  const Case cases[] = {
      {"Artist - Song.mp3", "未知艺人", "Song", "Artist"},
      {"Artist - Song.mp3", "Artist", "Song", "Artist"},
      {"Artist - Song.mp3", "Someone Else", "Artist - Song.mp3", "Someone Else"},
      {" 03 Track.flac ", "", "Track", ""},
      {"  Song  ", " X ", "Song", "X"},
      {"01. Band - Tune.ogg", "unknown artist", "Tune", "Band"},
      {"", "X", "", "X"},
  };
  for (const Case& c : cases) {
    LyricQuery query = build_lyric_query(c.title, c.artist);
    EXPECT_EQ(query.title, c.search_title) << c.title << " / " << c.artist;
    EXPECT_EQ(query.artist, c.search_artist) << c.title << " / " << c.artist;
  }
}

// The pool is in mixed order and each lyric text is different, so no entry can vanish as a repeat
// and all nine must come back.
TEST(LyricRanking, TitleThenVariantThenArtistThenSource) {
  std::vector<MusicLyricSong> pool = {
      song("Song", "Singer", "LRCLIB", "1"),
      song("Song", "Singer", "某个服务", "2"),
      song("Song (Live)", "Singer", "QQ音乐", "3"),
      song("Song", "Other", "QQ音乐", "4"),
      song("Song", "Singer", "网易云音乐", "5"),
      song("Song", "Singer", "QQ音乐", "6"),
      song("Alive", "Singer", "QQ音乐", "7"),
      song("Song", "Singer", "酷狗音乐", "8"),
      song("song!", "SINGER", "咪咕音乐", "9"),
  };
  // Titles and artists are compared without case or punctuation: "song!" by "SINGER" counts as a
  // full match for "Song" by "Singer" and is placed by its source alone.
  auto ranked = rank_lyric_candidates(pool, "Song", "Singer");
  // The first six match fully and stand in source order, with an unlisted source after Kugou but
  // before LRCLIB. Then comes the other artist, then the live version by the right artist, so a
  // variant mark weighs more than an artist mismatch. "Alive" is last because its title does not
  // match at all.
  EXPECT_EQ(sources(ranked),
            (std::vector<std::string>{"QQ音乐:Song", "咪咕音乐:song!", "网易云音乐:Song", "酷狗音乐:Song",
                                      "某个服务:Song", "LRCLIB:Song", "QQ音乐:Song", "QQ音乐:Song (Live)",
                                      "QQ音乐:Alive"}));
  // Two entries print as "QQ音乐:Song"; the artist proves that the seventh is the one by "Other" and
  // not the full match.
  EXPECT_EQ(ranked[6].artist, "Other");

  // A search title holding "live" gives its live candidate no variant mark.
  RankingQuery live("Song Live", "Singer");
  EXPECT_FALSE(lyric_candidate_sort_key(live, song("Song (Live)", "Singer", "QQ音乐")).variant);
  // Brackets do not count in the title comparison, so "Song Live" and "Song (Live)" are the same
  // title.
  EXPECT_FALSE(lyric_candidate_sort_key(live, song("Song (Live)", "Singer", "QQ音乐")).title_mismatch);
  RankingQuery plain("Song", "Singer");
  // The variant mark is set from the candidate's own title even where that title does not match
  // the search.
  EXPECT_TRUE(lyric_candidate_sort_key(plain, song("DJ Mix", "Singer", "x")).variant);
  // With an unknown artist nobody has an artist mismatch.
  RankingQuery unknown("Song", "Unknown Artist");
  EXPECT_FALSE(lyric_candidate_sort_key(unknown, song("Song", "Anyone", "x")).artist_mismatch);
  // An empty source name takes the rank of an unlisted source, and is no error.
  EXPECT_EQ(lyric_source_rank(""), 5u);
  // True means the first goes before the second. One extra letter in the source name is enough to
  // put an otherwise equal candidate behind.
  EXPECT_TRUE(compare_lyric_candidates(plain, song("Song", "Singer", "咪咕音乐"),
                                       song("Song", "Singer", "咪咕音乐x")));
}

// Repeats are removed after sorting by comparing neighbours, and the list is then cut to twelve.
// Both steps depend on candidates with equal keys staying in the order they came in.
TEST(LyricRanking, DropsRepeatedNeighboursAndKeepsTwelve) {
  auto adjacent = rank_lyric_candidates({song("Song", "S", "QQ音乐", "A"), song("Song", "S", "QQ音乐", "A"),
                                         song("Song", "S", "QQ音乐", "B")},
                                        "Song", "S");
  EXPECT_EQ(adjacent.size(), 2u);
  // The three have equal keys, so they stay A, B, A and the two A entries never touch. An unstable
  // sort could bring them together and give two.
  auto apart = rank_lyric_candidates({song("Song", "S", "QQ音乐", "A"), song("Song", "S", "QQ音乐", "B"),
                                      song("Song", "S", "QQ音乐", "A")},
                                     "Song", "S");
  EXPECT_EQ(apart.size(), 3u);
  std::vector<MusicLyricSong> twenty;
  // These differ only in lyric text, so none is a repeat and only the cap can shorten the list.
  for (int i = 0; i < 20; ++i) twenty.push_back(song("Song", "S", "QQ音乐", "lyric " + std::to_string(i)));
  auto kept = rank_lyric_candidates(twenty, "Song", "S");
  ASSERT_EQ(kept.size(), 12u);
  // Index 11 holding "lyric 11" shows that the cut takes the tail and that the first twelve kept
  // their order.
  EXPECT_EQ(kept[11].lyric, "lyric 11");
  // Ranking only orders: a candidate that matches in neither title nor artist is still returned.
  // Turning it down is the work of is_acceptable_lyric.
  EXPECT_EQ(rank_lyric_candidates({song("x", "y", "z")}, "Song", "S").size(), 1u);
}

// The title must match whatever else agrees. The lengths are weighed only when the artist differs,
// and only if both are known.
TEST(LyricAcceptance, AWrongArtistPassesOnlyWithAgreeingDurations) {
  // The title fits and the artist does not, so the length passed in alone decides the result
  // against "Singer".
  auto other = [](std::optional<std::uint64_t> ms) { return song("Song", "Someone", "QQ音乐", "words", ms); };
  EXPECT_TRUE(is_acceptable_lyric(other(212000), "Song", "Singer", 200000));
  // The limit is 25 seconds and includes its end: 225000 - 200000 = 25000 passes, while 226000 is
  // 1000 ms too far and fails on the next line.
  EXPECT_TRUE(is_acceptable_lyric(other(225000), "Song", "Singer", 200000));
  EXPECT_FALSE(is_acceptable_lyric(other(226000), "Song", "Singer", 200000));
  // A wanted length of 0 counts as unknown, so the same 226000 that failed above now passes. A
  // candidate without a length passes for the same reason.
  EXPECT_TRUE(is_acceptable_lyric(other(226000), "Song", "Singer", 0));
  EXPECT_TRUE(is_acceptable_lyric(other(std::nullopt), "Song", "Singer", 200000));
  // With no artist to look for there is no mismatch, so a length 300 seconds off is not held
  // against the candidate.
  EXPECT_TRUE(is_acceptable_lyric(other(500000), "Song", "", 200000));
  EXPECT_FALSE(is_acceptable_lyric(song("Else", "Singer", "x"), "Song", "Singer", std::nullopt));
  // The text is the placeholder for instrumental music. It is refused as a lyric unless the
  // candidate's title itself says 纯音乐, as on the next line.
  EXPECT_FALSE(is_acceptable_lyric(song("Song", "Singer", "x", "纯音乐，请欣赏"), "Song", "Singer", {}));
  EXPECT_TRUE(is_acceptable_lyric(song("Song 纯音乐", "Singer", "x", "纯音乐，请欣赏"), "Song", "Singer", {}));
  // The candidates are tried in the order given. The placeholder fails although its title and
  // artist match, so the second one is picked.
  auto picked = pick_acceptable_lyric({song("Song", "Singer", "x", "纯音乐，请欣赏"),
                                       song("Song", "Singer", "LRCLIB", "real")},
                                      "Song", "Singer", std::nullopt);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->lyric, "real");
}

using WalkTest = ProviderTest;

// The first request of each service, in order. An LRCLIB search that
// follows the exact look-up for the same artist is that look-up's
// fallback, not an ask of its own (a blank artist is searched at once).
std::vector<std::string> services_asked(const std::vector<testing::RecordedRequest>& requests) {
  std::vector<std::string> out;
  const testing::RecordedRequest* previous = nullptr;
  for (const auto& request : requests) {
    const std::string& route = request.route;
    // Takes the text between the first slash and the next: "/migu/x" has its second slash at 5, so
    // 4 characters from index 1 give "migu". Two asks of one service give two entries, which is
    // how repeats show in the lists below.
    std::string service = route.substr(1, route.find('/', 1) - 1);
    // The rfind from position 0 is a test for a beginning. After a look-up for "Singer", the
    // search "Singer Song" is its fallback, but "Song" is a new ask without the artist, even when
    // it directly follows the look-up.
    const bool fallback = route == D::kLrclibSearch && previous != nullptr &&
                          previous->route == D::kLrclibGet &&
                          request.param("q").rfind(previous->param("artist_name") + " ", 0) == 0;
    // Set before the skip, so that a fallback search also becomes the previous request of the next
    // one. The pointer stays good because the vector is not changed in the loop.
    previous = &request;
    if (fallback) continue;  // the search after a failed look-up
    out.push_back(service);
  }
  return out;
}

TEST_F(WalkTest, TheCandidateWalkAsksEveryServiceInItsOrder) {
  // An empty artist leaves nothing to drop for a second try, so each service is asked once.
  EXPECT_TRUE(collect_lyric_candidates(services, std::nullopt, "Song", "").empty());
  EXPECT_EQ(services_asked(services_double.requests()),
            (std::vector<std::string>{"qqmusic", "migu", "netease", "kuwo", "kugou-search", "lrclib"}));
  services_double.reset();
  EXPECT_TRUE(collect_lyric_candidates(services, std::nullopt, "Song", "Singer").empty());
  // LRCLIB makes more requests than it has entries here: the exact look-up and its fallback search
  // count as one ask, the search by title alone as the second.
  EXPECT_EQ(services_asked(services_double.requests()),
            (std::vector<std::string>{"qqmusic", "qqmusic", "migu", "migu", "netease", "netease", "kuwo",
                                      "kuwo", "kugou-search", "kugou-search", "lrclib", "lrclib"}));
  auto qq = services_double.requests_to(D::kQqSearch);
  ASSERT_EQ(qq.size(), 2u);
  // The narrow query goes first; the title alone is tried only after it gave nothing.
  EXPECT_EQ(qq[0].param("w"), "Song Singer");
  EXPECT_EQ(qq[1].param("w"), "Song");
}

TEST_F(WalkTest, TheFetchWalkAsksInItsOwnOrder) {
  EXPECT_FALSE(fetch_best_lyric(services, std::nullopt, "Song", ""));
  EXPECT_EQ(services_asked(services_double.requests()),
            (std::vector<std::string>{"lrclib", "netease", "qqmusic", "kugou-search", "migu", "kuwo"}));
  services_double.reset();
  // A blank title ends both walks before any request. The ideographic space U+3000 counts as blank
  // too. The log was cleared before the two calls, so the one check below covers both.
  EXPECT_FALSE(fetch_best_lyric(services, std::nullopt, "  ", "Singer"));
  EXPECT_TRUE(collect_lyric_candidates(services, std::nullopt, "\u3000", "Singer").empty());
  EXPECT_TRUE(services_double.requests().empty());
}

TEST_F(WalkTest, TheFetchWalkStopsAtTheFirstAcceptableAnswer) {
  // This record has a lyric but the title "Nope", so it is returned by the look-up and then
  // refused. It is there to show that an answer alone does not stop the walk.
  services_double.set_answer(D::kLrclibGet, Answer::json({{"trackName", "Nope"}, {"syncedLyrics", "x"}}));
  services_double.set_answer(D::kLrclibSearch, Answer::json(DoubleJson::array()));
  DoubleJson songs = DoubleJson::array({{{"id", 1}, {"name", "Song"}, {"ar", {{{"name", "Singer"}}}}}});
  services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"songs", songs}}}}));
  services_double.set_answer(D::kNeteaseLyric, Answer::json({{"lrc", {{"lyric", "[00:01.00]found"}}}}));
  auto found = fetch_best_lyric(services, std::nullopt, "Song", "Singer");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "网易云音乐");
  // LRCLIB twice (with the artist, then without), NetEase once.
  EXPECT_EQ(services_asked(services_double.requests()),
            (std::vector<std::string>{"lrclib", "lrclib", "netease", "netease-interface"}));
}

TEST_F(WalkTest, TheCandidateWalkAsksAgainWithoutTheArtistOnlyWhenNothingWasKept) {
  DoubleJson list = DoubleJson::array({testing::qq_song("m1", "Song", "Singer"),
                                       testing::qq_song("m2", "Song (Live)", "Singer")});
  services_double.set_answer(D::kQqSearch, Answer::json({{"data", {{"song", {{"list", list}}}}}}));
  services_double.route("GET", D::kQqLyric, [](const testing::RecordedRequest& request) {
    // "作词：某人" only names a lyric writer and holds no sung line, so m1 is discarded and m2 is the
    // one kept.
    return Answer::json({{"lyric", request.param("songmid") == "m1" ? "作词：某人" : "[00:01.00]live"}});
  });
  // Duration is in seconds: 200 against the wanted 300000 ms is 100 seconds off, far past the 25
  // allowed for another artist. The later Kugou routes do hold a lyric, so a missing result comes
  // from that mismatch.
  DoubleJson kugou = DoubleJson::array({{{"FileHash", "h"}, {"SongName", "Song"}, {"SingerName", "Other"},
                                         {"Duration", 200}}});
  services_double.set_answer(D::kKugouSearch, Answer::json({{"data", {{"info", kugou}}}}));
  services_double.set_answer(D::kKugouLyricSearch,
                             Answer::json({{"candidates", {{{"id", 1}, {"accesskey", "k"}}}}}));
  services_double.set_answer(D::kKugouDownload, Answer::json({{"content", "kugou words"}}));
  auto ranked = collect_lyric_candidates(services, 300000, "Song", "Singer");
  // QQ's first answer kept one (the credit-only lyric was discarded): not
  // asked again. Kugou's other artist of the wrong length was discarded
  // both times.
  EXPECT_EQ(services_double.count(D::kQqSearch), 1u);
  EXPECT_EQ(services_double.count(D::kKugouSearch), 2u);
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].lyric, "[00:01.00]live");
}

using FetchTest = ProviderTest;

// The file id is trimmed before the track is found, and the empty title and artist arguments are
// filled from the track.
TEST_F(FetchTest, AStoredLyricAnswersWithoutRequestsUnlessForced) {
  auto row = testing::track("t1", "Song", "Singer", "Album");
  row.lyric = "[00:01.00]stored";
  row.lyric_source = "酷我音乐";
  row.duration_ms = 180000;
  write_tracks({row});
  auto stored = music_fetch_lyric(services, " t1 ", "", "", std::nullopt, false);
  // The outer value says the command succeeded, the inner one that there is a lyric. Both are
  // checked before the double dereference.
  ASSERT_TRUE(stored);
  ASSERT_TRUE(*stored);
  EXPECT_EQ(**stored, (MusicLyricSong{"Song", "Singer", "[00:01.00]stored", "酷我音乐", 180000}));
  EXPECT_TRUE(services_double.requests().empty());

  // Forced, nothing found: the stored lyric again, stored again.
  auto forced = music_fetch_lyric(services, "t1", "", "", std::nullopt, true);
  ASSERT_TRUE(forced && *forced);
  EXPECT_EQ((*forced)->lyric, "[00:01.00]stored");
  // Proves that the forced call really went to the services, and that the stored lyric came back
  // only after they had nothing.
  EXPECT_FALSE(services_double.requests().empty());
  auto get = services_double.requests_to(D::kLrclibGet);
  ASSERT_FALSE(get.empty());  // the track's own title and artist
  EXPECT_EQ(get[0].param("track_name"), "Song");
  EXPECT_EQ(get[0].param("artist_name"), "Singer");
  EXPECT_EQ(read_tracks()[0].lyric, "[00:01.00]stored");
}

TEST_F(FetchTest, AFetchedLyricIsStoredOnceAndThenAnsweredFromTheTrack) {
  auto row = testing::track("t1", "Song", "Singer", "Album");
  row.lyric = "纯音乐，请欣赏";  // a placeholder is no stored lyric
  row.duration_ms = 200000;
  write_tracks({row, testing::track("t2", "Other", "Singer", "Album")});
  // The service gives 201 seconds while the track says 200000 ms. The result below carries 200000,
  // so the track's own length wins over the fetched one.
  services_double.set_answer(D::kLrclibGet, Answer::json({{"trackName", "Song"}, {"artistName", "Singer"},
                                                          {"duration", 201}, {"syncedLyrics", "[00:01.00]la"}}));
  auto found = music_fetch_lyric(services, "t1", "", "", std::nullopt, false);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (MusicLyricSong{"Song", "Singer", "[00:01.00]la", "LRCLIB", 200000}));
  EXPECT_EQ(services_double.count(D::kLrclibGet), 1u);
  EXPECT_EQ(services_double.requests_to(D::kLrclibGet)[0].param("track_name"), "Song");
  auto tracks = read_tracks();
  EXPECT_EQ(tracks[0].lyric, "[00:01.00]la");
  EXPECT_EQ(tracks[0].lyric_source, "LRCLIB");
  // Only the row of the asked file id is changed; its neighbour by the same singer stays without a
  // lyric.
  EXPECT_FALSE(tracks[1].lyric);
  auto again = music_fetch_lyric(services, "t1", "Song", "Singer", std::nullopt, false);
  ASSERT_TRUE(again && *again);
  // The count is still 1, so the second call was answered from the row that the first one had
  // written.
  EXPECT_EQ(services_double.count(D::kLrclibGet), 1u);
}

TEST_F(FetchTest, TheTracksAlbumAndLengthGoToTheExactLookUp) {
  auto row = testing::track("t1", "Song", "Singer", "The Album");
  row.duration_ms = 233400;
  write_tracks({row});
  services_double.set_answer(
      D::kLrclibGet, Answer::json(doubles::music_services::replies::lrclib_record(
                         3396226, "Song", "Singer", "The Album", 233.0, "[00:17.12] found")));
  auto found = music_fetch_lyric(services, "t1", "", "", std::nullopt, true);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->lyric, "[00:17.12] found");
  auto get = services_double.requests_to(D::kLrclibGet);
  // One request is enough because the exact record is accepted at once; neither a search nor
  // another service is needed for this result.
  ASSERT_EQ(get.size(), 1u);
  // Pairs are compared in order. The track's 233400 ms go out as 233 whole seconds.
  EXPECT_EQ(get[0].params, (Pairs{{"artist_name", "Singer"},
                                  {"track_name", "Song"},
                                  {"album_name", "The Album"},
                                  {"duration", "233"}}));
}

TEST_F(FetchTest, AnUnknownFileIdSearchesWithTheArgumentsAndWritesNothing) {
  write_tracks({testing::track("t1", "Song", "Singer", "Album")});
  const std::string before = read_tracks()[0].file_id;
  // The reply names neither title, artist nor length, so those of the result can only come from
  // the arguments, with the spaces around " Tune " removed.
  services_double.set_answer(D::kLrclibGet, Answer::json({{"syncedLyrics", "[00:01.00]x"}}));
  auto found = music_fetch_lyric(services, "nobody", " Tune ", " Band ", 1000, false);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->title, "Tune");
  EXPECT_EQ((*found)->duration_ms, 1000u);
  EXPECT_FALSE(read_tracks()[0].lyric);
  EXPECT_EQ(before, "t1");
  // With no file id and no title there is nothing to search for. That is a success without a
  // lyric, not an error.
  auto nothing = music_fetch_lyric(services, "", "", "", std::nullopt, false);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

}  // namespace
}  // namespace zoz::music_providers
