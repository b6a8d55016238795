// The cover and artist-picture services against the double, the ranking of
// candidates, the automatic single-item choices and the cover batch.
#include <algorithm>
#include <atomic>

#include "music/albums_artists.h"
#include "music/music_views.h"
#include "music/track_edits.h"
#include "music_providers/artwork_choices.h"
#include "music_providers/cover_services.h"
#include "provider_fixture.h"

namespace zoz::music_providers {
namespace {

using doubles::music_services::Answer;
using testing::callback;
using testing::DoubleJson;
using testing::Pairs;
using testing::ProviderTest;
using D = testing::MusicServicesDouble;

using CoverTest = ProviderTest;

// The one address fills both the picture and the thumbnail, and both marks start false. Tests use
// the result as input for the ranking and also as an expected value, so comparing a found
// candidate with it also checks that it is neither matched nor in consensus.
MusicCoverCandidate offer(std::string title, std::string artist, std::string source, std::string url) {
  return {std::move(title), std::move(artist), std::move(source), url, url, false, false};
}

// Reduces a ranked list to its addresses in order, so that a ranking test can compare the order
// alone and check the marks separately.
std::vector<std::string> urls(const std::vector<MusicCoverCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.url);
  return out;
}

// Nests the songs under data.song.list, the path on which the QQ Music reader looks for them.
DoubleJson qq_reply(const DoubleJson& list) {
  return {{"data", {{"song", {{"list", list}}}}}};
}

// Each reply mixes one usable entry with entries that must be skipped, so the four expected
// candidates show both which members are read and which gaps drop an entry. The requests are then
// compared parameter by parameter.
TEST_F(CoverTest, AlbumSearchAsksFourServicesAndReadsEachReply) {
  DoubleJson qq = DoubleJson::array();
  // A blank albummid does not count as an id: the reader goes on to album.mid, and that "x" ends
  // up in the expected picture address.
  qq.push_back({{"albummid", " "}, {"album", {{"mid", "x"}, {"title", "Blue"}}}, {"songname", "One"},
                {"singer", {{{"name", "Singer"}}}}});
  // Without an album id there is nothing to build a picture address from, so this entry yields no
  // candidate.
  qq.push_back({{"songname", "No album id"}});
  // The QQ Music reply goes out as text inside a callback here, while the next test sends the same
  // structure as bare JSON. The reader has to accept both.
  services_double.set_answer(D::kQqSearch, Answer::text(callback(qq_reply(qq))));
  DoubleJson netease = DoubleJson::array();
  // An "al" that is present but null still hides "album": the picture beside it is not used. The
  // next entry has no "al" at all, and only then is "album" read.
  netease.push_back({{"name", "S"}, {"al", nullptr}, {"album", {{"picUrl", "https://n/skip.jpg"}}}});
  netease.push_back({{"name", "S"}, {"album", {{"picUrl", "https://n/a.jpg"}, {"name", "Blue LP"}}},
                     {"ar", DoubleJson::array()}});
  services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"songs", netease}}}}));
  DoubleJson itunes = DoubleJson::array();
  // The size occurs twice in this address and both places are rewritten to 1000x1000bb. The entry
  // names no collection, so its title becomes the album name searched for, "Blue".
  itunes.push_back({{"artworkUrl100", "https://i/100x100bb/art/100x100bb.jpg"}, {"artistName", "Apple Artist"}});
  itunes.push_back({{"artworkUrl100", " "}, {"collectionName", "Blank"}});
  itunes.push_back({{"collectionName", "Missing"}});
  services_double.set_answer(D::kItunesSearch, Answer::json({{"results", itunes}}));
  DoubleJson deezer = DoubleJson::array();
  // A null cover_xl is passed over and cover_big is taken. The entry after this one has no cover
  // member at all and is dropped.
  deezer.push_back({{"title", "Blue"}, {"cover_xl", nullptr}, {"cover_big", "https://d/big.jpg"},
                    {"artist", {{"name", "Deezer Artist"}}}});
  deezer.push_back({{"title", "No cover"}});
  services_double.set_answer(D::kDeezerAlbums, Answer::json({{"data", deezer}}));

  auto found = search_cover_candidates(services, "Blue", "");
  ASSERT_TRUE(found);
  // The ranked order is Apple Music, Deezer, QQ Music, NetEase, which is not the order in which
  // the services are asked. No candidate is marked as matched although three titles equal the
  // search, because the searched artist is empty.
  std::vector<MusicCoverCandidate> expected = {
      offer("Blue", "Apple Artist", "Apple Music", "https://i/1000x1000bb/art/1000x1000bb.jpg"),
      offer("Blue", "Deezer Artist", "Deezer", "https://d/big.jpg"),
      offer("Blue", "Singer", "QQ 音乐", services.qqmusic_image + "/music/photo_new/T002R800x800M000x.jpg"),
      offer("Blue LP", "", "网易云音乐", "https://n/a.jpg"),
  };
  EXPECT_EQ(*found, expected);
  for (const char* route : {D::kQqSearch, D::kNeteaseSearch, D::kItunesSearch, D::kDeezerAlbums}) {
    ASSERT_EQ(services_double.count(route), 1u) << route;
  }
  auto qq_asked = services_double.requests_to(D::kQqSearch)[0];
  EXPECT_EQ(qq_asked.params, (Pairs{{"w", "Blue"}, {"p", "1"}, {"n", "8"}, {"format", "json"},
                                    {"platform", "yqq.json"}}));
  EXPECT_EQ(qq_asked.header("referer"), services.qqmusic_web + "/");
  auto netease_asked = services_double.requests_to(D::kNeteaseSearch)[0];
  EXPECT_EQ(netease_asked.form, (Pairs{{"s", "Blue"}, {"type", "1"}, {"limit", "8"}, {"offset", "0"}}));
  EXPECT_EQ(netease_asked.header("referer"), services.netease + "/");
  EXPECT_EQ(services_double.requests_to(D::kItunesSearch)[0].params,
            (Pairs{{"term", "Blue"}, {"media", "music"}, {"entity", "album"}, {"limit", "8"}}));
  EXPECT_EQ(services_double.requests_to(D::kDeezerAlbums)[0].params, (Pairs{{"q", "Blue"}, {"limit", "8"}}));
  // The list is compared as a whole, so the order of asking counts too: QQ Music, NetEase, iTunes,
  // Deezer. It is independent of the order in which the candidates are ranked.
  EXPECT_EQ(services_double.routes(),
            (std::vector<std::string>{D::kQqSearch, D::kNeteaseSearch, D::kItunesSearch, D::kDeezerAlbums}));

  // The reset drops the prepared answers and the recorded requests together, so the count of four
  // below belongs to this second search alone. Empty search words do not stop the requests from
  // going out.
  services_double.reset();
  auto empty = search_cover_candidates(services, "", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());  // every service failing is no error
  EXPECT_EQ(services_double.requests().size(), 4u);
  EXPECT_EQ(services_double.requests_to(D::kItunesSearch)[0].param("term"), "");
}

// Calls the two song searches directly. The last argument selects the title a candidate gets:
// false takes the song's name, true the album's. The double returns the same reply in both modes,
// so a difference in title can come only from that argument.
TEST_F(CoverTest, SongSearchesTitleByModeAndKeepHostileIdsOnTheImageServer) {
  DoubleJson qq = DoubleJson::array();
  qq.push_back({{"albummid", "A1"}, {"albumname", "Album B"}, {"songname", "Song A"}});
  // The id holds the characters that would end a path segment or start a query or fragment. The
  // entry also uses "title" instead of "songname" and names no album, which exercises both
  // fallbacks.
  qq.push_back({{"albummid", "../../x?y#z"}, {"title", "Song C"}});
  services_double.set_answer(D::kQqSearch, Answer::json(qq_reply(qq)));
  auto track = qqmusic_cover_search(services, "Song A X", "Song A", "X", false);
  auto album = qqmusic_cover_search(services, "Album B X", "Album B", "X", true);
  ASSERT_EQ(track.size(), 2u);
  ASSERT_EQ(album.size(), 2u);
  EXPECT_EQ(track[0].title, "Song A");
  EXPECT_EQ(album[0].title, "Album B");
  EXPECT_EQ(track[1].title, "Song C");
  EXPECT_EQ(album[1].title, "Album B");  // no album name: the name searched for
  // The entry lists no singer, so the artist searched for stands in.
  EXPECT_EQ(track[0].artist, "X");
  // Each slash, the question mark and the hash are percent-encoded, so the whole id remains part
  // of one file name below /music/photo_new/. The dots stay as they are, because without real
  // slashes they cannot climb to another directory.
  EXPECT_EQ(track[1].url,
            services.qqmusic_image + "/music/photo_new/T002R800x800M000..%2F..%2Fx%3Fy%23z.jpg");
  EXPECT_EQ(track[1].thumb, track[1].url);

  DoubleJson netease = DoubleJson::array();
  // The address and the artist name are both trimmed, and only the first of the two artists is
  // kept: " First " becomes "First" and "Second" is left out.
  netease.push_back({{"name", "Track"}, {"al", {{"picUrl", " https://n/p.jpg "}, {"name", "LP"}}},
                     {"ar", {{{"name", " First "}}, {{"name", "Second"}}}}});
  // An empty "al" offers no picture, and the bare string after it is not an object. Both are
  // skipped without spoiling the usable entry, hence exactly one song below.
  netease.push_back({{"al", DoubleJson::object()}});
  netease.push_back("not an object");
  services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"songs", netease}}}}));
  auto songs = netease_cover_search(services, "q", "Name", "Artist", false);
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0], offer("Track", "First", "网易云音乐", "https://n/p.jpg"));
  EXPECT_EQ(netease_cover_search(services, "q", "Name", "Artist", true)[0].title, "LP");
}

// NetEase is asked before Deezer, yet Deezer's pictures come first in the result. The match
// ignores case, since "Lamps" is marked for the search "lamps".
TEST_F(CoverTest, ArtistSearchAsksNeteaseThenDeezer) {
  DoubleJson artists = DoubleJson::array();
  // An empty picUrl counts as absent, so img1v1Url supplies the picture. The second artist has
  // neither and is dropped.
  artists.push_back({{"name", "Lamps"}, {"picUrl", ""}, {"img1v1Url", "https://n/lamps.jpg"}});
  artists.push_back({{"name", "No picture"}});
  services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"artists", artists}}}}));
  DoubleJson deezer = DoubleJson::array();
  // With both sizes present the extra-large picture wins. The next entry has only the big one and
  // no name, so it takes the searched name as its title.
  deezer.push_back({{"name", "Lamps"}, {"picture_xl", "https://d/xl.jpg"}, {"picture_big", "https://d/big.jpg"}});
  deezer.push_back({{"picture_big", "https://d/only-big.jpg"}});
  services_double.set_answer(D::kDeezerArtists, Answer::json({{"data", deezer}}));
  auto found = search_artist_image_candidates(services, "lamps");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].title, "Lamps");
  // A Deezer candidate carries the name as it was searched, "lamps", in its artist member, while
  // the NetEase one below repeats the spelling of the reply, "Lamps", in both members.
  EXPECT_EQ((*found)[0].artist, "lamps");
  EXPECT_EQ((*found)[0].source, "Deezer");
  EXPECT_TRUE((*found)[0].matched);
  EXPECT_EQ((*found)[1].url, "https://d/only-big.jpg");
  EXPECT_EQ((*found)[1].title, "lamps");
  EXPECT_EQ((*found)[2], (MusicCoverCandidate{"Lamps", "Lamps", "网易云音乐", "https://n/lamps.jpg",
                                              "https://n/lamps.jpg", true, false}));
  // The artist search uses the same NetEase route as the song search and differs in its type, 100
  // instead of 1. An answer prepared for that route therefore has to hold "artists", not "songs".
  EXPECT_EQ(services_double.requests_to(D::kNeteaseSearch)[0].form,
            (Pairs{{"s", "lamps"}, {"type", "100"}, {"limit", "8"}, {"offset", "0"}}));
  EXPECT_EQ(services_double.requests_to(D::kDeezerArtists)[0].params, (Pairs{{"q", "lamps"}, {"limit", "8"}}));
  EXPECT_EQ(services_double.requests().size(), 2u);
}

namespace replies = doubles::music_services::replies;

TEST_F(CoverTest, ADeezerPlaceholderIsNoPicture) {
  // Three artists without a picture share Deezer's blank address (an
  // empty image hash); the one real picture must win.
  const std::string cdn = "https://cdn.example";
  DoubleJson artists = DoubleJson::array();
  // The last argument is the image hash that becomes part of the picture address. The three
  // artists below pass an empty one, and their addresses are then recognised as blank and left
  // out.
  artists.push_back(replies::deezer_artist(cdn, 27, "Night Lamps", "f2bc007e9133c946ac3c3907ddc5d2ea"));
  artists.push_back(replies::deezer_artist(cdn, 1477045, "Night Lamps - Stardust", ""));
  artists.push_back(replies::deezer_artist(cdn, 4189975, "Made famous by Night Lamps", ""));
  artists.push_back(replies::deezer_artist(cdn, 1199887, "Night Lamps's Karaoke Band", ""));
  services_double.set_answer(D::kDeezerArtists, Answer::json(replies::deezer_list(artists, 4)));
  auto found = search_artist_image_candidates(services, "Night Lamps");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].url,
            cdn + "/images/artist/f2bc007e9133c946ac3c3907ddc5d2ea/1000x1000-000000-80-0-0.jpg");
  EXPECT_TRUE((*found)[0].matched);

  // The same for an album cover; a blank extra-large one with a real big
  // one takes the big one.
  DoubleJson by = replies::deezer_artist(cdn, 27, "Night Lamps", "f2bc007e9133c946ac3c3907ddc5d2ea");
  DoubleJson albums = DoubleJson::array();
  albums.push_back(replies::deezer_album(cdn, 1, "Blue", "", by));
  DoubleJson half = replies::deezer_album(cdn, 2, "Blue", "2e018122cb56986277102d2041a592c8", by);
  // The double slash stands where the image hash would be. Only the extra-large address is
  // replaced, so the helper's 500x500 cover_big still carries the real hash and is the address
  // expected below. The first album has no hash in any size and yields nothing.
  half["cover_xl"] = cdn + "/images/cover//1000x1000-000000-80-0-0.jpg";
  albums.push_back(half);
  services_double.set_answer(D::kDeezerAlbums, Answer::json(replies::deezer_list(albums, 2)));
  auto covers = search_cover_candidates(services, "Blue", "Night Lamps");
  ASSERT_TRUE(covers);
  ASSERT_EQ(covers->size(), 1u);
  EXPECT_EQ((*covers)[0].url, cdn + "/images/cover/2e018122cb56986277102d2041a592c8/500x500-000000-80-0-0.jpg");
}

TEST_F(CoverTest, DeezersRefusalsAndBlankPicturesCostOnlyDeezer) {
  // Deezer refuses with HTTP 200 and an error object in place of "data";
  // an answer of placeholders only offers nothing. The other services'
  // pictures stay.
  services_double.set_answer(
      D::kDeezerAlbums,
      Answer::json({{"error", {{"type", "DataException"}, {"message", "no data"}, {"code", 800}}}}));
  services_double.set_answer(
      D::kItunesSearch,
      Answer::json({{"resultCount", 1},
                    {"results", {replies::itunes_album("Blue", "Night Lamps",
                                                       "https://is1.example/a/source/{}bb.jpg")}}}));
  auto covers = search_cover_candidates(services, "Blue", "Night Lamps");
  ASSERT_TRUE(covers);
  // The refused Deezer search adds no candidates and no error, so the single Apple Music cover is
  // the whole result. QQ Music and NetEase have no answer prepared here and add nothing either.
  ASSERT_EQ(covers->size(), 1u);
  EXPECT_EQ((*covers)[0].source, "Apple Music");

  const std::string cdn = "https://cdn.example";
  DoubleJson blank = DoubleJson::array();
  blank.push_back(replies::deezer_artist(cdn, 1477045, "Night Lamps - Stardust", ""));
  blank.push_back(replies::deezer_artist(cdn, 4189975, "Made famous by Night Lamps", ""));
  services_double.set_answer(D::kDeezerArtists, Answer::json(replies::deezer_list(blank, 2)));
  // NetEase gets the only usable picture. Finding exactly one candidate below shows that both
  // Deezer placeholders were dropped before the lists were joined into a result.
  services_double.set_answer(
      D::kNeteaseSearch,
      Answer::json({{"result",
                     {{"artists", {{{"name", "Night Lamps"}, {"picUrl", "https://n/lamps.jpg"}}}}}}}));
  auto artists = search_artist_image_candidates(services, "Night Lamps");
  ASSERT_TRUE(artists);
  ASSERT_EQ(artists->size(), 1u);
  EXPECT_EQ((*artists)[0].url, "https://n/lamps.jpg");
}

TEST(CoverPlaceholders, DeezerBlankAddressesAreRecognised) {
  // What these addresses share is an empty segment directly after /images/artist/ or
  // /images/cover/. Host, scheme and size suffix vary and play no part.
  for (const char* blank : {"https://e-cdns-images.dzcdn.net/images/artist//1000x1000-000000-80-0-0.jpg",
                            "https://e-cdns-images.dzcdn.net/images/cover//500x500-000000-80-0-0.jpg",
                            "http://cdn/images/artist//56x56.jpg"}) {
    EXPECT_TRUE(is_placeholder_picture(blank)) << blank;
  }
  // A double slash alone is not enough: in the third address it stands before "images", and in the
  // fourth there is no images path at all. Treating either as a placeholder would throw away a
  // real picture.
  for (const char* real : {"https://e-cdns-images.dzcdn.net/images/artist/f2bc/1000x1000-000000-80-0-0.jpg",
                           "https://d/xl.jpg", "http://host//images/x.jpg", "https://cdn/a//b.jpg"}) {
    EXPECT_FALSE(is_placeholder_picture(real)) << real;
  }
}

// Three address forms get three treatments. A size followed by "-75" is asked at 600x600, a size
// followed by "bb" at 1000x1000, and an address that names no size is passed on unchanged.
TEST_F(CoverTest, ItunesArtworkIsAskedLargeInTheFormItsAddressNamesItsSize) {
  DoubleJson results = DoubleJson::array();
  results.push_back(replies::itunes_album(
      "Hot Fuss", "The Lamps", "http://a1.phobos.example/us/r1000/056/Music/s05.bgvgwgjx.{}-75.jpg"));
  results.push_back(replies::itunes_album("Sam's Town", "The Lamps",
                                          "https://is1.example/image/thumb/Music/v4/ab/cd/source/{}bb.jpg"));
  results.push_back(replies::itunes_album("Odd", "The Lamps", "https://is1.example/a/b/art.jpg"));
  services_double.set_answer(D::kItunesSearch, Answer::json({{"resultCount", 3}, {"results", results}}));
  auto found = search_cover_candidates(services, "Hot Fuss", "The Lamps");
  ASSERT_TRUE(found);
  std::vector<std::string> expected = {
      "http://a1.phobos.example/us/r1000/056/Music/s05.bgvgwgjx.600x600-75.jpg",
      "https://is1.example/image/thumb/Music/v4/ab/cd/source/1000x1000bb.jpg",
      "https://is1.example/a/b/art.jpg"};
  std::vector<std::string> got;
  for (const auto& c : *found) got.push_back(c.url);
  // Only the rewriting of addresses is under test, so both lists are sorted to keep the ranking of
  // the three albums out of the comparison.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// The reply comes from the helper that writes the newer member names. Both modes must find the
// names there: if they did not, the titles would fall back to the deliberately different "Searched
// Name" and "Something".
TEST_F(CoverTest, QqCoversReadTheNewerMemberNames) {
  std::vector<replies::QqSong> list = {{"0039MnYb0qxYhV", "Sunny Day", "", "Jay", 269, "000MkMni19ClKG", "Leaf"}};
  services_double.set_answer(D::kQqSearch, Answer::text(callback(replies::qq_song_search("Leaf Jay", list))));
  auto album = qqmusic_cover_search(services, "Leaf Jay", "Searched Name", "Jay", true);
  ASSERT_EQ(album.size(), 1u);
  // The album id is appended straight after "M000". With the id 000MkMni19ClKG the address
  // therefore holds six zeros in a row, which is correct and not a doubled prefix.
  EXPECT_EQ(album[0], offer("Leaf", "Jay", "QQ 音乐",
                            services.qqmusic_image + "/music/photo_new/T002R800x800M000000MkMni19ClKG.jpg"));
  auto track = qqmusic_cover_search(services, "Sunny Day Jay", "Something", "Jay", false);
  ASSERT_EQ(track.size(), 1u);
  EXPECT_EQ(track[0].title, "Sunny Day");
}

// The comparison form lowers the case and drops ASCII spaces, round and square brackets, hyphens,
// underscores and the ideographic space U+3000. Full-width brackets, full stops, commas,
// apostrophes, "&" and "/" stay, and they count when two names are compared.
TEST(CoverRanking, ComparisonFormAndMatching) {
  EXPECT_EQ(normalize_cover_text(" Night Road (Remastered 2019) "), "nightroadremastered2019");
  EXPECT_EQ(normalize_cover_text("The_Lamps-[x]"), "thelampsx");
  EXPECT_EQ(normalize_cover_text("Song（Live）\u3000A.B, C'd & e/f"), "song（live）a.b,c'd&e/f");
  EXPECT_EQ(normalize_cover_text("ÀÉ\u0130"), "àé" "i\u0307");
  // Titles match when either comparison form contains the other. "nightroadremastered2019"
  // contains "nightroad", "road" lies within it, and "( )" reduces to the empty string, which any
  // text contains. The fourth fails on its artist and the fifth on its title, so they come last.
  auto ranked = rank_cover_candidates({offer("Night Road (Remastered 2019)", "the lamps", "Deezer", "1"),
                                       offer("Road", "The Lamps", "Deezer", "2"),
                                       offer("( )", "The Lamps", "Deezer", "3"),
                                       offer("Night Road", "Someone", "Deezer", "4"),
                                       offer("Song（Live）", "The Lamps", "Deezer", "5")},
                                      "Night Road", "The Lamps");
  EXPECT_EQ(urls(ranked), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  std::vector<bool> matched;
  for (const auto& c : ranked) matched.push_back(c.matched);
  EXPECT_EQ(matched, (std::vector<bool>{true, true, true, false, false}));
  // Each of these artists reduces to an empty comparison form. An empty searched artist matches
  // nothing, not even a candidate whose own artist is empty; otherwise a search by title alone
  // would mark its results as matched.
  for (const char* artist : {"", " ( ) ", "\u3000"}) {
    for (const auto& c : rank_cover_candidates({offer("Night Road", "", "Deezer", "1"),
                                                offer("Night Road", "x", "Deezer", "2")},
                                               "Night Road", artist)) {
      EXPECT_FALSE(c.matched) << artist;
    }
  }
  // The full-width brackets survive, so "song（live）" and "songlive" do not contain one another and
  // the title fails although the artist is equal.
  EXPECT_FALSE(rank_cover_candidates({offer("Song（Live）", "A", "Deezer", "1")}, "Song Live", "A")[0].matched);
  auto one = rank_cover_candidates({offer("Blue", "X", "Deezer", "1")}, "Blue", "X");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].matched);
  EXPECT_TRUE(rank_cover_candidates({}, "Blue", "X").empty());
}

TEST(CoverRanking, MarksThenServiceOrderConsensusAndTwentyFour) {
  // An address that occurs twice earns the consensus mark, even when both come from the same
  // service, as "shared" does. Matched candidates go before unmatched ones, consensus decides
  // next, and the service order settles the rest: "both" leads "apple", yet "shared" stays behind
  // "matched".
  std::vector<MusicCoverCandidate> pool = {
      offer("Other", "Nobody", "网易云音乐", "plain"),
      offer("Blue", "X", "网易云音乐", "matched"),
      offer("Other", "Nobody", "QQ 音乐", "shared"),
      offer("Other", "Nobody", "QQ 音乐", "shared"),
      offer("Blue", "X", "QQ 音乐", "both"),
      offer("Blue", "X", "Deezer", "both"),
      offer("Blue", "X", "Apple Music", "apple"),
      offer("Blue", "X", "Deezer", "deezer"),
  };
  auto ranked = rank_cover_candidates(pool, "Blue", "X");
  // Deezer's "both" sorts before QQ Music's twin, which is dropped beside
  // it; the two "shared" likewise.
  EXPECT_EQ(urls(ranked), (std::vector<std::string>{"both", "apple", "deezer", "matched", "shared", "plain"}));
  EXPECT_EQ(ranked[0].source, "Deezer");
  EXPECT_TRUE(ranked[0].consensus && ranked[0].matched);
  EXPECT_TRUE(ranked[4].consensus && !ranked[4].matched);
  // Both "u" entries have the consensus mark, but the second is unmatched and sorts behind "v".
  // Only equal addresses that end up side by side are merged, so this one remains in the list
  // twice.
  auto apart = rank_cover_candidates({offer("Blue", "X", "Deezer", "u"), offer("Blue", "X", "Apple Music", "v"),
                                      offer("No", "X", "Deezer", "u")},
                                     "Blue", "X");
  EXPECT_EQ(urls(apart), (std::vector<std::string>{"u", "v", "u"}));  // consensus without neighbours
  // The comparison is on the written text, so it fixes the names of the members and their order as
  // well as the values.
  support::OrderedJson json = ranked[0];
  EXPECT_EQ(support::write_json(json),
            R"({"title":"Blue","artist":"X","source":"Deezer","url":"both","thumb":"both","matched":true,"consensus":true})");

  // None of the thirty matches and all have the same service, so the sort has nothing to tell them
  // apart and must keep their input order. The cut then leaves 0 to 23.
  std::vector<MusicCoverCandidate> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(offer("t", "a", "Deezer", std::to_string(i)));
  auto kept = rank_cover_candidates(thirty, "Blue", "X");
  ASSERT_EQ(kept.size(), 24u);
  EXPECT_EQ(kept.back().url, "23");
}

// Answers the album search on Deezer with these covers, first best.
void deezer_covers(D& d, const std::vector<std::pair<std::string, std::string>>& title_url,
                   const std::string& artist) {
  DoubleJson data = DoubleJson::array();
  for (const auto& [title, url] : title_url) {
    // Every entry gets the same artist, so a test that wants one candidate matched and another not
    // must make the difference in the titles.
    data.push_back({{"title", title}, {"cover_xl", url}, {"artist", {{"name", artist}}}});
  }
  d.set_answer(D::kDeezerAlbums, Answer::json({{"data", data}}));
}

// Builds the id from the album and artist text joined by the byte 0x1F. Both must be given exactly
// as the track stores them, spaces included: a later test passes "Lamps " with its trailing space
// for this reason.
std::int64_t album_id(const std::string& album, const std::string& artist) {
  return music::music_short_id(album + "\x1F" + artist);
}

TEST_F(CoverTest, AutoAlbumCoverCopiesATrackCoverOrTakesOnlyTrustedCandidates) {
  auto a1 = testing::track("a1", "One", "Singer", "Blue");
  auto a2 = testing::track("a2", "Two", "Singer", "Blue");
  // The spaces around the address must be gone from both the returned value and the stored album
  // cover.
  a2.cover = " https://own/cover.jpg ";
  auto b1 = testing::track("b1", "Three", "Singer", "Red");
  write_tracks({a1, a2, b1});
  // One track of the album already has a cover, so it is copied to both tracks of "Blue" and no
  // service is asked. The track from "Red" stays untouched.
  auto copied = music_auto_album_cover(services, album_id("Blue", "Singer"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, "https://own/cover.jpg");
  EXPECT_TRUE(services_double.requests().empty());
  auto tracks = read_tracks();
  EXPECT_EQ(tracks[0].album_cover, "https://own/cover.jpg");
  EXPECT_EQ(tracks[1].album_cover, "https://own/cover.jpg");
  EXPECT_FALSE(tracks[2].album_cover);

  deezer_covers(services_double, {{"Something Else", "https://d/else.jpg"}}, "Nobody");
  auto untrusted = music_auto_album_cover(services, album_id("Red", "Singer"));
  // Two layers are checked here. The call itself succeeds, but the optional inside it is empty:
  // finding no acceptable candidate is an ordinary outcome, and nothing is written to the index.
  ASSERT_TRUE(untrusted);
  EXPECT_FALSE(*untrusted);
  EXPECT_FALSE(read_tracks()[2].album_cover);
  EXPECT_EQ(services_double.requests_to(D::kDeezerAlbums)[0].param("q"), "Red Singer");

  // Now the artist fits both entries and the title decides. "Red (Deluxe)" reduces to "reddeluxe",
  // which contains "red", so it is chosen over "Something Else" although that comes first in the
  // reply.
  deezer_covers(services_double, {{"Something Else", "https://d/else.jpg"}, {"Red (Deluxe)", "https://d/red.jpg"}},
                "Singer");
  auto trusted = music_auto_album_cover(services, album_id("Red", "Singer"));
  ASSERT_TRUE(trusted);
  EXPECT_EQ(*trusted, "https://d/red.jpg");
  EXPECT_EQ(read_tracks()[2].album_cover, "https://d/red.jpg");

  // An id that belongs to no album is an error, unlike a search that finds nothing suitable.
  auto missing = music_auto_album_cover(services, 12345);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "music_album_missing");
  EXPECT_EQ(missing.error().message, "找不到需要补全封面的专辑");
}

TEST_F(CoverTest, AutoTrackCoverSearchesSongsAndReplacesOnlyWithATrustedOne) {
  auto t = testing::track("t1", " Song ", "Singer", "Blue");
  t.cover = "https://old/cover.jpg";
  write_tracks({t});
  // With false as the last argument an existing cover is returned as it is and no request goes
  // out. The calls below pass true, which searches in spite of the cover.
  auto kept = music_auto_track_cover(services, "t1", false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "https://old/cover.jpg");
  EXPECT_TRUE(services_double.requests().empty());

  // Neither the title nor the artist fits the track. Even when a replacement is asked for, the old
  // cover must survive a search that brings only such candidates.
  DoubleJson qq = DoubleJson::array({{{"albummid", "m1"}, {"songname", "Different"}, {"singer", {{{"name", "Z"}}}}}});
  services_double.set_answer(D::kQqSearch, Answer::json(qq_reply(qq)));
  auto untrusted = music_auto_track_cover(services, "t1", true);
  ASSERT_TRUE(untrusted);
  EXPECT_FALSE(*untrusted);
  EXPECT_EQ(read_tracks()[0].cover, "https://old/cover.jpg");
  EXPECT_EQ(services_double.requests_to(D::kQqSearch)[0].param("w"), "Song Singer");
  // NetEase is asked although QQ Music has already answered with a candidate: the track search
  // collects from both before it chooses.
  EXPECT_EQ(services_double.count(D::kNeteaseSearch), 1u);

  // The QQ Music answer with the wrong song is still in place. The NetEase candidate matches title
  // and artist, so it is taken and stored in place of the old cover.
  DoubleJson netease = DoubleJson::array({{{"name", "Song"}, {"al", {{"picUrl", "https://n/song.jpg"}}},
                                           {"ar", {{{"name", "Singer"}}}}}});
  services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"songs", netease}}}}));
  auto replaced = music_auto_track_cover(services, "t1", true);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, "https://n/song.jpg");
  EXPECT_EQ(read_tracks()[0].cover, "https://n/song.jpg");

  // Track ids are compared exactly. The title is trimmed for the search words, but an id with a
  // leading space names no track.
  auto spaced = music_auto_track_cover(services, " t1", false);
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().code, "music_track_missing");
}

TEST_F(CoverTest, AutoArtistImageSearchesWhenTheImageIsBlank) {
  auto t = testing::track("t1", "Song", "Lamps", "Blue");
  // An image of spaces alone counts as missing, so the search runs instead of returning it.
  t.artist_image = "  ";
  write_tracks({t});
  auto artists = music::load_music_artists();
  ASSERT_TRUE(artists && artists->size() == 1u);
  DoubleJson deezer = DoubleJson::array({{{"name", "LAMPS"}, {"picture_xl", "https://d/lamps.jpg"}}});
  services_double.set_answer(D::kDeezerArtists, Answer::json({{"data", deezer}}));
  auto chosen = music_auto_artist_image(services, (*artists)[0].id);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "https://d/lamps.jpg");
  EXPECT_EQ(read_tracks()[0].artist_image, "https://d/lamps.jpg");
  // With the answers and the request record gone, the address can come only from the index, and
  // the empty record shows that the stored image spares a second search.
  services_double.reset();
  auto again = music_auto_artist_image(services, (*artists)[0].id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "https://d/lamps.jpg");
  EXPECT_TRUE(services_double.requests().empty());
  auto missing = music_auto_artist_image(services, (*artists)[0].id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "找不到需要补全图片的艺人");
}

TEST_F(CoverTest, TheBatchOnAnEmptyIndexWritesItAndCountsNothing) {
  // The flag starts out set, as a cancel from earlier would leave it. The batch still returns the
  // plain empty result and leaves the flag cleared.
  std::atomic<bool> cancel{true};
  auto result = music_enrich_covers(services, cancel);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, MusicEnrichResult{});
  EXPECT_TRUE(std::filesystem::exists(data() / "music-tracks.json"));
  EXPECT_FALSE(cancel.load());
}

TEST_F(CoverTest, TheBatchTakesTheFirstHttpCandidateAndKeepsEditsMadeMeanwhile) {
  auto a = testing::track("a", "One", "Artist", "Blue");
  // This artist differs from the others only in case. The index keeps them apart: each spelling
  // gets its own search, and each track receives the picture found for its own spelling.
  auto b = testing::track("b", "Two", "artist", "Red");
  auto c = testing::track("c", "Three", "Artist", "Green");
  c.album_cover = "";  // present, though empty: counts as a cover
  auto d = testing::track("d", "Four", std::nullopt, "Grey");
  d.cover = "https://own/d.jpg";
  write_tracks({a, b, c, d});
  // The first candidate of each album search is an address the setters
  // refuse; the second is taken whatever its marks. While the search of
  // the first album runs, another command edits a track.
  bool edited = false;
  services_double.route("GET", D::kDeezerAlbums, [&edited](const testing::RecordedRequest& request) {
    // Only the first search makes the edit, while the batch is already working. Were the batch to
    // write back the tracks as it read them at the start, this cover would be lost, which the
    // check on track "c" would show.
    if (!edited) {
      edited = music::set_music_track_cover("c", "https://edit/c.jpg").has_value();
    }
    // The second address contains the search words, so each stored cover tells which search it
    // came from. Its title matches no album: the batch takes it all the same, whereas the
    // single-item command above leaves such a candidate alone.
    DoubleJson data = DoubleJson::array({{{"title", "x"}, {"cover_xl", "file:///x.png"}},
                                         {{"title", "x"}, {"cover_xl", "https://d/" + request.param("q") + ".jpg"}}});
    return Answer::json({{"data", data}});
  });
  services_double.route("GET", D::kDeezerArtists, [](const testing::RecordedRequest& request) {
    return Answer::json({{"data", {{{"name", "?"}, {"picture_xl", "https://p/" + request.param("q") + ".jpg"}}}}});
  });
  std::atomic<bool> cancel{false};
  auto result = music_enrich_covers(services, cancel);
  ASSERT_TRUE(result);
  EXPECT_TRUE(edited);
  // Four tracks form four albums. Covers are found for Blue and Red, and pictures for the two
  // spellings of the artist. Green keeps its empty album cover, Grey gets none, and the final
  // false says that the batch was not cancelled.
  EXPECT_EQ(*result, (MusicEnrichResult{4, 2, 2, 2, false}));
  auto tracks = read_tracks();
  EXPECT_EQ(tracks[0].album_cover, "https://d/Blue Artist.jpg");
  EXPECT_EQ(tracks[1].album_cover, "https://d/Red artist.jpg");
  EXPECT_EQ(tracks[2].album_cover, "");
  EXPECT_EQ(tracks[2].cover, "https://edit/c.jpg");
  // The batch does not copy this track's own cover to its album, as the single-album command
  // would. Without an artist the track gets no artist picture either.
  EXPECT_FALSE(tracks[3].album_cover);
  EXPECT_EQ(tracks[0].artist_image, "https://p/Artist.jpg");
  EXPECT_EQ(tracks[1].artist_image, "https://p/artist.jpg");
  EXPECT_EQ(tracks[2].artist_image, "https://p/Artist.jpg");
  EXPECT_FALSE(tracks[3].artist_image);
  for (const auto& request : services_double.requests()) {
    EXPECT_EQ(request.route.find("/images"), std::string::npos);  // nothing fetched from the replies
  }
}

TEST_F(CoverTest, ACancelDuringTheAlbumWalkSavesTheCoversSoFar) {
  write_tracks({testing::track("a", "One", "Artist", "A"), testing::track("b", "Two", "Artist", "B")});
  std::atomic<bool> cancel{false};
  services_double.route("GET", D::kDeezerAlbums, [&cancel](const testing::RecordedRequest&) {
    cancel.store(true);  // as music_cancel_job would, while the first album is searched
    return Answer::json({{"data", {{{"title", "A"}, {"cover_xl", "https://d/a.jpg"}}}}});
  });
  auto result = music_enrich_covers(services, cancel);
  ASSERT_TRUE(result);
  // The cover of the album being searched when the flag was set is kept and saved. The second
  // album and the artist pictures are not started, and the final true reports the cancel.
  EXPECT_EQ(*result, (MusicEnrichResult{2, 1, 1, 0, true}));
  // The flag is cleared again by the time the batch returns, so the cancel does not linger in it.
  EXPECT_FALSE(cancel.load());
  EXPECT_EQ(services_double.count(D::kDeezerAlbums), 1u);
  EXPECT_EQ(services_double.count(D::kDeezerArtists), 0u);
  auto tracks = read_tracks();
  EXPECT_EQ(tracks[0].album_cover, "https://d/a.jpg");
  EXPECT_FALSE(tracks[1].album_cover);
}

TEST_F(CoverTest, CandidateCommandsByIdAndByName) {
  auto t = testing::track("t1", "Song", "Lamps ", "Blue");
  write_tracks({t});
  auto artists = music::load_music_artists();
  ASSERT_TRUE(artists && !artists->empty());
  auto by_id = music_artist_image_candidates(services, (*artists)[0].id);
  ASSERT_TRUE(by_id);
  // Searching by id sends the artist's name exactly as it is stored, trailing space included,
  // while the command by name below trims what it is given.
  EXPECT_EQ(services_double.requests_to(D::kDeezerArtists).back().param("q"), "Lamps ");
  auto by_name = music_artist_image_candidates_by_name(services, " Lamps ");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(services_double.requests_to(D::kDeezerArtists).back().param("q"), "Lamps");
  auto missing = music_artist_image_candidates(services, (*artists)[0].id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "找不到需要查找图片的艺人");

  services_double.reset();
  // The id needs the stored artist with its space, but the search words are trimmed before they
  // are joined and sent as "Blue Lamps".
  auto album = music_cover_candidates(services, album_id("Blue", "Lamps "));
  ASSERT_TRUE(album);
  EXPECT_EQ(services_double.requests().size(), 4u);
  EXPECT_EQ(services_double.requests_to(D::kDeezerAlbums)[0].param("q"), "Blue Lamps");
  // The unknown album is refused before any service is asked, so the number of requests stays at
  // four.
  auto no_album = music_cover_candidates(services, -5);
  ASSERT_FALSE(no_album);
  EXPECT_EQ(no_album.error().code, "music_album_missing");
  EXPECT_EQ(services_double.requests().size(), 4u);

  services_double.reset();
  DoubleJson qq = DoubleJson::array({{{"albummid", "m"}, {"songname", "Track"}, {"singer", {{{"name", "A"}}}}}});
  services_double.set_answer(D::kQqSearch, Answer::json(qq_reply(qq)));
  // The blank artist is trimmed to nothing and leaves no trailing space in the search words. The
  // title equals the candidate's, but without an artist it cannot be marked as matched.
  auto track = music_track_cover_candidates_by_name(services, " Track ", "   ");
  ASSERT_TRUE(track);
  ASSERT_EQ(track->size(), 1u);
  EXPECT_FALSE((*track)[0].matched);
  EXPECT_EQ(services_double.requests_to(D::kQqSearch)[0].param("w"), "Track");
  // A track search asks only QQ Music and NetEase, where an album search asks four services.
  EXPECT_EQ(services_double.requests().size(), 2u);
}

}  // namespace
}  // namespace zoz::music_providers
