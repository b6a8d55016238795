// The TMDB rules that need no server: requests, error texts, kinds, the
// score, candidates, the details mapping, key normalisation and the merge
// around locks.
#include <gtest/gtest.h>

#include "library/tmdb_apply.h"
#include "library/tmdb_client.h"
#include "library/tmdb_details.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"
#include "library/tmdb_images.h"
#include "library/tmdb_query.h"
#include "support/url.h"

namespace zoz::library {
namespace {
using support::Json;

// The bases are made up and end without a slash. The tests compare whole addresses built from
// them, so a change here changes the expected texts below.
TmdbServices services() {
  TmdbServices s;
  s.api_base = "https://api.example/3";
  s.image_base = "https://img.example/t/p";
  return s;
}

// The mode alone decides where the credential goes, since the key is the same in each case. Only
// the exact text v4 makes it a bearer header; V4 and a v4 with a leading blank are neither folded
// nor trimmed, and go the way of v3 and of no mode.
TEST(TmdbClient, TheCredentialTravelsByTheExactMode) {
  struct Case {
    std::optional<std::string> mode;
    bool bearer;
  } cases[] = {{"v4", true}, {"V4", false}, {"v3", false}, {std::nullopt, false}, {" v4", false}};
  for (const Case& c : cases) {
    const support::HttpRequest request =
        tmdb_request(services(), "/search/multi", TmdbSettings{"KEY", true, c.mode},
                     {{"query", "a b"}, {"language", "zh-CN"}});
    // The flag lets the cases without a bearer prove that the header is absent; the check inside
    // the loop would pass silently if there were no such header.
    bool has_authorization = false;
    for (const auto& header : request.headers) {
      if (header.name == "Authorization") {
        has_authorization = true;
        EXPECT_EQ(header.value, "Bearer KEY");
      }
    }
    EXPECT_EQ(has_authorization, c.bearer) << c.mode.value_or("none");
    if (c.bearer) {
      // Comparing the whole address also proves that a bearer key does not appear in it as well.
      // The blank in the query is written as a plus.
      EXPECT_EQ(request.url, "https://api.example/3/search/multi?query=a+b&language=zh-CN");
    } else {
      // Without a bearer the key goes first, ahead of the caller's parameters, which keep their
      // order.
      EXPECT_EQ(request.url, "https://api.example/3/search/multi?api_key=KEY&query=a+b&language=zh-CN")
          << c.mode.value_or("none");
    }
  }
}

TEST(TmdbClient, ErrorTextsKindsAndImages) {
  struct Text {
    const char* body;
    const char* text;
  } texts[] = {
      {R"({"status_message":"Invalid key","message":"other"})", "Invalid key"},
      {R"({"message":"only message"})", "only message"},
      {R"({"status_message":7,"message":"other"})", "HTTP 401"},
      {R"({"neither":1})", "HTTP 401"},
      {"not json", "HTTP 401"},
      {R"(["status_message"])", "HTTP 401"},
  };
  // A status_message wins over message. One of the wrong type does not fall through to message:
  // the 7 gives the bare status text, as do a body that is no JSON and an array that merely holds
  // the word.
  for (const Text& t : texts) EXPECT_EQ(tmdb_error_text(401, t.body), t.text) << t.body;

  struct Kind {
    const char* text;
    std::optional<std::string> kind;
  } kinds[] = {{"  TV ", "tv"}, {"Movie", "movie"}, {"电视剧", "tv"}, {"电视", "tv"}, {"剧集", "tv"},
               {"电影", "movie"}, {"series", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}};
  // Blanks around the word and letter case do not matter. A word outside the known ones, such as
  // series, gives no kind rather than a default.
  for (const Kind& k : kinds) EXPECT_EQ(parse_tmdb_kind(k.text), k.kind) << k.text;

  EXPECT_EQ(tmdb_image_url(services(), "w342", "/p.jpg"), "https://img.example/t/p/w342/p.jpg");
  EXPECT_EQ(tmdb_image_url(services(), "w342", ""), std::nullopt);
  // A poster path taken straight from an answer may have any JSON type; one that is no string
  // counts as no image, like the empty path above.
  const Json number = 5;
  EXPECT_EQ(tmdb_image_url(services(), "w342", &number), std::nullopt);
  EXPECT_EQ(tmdb_year_of("1995-12-15"), "1995");
  EXPECT_EQ(tmdb_year_of("199"), std::nullopt);
  // The text is five bytes, two digits and a character of three, so a check of the length alone
  // would let it pass. Its first four bytes end inside that character and must not be cut out as a
  // year.
  EXPECT_EQ(tmdb_year_of("19\xe5\xb9\xb4"), std::nullopt) << "four bytes that cut a character";
}

TEST(TmdbSearch, ScoresRankAndMakeCandidates) {
  const Json heat = Json::parse(
      R"({"media_type":"movie","id":949,"title":"Heat","original_title":"Heat","release_date":"1995-12-15"})");
  // The names match but for letter case. The total is 120 + 45 + 8 = 173 and 28 more for the
  // matching year.
  EXPECT_EQ(score_tmdb_result(heat, MatchQuery{"heat", "1995", false}), 201);
  // A series query against a film loses 18; against a series gains 30.
  EXPECT_EQ(score_tmdb_result(heat, MatchQuery{"Heat", std::nullopt, true}), 120 + 45 + 8 - 18);
  const Json show = Json::parse(R"({"media_type":"tv","id":1,"name":"The  Office","first_air_date":"2005"})");
  // The two blanks in the name match the single one in the query, because runs of blanks are
  // folded before comparing. The sum is 231; the candidate below, also a series with a matching
  // name but without a year, gets 203, again 28 less.
  EXPECT_EQ(score_tmdb_result(show, MatchQuery{"the office", "2005", true}), 120 + 45 + 16 + 30 + 20);
  // An empty title string is used as it is, not the name.
  const Json empty_title = Json::parse(R"({"media_type":"movie","title":"","name":"Heat"})");
  // Only the 8 that needs no matching name is left. Had the name stood in for the empty title, it
  // would have matched the query and scored far higher.
  EXPECT_EQ(score_tmdb_result(empty_title, MatchQuery{"Heat", std::nullopt, false}), 8);
  // U+3000 between the words is one blank.
  EXPECT_EQ(normalize_match_text("A\xe3\x80\x80" "B"), "a b");
  EXPECT_EQ(normalize_match_text(" \t "), "");

  // This result lacks an original name and has an empty date and an empty overview. The name
  // stands in for the first, the date gives no year, and the overview stays an empty string
  // instead of becoming absent.
  auto candidate = tmdb_candidate_from_result(
      services(),
      Json::parse(R"({"media_type":"tv","id":5,"name":"剧","first_air_date":"","poster_path":"/x.jpg","overview":""})"),
      MatchQuery{"剧", std::nullopt, true});
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->kind, "电视剧");
  EXPECT_EQ(candidate->original_title, "剧");
  EXPECT_EQ(candidate->year, std::nullopt);
  EXPECT_EQ(candidate->overview, "");
  EXPECT_EQ(candidate->poster_url, "https://img.example/t/p/w342/x.jpg");
  JsonWriter out(false);
  write_record(out, *candidate);
  // The record is compared as text, so the member names, their order and the null for an absent
  // year are all fixed here. The score is 120 + 45 + 8 + 30 = 203.
  EXPECT_EQ(out.take(),
            R"({"tmdbId":5,"title":"剧","originalTitle":"剧","year":null,"kind":"电视剧","overview":"",)"
            R"("posterUrl":"https://img.example/t/p/w342/x.jpg","score":203})");
  // Each of these is refused outright, not repaired: a person, a film without a title, an id that
  // is a string or a fraction, an id of 2^63, which is one more than a signed 64-bit integer
  // holds, and a result that is no object.
  for (const char* bad : {R"({"media_type":"person","id":1,"name":"A"})", R"({"media_type":"movie","id":1})",
                          R"({"media_type":"movie","id":"1","title":"A"})",
                          R"({"media_type":"movie","id":1.5,"title":"A"})",
                          R"({"media_type":"movie","id":9223372036854775808,"title":"A"})", "[1]"}) {
    EXPECT_FALSE(tmdb_candidate_from_result(services(), Json::parse(bad), MatchQuery{"A", {}, false})) << bad;
  }
}

TEST(TmdbDetails, EveryShapeMapsWithTheFallbacks) {
  // Details never fail to parse here: a value of the wrong type is treated like a missing one and
  // gets the same placeholder. The last shape has a numeric title, a string id and rating, and an
  // object for the genres.
  for (const char* shape : {"[]", "null", "5", R"({"title":5,"id":"7","vote_average":"7","genres":{}})"}) {
    TmdbMatch match = parse_tmdb_details(services(), Json::parse(shape), "movie");
    EXPECT_EQ(match.title, "未命名影片") << shape;
    EXPECT_EQ(match.original_title, "未命名影片");
    EXPECT_EQ(match.year, "未知年份");
    EXPECT_EQ(match.tmdb_id, 0);
    EXPECT_EQ(match.rating, 0);
    EXPECT_EQ(match.overview, "TMDB 暂未提供简介。");
    EXPECT_TRUE(match.genres.empty());
    EXPECT_EQ(match.kind, "电影");
    EXPECT_EQ(match.metadata.media_role, "");
  }
  // Twelve people exceed the eight that are kept, and the second loses its character to reach the
  // fallback role.
  Json cast = Json::array();
  for (int i = 0; i < 12; ++i) cast.push_back({{"name", "P" + std::to_string(i)}, {"character", "C"}});
  cast[1].erase("character");
  Json details = {
      {"id", 7},
      {"title", "T"},
      {"release_date", "2019"},
      {"vote_average", 7},
      {"genres", Json::parse(R"([{"name":""},{"name":"剧情"},{"id":3},5])")},
      {"production_companies", Json::parse(R"([{"name":""},{"name":"  "},{"name":" Studio "}])")},
      {"belongs_to_collection", nullptr},
      {"credits",
       {{"crew", Json::parse(R"([{"job":"director","name":"a"},{"job":"Writer","name":"b"},)"
                             R"({"job":"Director","name":"C","profile_path":"/c.jpg"}])")},
        {"cast", cast}}},
      {"release_dates",
       Json::parse(R"({"results":[{"iso_3166_1":"CN","release_dates":[{"certification":"  "}]},)"
                   R"({"iso_3166_1":"US","release_dates":[{"certification":""},{"certification":"R"}]}]})")},
      {"poster_path", ""},
  };
  TmdbMatch match = parse_tmdb_details(services(), details, "movie");
  EXPECT_EQ(match.year, "2019");
  EXPECT_EQ(match.rating, 7.0);
  // An empty genre name is kept, while an item without a name and one that is no object are
  // dropped. Companies differ: a blank name is dropped, yet a kept one is not trimmed.
  EXPECT_EQ(match.genres, (std::vector<std::string>{"", "剧情"}));
  EXPECT_EQ(match.metadata.production_companies, (std::vector<std::string>{" Studio "}));
  EXPECT_EQ(match.metadata.collection_id, std::nullopt);
  EXPECT_EQ(match.metadata.collection_name, std::nullopt);
  // The job must be exactly Director, so the lower-case entry and the writer before it are passed
  // over.
  ASSERT_TRUE(match.director);
  EXPECT_EQ(match.director->name, "C");
  EXPECT_EQ(match.director->role, "导演");
  EXPECT_EQ(match.director->profile_url, "https://img.example/t/p/w185/c.jpg");
  ASSERT_EQ(match.cast.size(), 8u);
  EXPECT_EQ(match.cast[0].role, "C");
  EXPECT_EQ(match.cast[1].role, "主演");
  EXPECT_EQ(match.cast[7].name, "P7");
  // The CN certification is only blanks, so the US ones are tried, and there the empty first one
  // is skipped for R.
  EXPECT_EQ(match.metadata.certification, "R");
  EXPECT_EQ(match.poster_url, std::nullopt);

  // With text in it the CN certification wins over the US one. Blanks are ignored only when
  // deciding whether it is empty; the value keeps its trailing blank.
  details["release_dates"]["results"][0]["release_dates"][0]["certification"] = "PG-13 ";
  EXPECT_EQ(parse_tmdb_details(services(), details, "movie").metadata.certification, "PG-13 ");

  // Series: the CN rating when not empty, else the US one, else none.
  Json series = {{"name", "S"},
                 {"content_ratings",
                  Json::parse(R"({"results":[{"iso_3166_1":"CN","rating":""},{"iso_3166_1":"US","rating":"TV-MA"}]})")}};
  EXPECT_EQ(parse_tmdb_details(services(), series, "tv").metadata.certification, "TV-MA");
  // This removes the US entry, leaving only the empty CN one, which must give no certification and
  // not an empty string.
  series["content_ratings"]["results"].erase(1);
  EXPECT_EQ(parse_tmdb_details(services(), series, "tv").metadata.certification, std::nullopt);
  EXPECT_EQ(parse_tmdb_details(services(), series, "tv").kind, "电视剧");
  // A collection of the right types.
  Json collected = {{"belongs_to_collection", {{"id", 10}, {"name", "Set"}}}};
  EXPECT_EQ(parse_tmdb_details(services(), collected, "movie").metadata.collection_id, 10);
  EXPECT_EQ(parse_tmdb_details(services(), collected, "movie").metadata.collection_name, "Set");
  // A credit that is no object.
  EXPECT_EQ(make_tmdb_person(services(), Json(3), "主演").name, "未知");
}

TEST(TmdbSettings, KeysAreNormalised) {
  struct Case {
    const char* input;
    const char* key;
  } cases[] = {
      {"  abc  ", "abc"},           {"\"abc\"", "abc"},          {"'\"abc\"'", "abc"},
      {"Bearer eyJ.token", "eyJ.token"}, {"BEARER  eyJ", "eyJ"}, {"api_key=K1", "K1"},
      {"API_KEY = K2", "K2"},       {"api_key =\"K3\"", "K3"},   {"\"' \"", ""},
      {"bearer", "bearer"},         {"\xe3\x80\x80k\xe3\x80\x80", "k"},
  };
  // Quotes are stripped in nested pairs, and also behind a prefix, as with K3. The prefixes match
  // in any letter case, but a lone bearer with nothing after it is taken as the key itself. The
  // ideographic space U+3000 is trimmed like a blank.
  for (const Case& c : cases) EXPECT_EQ(normalize_tmdb_api_key(c.input), c.key) << c.input;
}

TEST(TmdbApply, AMatchHonoursTheLocksAndKeepsTheScansMembers) {
  LibraryEntry entry;
  entry.id = "s|/a.mkv";
  entry.title = "我的标题";
  entry.match_name = "Heat";
  entry.poster_url = "/custom.png";
  entry.backdrop_url = "https://old/b.jpg";
  entry.overview = "old";
  entry.episode_title = "E";
  entry.scrape_state = "error";
  entry.scrape_error = "x";
  // Three of these locks take effect. The year with a leading blank and the unknown name match no
  // field, so the year below is replaced.
  entry.metadata.locked_fields = {"title", "poster", "collection", " year", "unknown"};
  entry.metadata.tags = {"收藏"};
  entry.metadata.media_role = "extra";
  entry.metadata.extra_type = "预告片";
  entry.metadata.technical.resolution = "1080P";
  entry.metadata.sidecar_subtitles = {"/a.srt"};
  entry.metadata.sidecar_poster = "/a.jpg";
  entry.metadata.nfo_path = "/a.nfo";
  entry.metadata.collection_id = 1;
  entry.metadata.collection_name = "Old";
  entry.metadata.artwork_source = "custom";
  entry.year = "1900";

  TmdbMatch match;
  match.title = "Heat";
  match.original_title = "Heat";
  match.year = "1995";
  match.kind = "电影";
  match.overview = "new";
  match.tmdb_id = 949;
  match.backdrop_url = "/cache/b.jpg";
  match.poster_url = "/cache/p.jpg";
  // The match brings tags and a role of its own, so the checks below can tell keeping the entry's
  // values from copying the match's.
  match.metadata.tags = {"tmdb"};
  match.metadata.media_role = "";
  match.metadata.collection_id = 2;
  match.metadata.collection_name = "New";
  match.metadata.certification = "R";

  merge_tmdb_details_into_entry(entry, match);
  EXPECT_EQ(entry.title, "我的标题");
  EXPECT_EQ(entry.match_name, "Heat");
  EXPECT_EQ(entry.poster_url, "/custom.png");
  EXPECT_EQ(entry.overview, "new");
  EXPECT_EQ(entry.tmdb_id, 949);
  EXPECT_EQ(entry.backdrop_url, "/cache/b.jpg");
  EXPECT_EQ(entry.year, "1995") << "a lock with a blank protects nothing";
  EXPECT_EQ(entry.scrape_state, "matched");
  EXPECT_EQ(entry.scrape_error, std::nullopt);
  EXPECT_EQ(entry.episode_title, "E") << "the merge leaves the episode title alone";
  // No lock names the tags, the role or the file details from here to the NFO path; the merge
  // keeps them without one.
  EXPECT_EQ(entry.metadata.tags, (std::vector<std::string>{"收藏"}));
  EXPECT_EQ(entry.metadata.media_role, "extra");
  EXPECT_EQ(entry.metadata.extra_type, "预告片");
  EXPECT_EQ(entry.metadata.technical.resolution, "1080P");
  EXPECT_EQ(entry.metadata.sidecar_subtitles, (std::vector<std::string>{"/a.srt"}));
  EXPECT_EQ(entry.metadata.sidecar_poster, "/a.jpg");
  EXPECT_EQ(entry.metadata.nfo_path, "/a.nfo");
  // The single collection lock covers both the id and the name.
  EXPECT_EQ(entry.metadata.collection_id, 1);
  EXPECT_EQ(entry.metadata.collection_name, "Old");
  EXPECT_EQ(entry.metadata.certification, "R");
  EXPECT_EQ(entry.metadata.artwork_source, std::nullopt) << "a match resets the artwork source";
  // The lock list comes through word for word, including the entries that protect nothing.
  EXPECT_EQ(entry.metadata.locked_fields,
            (std::vector<std::string>{"title", "poster", "collection", " year", "unknown"}));
}

TEST(TmdbImages, FileNamesFollowTheAddress) {
  struct Case {
    const char* address;
    const char* extension;
  } cases[] = {{"https://i/t/p/w780/a.jpg", "jpg"},      {"https://i/a.jpeg?x=1.png", "jpeg"},
               {"https://i/a.webp", "webp"},             {"https://i/noext", "img"},
               {"https://i/a.abcdef", "img"},            {"https://i/a.j-g", "img"},
               {"https://i/.hidden", "img"},             {"https://i/a.", ""},
               {"https://i\\a.png", "png"}};
  for (const Case& c : cases) {
    const std::string name = tmdb_image_file_name(c.address);
    // A name is sixteen characters, a dot and the extension, so the extension starts at 17. For
    // the address that ends in a dot the name stops right after its own dot, and substr at exactly
    // the size gives an empty string. The query is ignored: a.jpeg?x=1.png gives jpeg.
    EXPECT_EQ(name.substr(17), c.extension) << c.address;
    EXPECT_EQ(name.size(), 17 + std::string(c.extension).size());
  }
  // The loop looks only at the length and the extension; this pins the sixteen characters
  // themselves, so a change in how they are derived from the address shows here.
  EXPECT_EQ(tmdb_image_file_name("abc"), "ef09e0f4895a251d.img");
}

}  // namespace
}  // namespace zoz::library
