// The TMDB metadata against the loopback TMDB double through the real HTTP
// client: the key test and settings, candidates, the automatic search with
// its run cache, episode titles, the image cache and the scrapes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/recording_app.h"
#include "doubles/tmdb/tmdb_double.h"
#include "library/library_scrape.h"
#include "library/library_sources.h"
#include "library/library_store.h"
#include "library/release_name.h"
#include "library/tmdb_apply.h"
#include "library/tmdb_images.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"
#include "library_fixture.h"
#include "platform/secret_store.h"
#include "tmdb_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using doubles::tmdb::Answer;
using doubles::tmdb::DoubleJson;
using doubles::tmdb::TmdbDouble;
using doubles::tmdb::TmdbTitle;
using support::Json;
using testing::read_file;
using testing::write_file;

using testing::RecordingApp;

// The event names in the order they were sent, without their payloads. The source scrape test uses
// it to check that the whole run reports under one event name.
std::vector<std::string> names_of(RecordingApp& app) {
  std::vector<std::string> out;
  for (const testing::RecordedEvent& event : app.events()) out.push_back(event.event);
  return out;
}

// Builds the film details the double serves. The original title repeats the title, and the year is
// read from the front of the date: "1995-12-15" gives "1995" in the candidate test.
DoubleJson film(const std::string& title, const std::string& date) {
  return {{"title", title}, {"original_title", title}, {"release_date", date}, {"overview", "简介"}};
}

// The services, the TMDB double and the secret store come from the base class, while the library
// folder is the member f. Tests usually call verify() first, because searches and scrapes answer
// "tmdb_not_ready" without a verified key.
class TmdbDoubleTest : public ::testing::Test, protected testing::TmdbTestSetup {
 protected:
  void SetUp() override {
    services.connect_timeout = std::chrono::seconds(5);
    services.image_timeout = std::chrono::seconds(4);
  }

  // Writes settings already marked as verified without asking the double, so request counts still
  // start at zero. A mode other than "v3" takes the v4 token. An ASSERT that fails in here leaves
  // this helper but not the test that called it.
  void verify(const std::string& mode = "v3") {
    ASSERT_TRUE(save_tmdb_settings(
        TmdbSettings{mode == "v3" ? tmdb.v3_key() : tmdb.v4_token(), true, mode}));
  }
  TmdbSettings settings() { return load_tmdb_settings().value(); }

  // A local source "s" and its entries, written straight into the stores.
  void store_library(std::vector<LibraryEntry> entries) {
    LibrarySource source = testing::local_source(f.media());
    // The fixed id ties the source to the entries made by entry(), which carry the source id "s"
    // and ids beginning with "s|". With another id the scrape of "s" would not find its source.
    source.id = "s";
    source.name = "电影库";
    ASSERT_TRUE(save_library_sources({source}));
    ASSERT_TRUE(save_library_entries(entries));
  }
  // A pending main-feature entry of source "s". The id is the source id, a bar and the path, so
  // "Gamma.mkv" becomes "s|/m/Gamma.mkv", which the removal test spells out by hand. Leaving
  // match_name out is not the same as passing "": without one the file name is searched, while an
  // empty one is searched as it stands.
  static LibraryEntry entry(const std::string& file, std::optional<std::string> match_name = {}) {
    LibraryEntry e;
    e.id = "s|/m/" + file;
    e.file_name = file;
    e.title = file;
    e.match_name = std::move(match_name);
    e.source_id = "s";
    e.source_type = "local";
    e.source_path = "/m/" + file;
    e.directory = "m";
    e.scrape_state = "pending";
    e.metadata.media_role = "main";
    return e;
  }
  std::vector<LibraryEntry> stored() { return load_library_entries().value(); }

  testing::LibraryFixture f;
};

TEST_F(TmdbDoubleTest, ARefusedKeyThenAnAcceptedTokenStoresTheTokenInTheSecretStore) {
  auto status = test_tmdb_api_key(services, "  Bearer " + tmdb.v4_token() + " ");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, (TmdbStatus{true, true, "TMDB 连接正常"}));
  // The double refuses a v4 token given as api_key, so the test of the key needs two attempts:
  // first the query parameter, then the Authorization header. The first request already carries
  // the bare token, which shows that the spaces and the "Bearer " prefix were removed before
  // sending. The second has an empty query, so the token is not sent twice.
  auto tries = tmdb.requests_to(TmdbDouble::kConfiguration);
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_EQ(tries[0].param("api_key"), tmdb.v4_token());
  EXPECT_FALSE(tries[0].has_header("Authorization"));
  EXPECT_EQ(tries[1].query, "");
  EXPECT_EQ(tries[1].header("Authorization"), "Bearer " + tmdb.v4_token());
  EXPECT_EQ(tries[1].header("User-Agent"), "QelKestrin/0.1");

  EXPECT_EQ(read_file(tmdb_settings_path()), "{\n  \"apiKey\": \"\",\n  \"verified\": true,\n  \"authMode\": \"v4\"\n}");
  EXPECT_EQ(secrets.entries().at(kTmdbSecretEntry), tmdb.v4_token());
  // Without this the next load could answer from the credential kept in memory. Dropping it makes
  // the comparison below prove that the token can be read back from the secret store.
  forget_cached_tmdb_credential();
  EXPECT_EQ(settings(), (TmdbSettings{tmdb.v4_token(), true, "v4"}));

  // Saving a key again leaves it unverified, with no mode.
  auto saved = save_tmdb_api_key("api_key = '" + tmdb.v3_key() + "'");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (TmdbStatus{true, false, "已保存，尚未验证"}));
  EXPECT_EQ(read_file(tmdb_settings_path()), "{\n  \"apiKey\": \"\",\n  \"verified\": false,\n  \"authMode\": null\n}");
  // The bare key is what gets stored: the "api_key =" in front and the quotes around it are
  // stripped before saving.
  EXPECT_EQ(secrets.entries().at(kTmdbSecretEntry), tmdb.v3_key());
  // A v3 key passes the first attempt: one request.
  ASSERT_TRUE(test_tmdb_api_key(services, tmdb.v3_key()));
  // Two requests from the token test at the top plus one for this key. Saving a key sends none.
  EXPECT_EQ(tmdb.count(TmdbDouble::kConfiguration), 3u);
  EXPECT_EQ(settings().auth_mode, "v3");
}

TEST_F(TmdbDoubleTest, FailedTestsTellTheirCauseAndWriteNothing) {
  // A key and its file must exist beforehand, so that the checks at the end can show that no
  // failed test replaced either of them.
  ASSERT_TRUE(save_tmdb_api_key("kept"));
  const std::string before = read_file(tmdb_settings_path());

  // No answer to the first attempt (it outlasts the 4 s), 401 to the second.
  Answer slow = Answer::json({}, 200);
  // The pushed answer serves one request. The second attempt then reaches the double's own
  // handling, which refuses the unknown key with 401. The refusal decides the result: the caller
  // gets "tmdb_key_invalid", not retryable, although the first attempt had no answer.
  slow.delay = std::chrono::seconds(9);
  tmdb.push_answer(TmdbDouble::kConfiguration, {slow, 1});
  auto refused = test_tmdb_api_key(services, "tmdb-refused-key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "tmdb_key_invalid");
  EXPECT_EQ(refused.error().message, "TMDB 凭证验证失败：Invalid API key: You must be granted a valid key.");
  EXPECT_FALSE(refused.error().retryable);

  // Both refused with bodies that give no text: "HTTP 401".
  tmdb.push_answer(TmdbDouble::kConfiguration, {Answer::json({{"x", 1}}, 401), 2});
  // The answer is pushed for two requests because one test of a key makes two attempts. With a
  // single one, the second attempt would get the double's usual refusal and its text would replace
  // "HTTP 401".
  auto plain = test_tmdb_api_key(services, "tmdb-refused-key");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "TMDB 凭证验证失败：HTTP 401");

  // A copy, so that the fixture's services keep pointing at the double. Loopback port 1 is
  // expected to have no listener, so neither attempt gets an HTTP answer, and the error is
  // retryable, unlike a refused key.
  TmdbServices offline = services;
  offline.api_base = "http://127.0.0.1:1/3";
  auto unreachable = test_tmdb_api_key(offline, "tmdb-refused-key");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "tmdb_unreachable");
  EXPECT_EQ(unreachable.error().message, "TMDB 服务暂时不可用，请检查网络或代理设置");
  EXPECT_TRUE(unreachable.error().retryable);

  // Each of these cleans down to nothing once blanks, quotes and the "api_key=" prefix are gone.
  // Testing and saving both refuse an empty key, but with different messages.
  for (const char* blank : {"", " ' \" ", "api_key= ''"}) {
    auto empty = test_tmdb_api_key(services, blank);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, "tmdb_key_empty");
    EXPECT_EQ(empty.error().message, "请先填写 TMDB API Key 或 Read Access Token");
    auto not_saved = save_tmdb_api_key(blank);
    ASSERT_FALSE(not_saved);
    EXPECT_EQ(not_saved.error().message, "TMDB API Key 不能为空");
  }
  EXPECT_EQ(read_file(tmdb_settings_path()), before);
  EXPECT_EQ(secrets.entries().at(kTmdbSecretEntry), "kept");
  EXPECT_EQ(tmdb_status(), (TmdbStatus{true, false, "已保存，尚未验证"}));
}

TEST_F(TmdbDoubleTest, TheSecretStoreHoldsTheKeyAndAKeyInTheFileMovesThere) {
  EXPECT_EQ(tmdb_status(), (TmdbStatus{false, false, "未配置"}));
  // Without a reachable store nothing is saved.
  secrets.fail(platform::MemorySecretStore::Operation::write, "", 5);
  // The injected failure lasts until clear_failures(), so it covers this save, the test of a good
  // key after it, and the first read of the older file below.
  auto refused = save_tmdb_api_key("k");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "library_storage_write_failed");
  EXPECT_EQ(refused.error().message, "影库数据保存失败");
  EXPECT_FALSE(fs::exists(tmdb_settings_path()));
  // The double accepts this key, so the error comes from storing the outcome. A key that cannot be
  // kept is reported as a failed test, and no settings file is left behind.
  auto tested = test_tmdb_api_key(services, tmdb.v3_key());
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().code, "library_storage_write_failed");
  EXPECT_FALSE(fs::exists(tmdb_settings_path()));

  // A file of the older layout, its key in the clear: moved on first read
  // while the store cannot take it, it is used as read and kept.
  write_file(tmdb_settings_path(), R"({"apiKey":"plain-key","verified":true,"authMode":"v3","other":1})");
  EXPECT_EQ(settings().api_key, "plain-key");
  EXPECT_NE(read_file(tmdb_settings_path()).find("plain-key"), std::string::npos);
  secrets.clear_failures();
  EXPECT_EQ(settings(), (TmdbSettings{"plain-key", true, "v3"}));
  // The move rewrites the file with the three known members: the key is blanked, the flag and the
  // mode are kept, and the extra member "other" is gone.
  EXPECT_EQ(read_file(tmdb_settings_path()), "{\n  \"apiKey\": \"\",\n  \"verified\": true,\n  \"authMode\": \"v3\"\n}");
  EXPECT_EQ(secrets.entries().at(kTmdbSecretEntry), "plain-key");
  EXPECT_EQ(tmdb_status(), (TmdbStatus{true, true, "TMDB 连接正常"}));

  // Unreadable files: the reader's errors; the status says not configured.
  struct Bad {
    const char* text;
    const char* code;
  } bad[] = {{R"({"apiKey":""})", "library_storage_invalid"},
             {R"({"apiKey":1,"verified":true})", "library_storage_invalid"},
             {R"({"apiKey":"","verified":true,"authMode":3})", "library_storage_invalid"},
             {"[]", "library_storage_invalid"},
             {"\xff", "library_storage_read_failed"}};
  // A missing flag, a number as key or mode, and an array as root are readable JSON of the wrong
  // shape, so they give "library_storage_invalid". The byte 0xff cannot occur in UTF-8, so that
  // file already fails as a read. Whichever error the loader gives, the status turns it into "not
  // configured".
  for (const Bad& b : bad) {
    write_file(tmdb_settings_path(), b.text);
    auto loaded = load_tmdb_settings();
    ASSERT_FALSE(loaded) << b.text;
    EXPECT_EQ(loaded.error().code, b.code) << b.text;
    EXPECT_EQ(tmdb_status(), (TmdbStatus{false, false, "未配置"}));
  }
  // The flag before the key.
  ASSERT_TRUE(secrets.remove(kTmdbSecretEntry));
  // The secret and its copy in memory both have to go, as "plain-key" is still held from the move
  // above. Otherwise the status would report a configured key instead of a verified flag without
  // one.
  forget_cached_tmdb_credential();
  write_file(tmdb_settings_path(), R"({"apiKey":"","verified":true})");
  EXPECT_EQ(tmdb_status(), (TmdbStatus{false, true, "TMDB 连接正常"}));
}

TEST_F(TmdbDoubleTest, CandidatesByNameAndById) {
  // The readiness check comes before the arguments are looked at: the name is empty and an id is
  // given, yet the error is about the key.
  auto not_ready = search_library_match_candidates(services, "", std::nullopt, std::nullopt, 5);
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().code, "tmdb_not_ready");
  verify();

  // Twelve results: the 8 best, best first, TMDB's order among equals.
  DoubleJson results = DoubleJson::array();
  // Every third title is exactly "Alien": ids 100, 103, 106 and 109. The other eight tie at a
  // lower score and keep their order, so 101, 102, 104 and 105 fill the remaining places and 107,
  // 108, 110 and 111 are cut.
  for (int i = 0; i < 12; ++i) {
    const bool exact = i % 3 == 0;
    results.push_back({{"media_type", "movie"}, {"id", 100 + i},
                       {"title", exact ? "Alien" : "Alien Story " + std::to_string(i)}});
  }
  // Has the exact title but is a person, so it must not show up among the candidates, although its
  // name would rank it with the best.
  results.push_back({{"media_type", "person"}, {"id", 1}, {"name", "Alien"}});
  tmdb.push_answer(TmdbDouble::kSearch, {Answer::json({{"results", results}}), 1});
  auto ranked = search_library_match_candidates(services, "  Alien.1979.mkv ", std::nullopt,
                                                std::nullopt, std::nullopt);
  ASSERT_TRUE(ranked) << ranked.error().message;
  ASSERT_EQ(ranked->size(), 8u);
  std::vector<std::int64_t> ids;
  for (const auto& c : *ranked) ids.push_back(c.tmdb_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{100, 103, 106, 109, 101, 102, 104, 105}));
  const auto sent = tmdb.requests_to(TmdbDouble::kSearch).back();
  // The name is parsed like a release name before it is sent: the blanks, the year and the
  // extension of "  Alien.1979.mkv " are not part of the query.
  EXPECT_EQ(sent.param("query"), "Alien");
  EXPECT_EQ(sent.param("include_adult"), "false");
  EXPECT_EQ(sent.param("language"), "zh-CN");
  EXPECT_EQ(sent.query.find("api_key="), 0u) << "the key first";

  // The series alias, turned on by the kind.
  tmdb.push_answer(TmdbDouble::kSearch, {Answer::json({{"results", DoubleJson::array()}}), 2});
  // Two empty answers were pushed, one for this search and one for the next. The ids 0 and -3
  // count as no id, so both calls search by name, and an empty result list is a success, not an
  // error. The same name stays untranslated when the kind is a film.
  ASSERT_TRUE(search_library_match_candidates(services, "女超人", std::string("电视剧"), std::nullopt, 0));
  EXPECT_EQ(tmdb.requests_to(TmdbDouble::kSearch).back().param("query"), "Supergirl");
  ASSERT_TRUE(search_library_match_candidates(services, "女超人", std::string("电影"), std::string(" "), -3));
  EXPECT_EQ(tmdb.requests_to(TmdbDouble::kSearch).back().param("query"), "女超人");
  auto blank = search_library_match_candidates(services, " ", std::nullopt, std::nullopt, 0);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "library_match_name_empty");

  // By id: one candidate of score 999, its poster cached.
  DoubleJson details = film("Heat", "1995-12-15");
  details["poster_path"] = "/heat.jpg";
  tmdb.add_title(TmdbTitle{"movie", 949, details});
  tmdb.host_image("/heat.jpg", "jpegbytes");
  auto by_id = search_library_match_candidates(services, "", std::string("电影"), std::nullopt, 949);
  ASSERT_TRUE(by_id) << by_id.error().message;
  ASSERT_EQ(by_id->size(), 1u);
  EXPECT_EQ((*by_id)[0].score, 999);
  EXPECT_EQ((*by_id)[0].year, "1995");
  // The cached file is named after the full w780 address, so the expected path is computed with
  // the same function. The candidate carries that local path instead of the remote address.
  EXPECT_EQ((*by_id)[0].poster_url, (tmdb_cache_folder() / tmdb_image_file_name(tmdb.image_base() + "/w780/heat.jpg")).string());
  EXPECT_EQ(read_file(*(*by_id)[0].poster_url), "jpegbytes");
  // An id needs a kind, because films and series are numbered separately. "series" is not among
  // the accepted words, while "tv" is: the next call gets as far as a request and fails because
  // the double knows 949 just as a film.
  auto kindless = search_library_match_candidates(services, "", std::string("series"), std::nullopt, 949);
  ASSERT_FALSE(kindless);
  EXPECT_EQ(kindless.error().code, "tmdb_kind_required");
  auto missing = search_library_match_candidates(services, "", std::string("tv"), std::nullopt, 949);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "tmdb_detail_failed");
  EXPECT_EQ(missing.error().message, "没有找到对应的 TMDB 条目，请检查 ID 和类型");
  const auto asked = tmdb.requests_to("/3/tv/949").back();
  EXPECT_EQ(asked.param("append_to_response"), "credits,content_ratings");
}

TEST_F(TmdbDoubleTest, TheAutomaticSearchPicksTheLaterOfEqualsAndCachesEveryOutcome) {
  verify("v4");
  tmdb.add_title(TmdbTitle{"movie", 1, film("Dune", "1984")});
  tmdb.add_title(TmdbTitle{"movie", 2, film("Dune", "2021")});
  TmdbSearchCache cache;
  // The query has no year, so the films of 1984 and 2021 score the same. The cache is passed in by
  // the caller and lives as long as the run, so outcomes are shared between calls that use the
  // same one.
  TmdbSearchOutcome first = tmdb_search_multi(services, settings(), "Dune.mkv", cache);
  ASSERT_TRUE(first.match);
  EXPECT_EQ(first.match->tmdb_id, 2) << "a tie goes to the later result";
  EXPECT_FALSE(tmdb.requests_to(TmdbDouble::kSearch).back().has_param("api_key"));
  // The same title again: no request.
  (void)tmdb_search_multi(services, settings(), "Dune.avi", cache);
  // "Dune.mkv" and "Dune.avi" parse to the same title, and outcomes are kept by what was parsed,
  // not by file name. The details are not fetched a second time either.
  EXPECT_EQ(tmdb.count(TmdbDouble::kSearch), 1u);
  EXPECT_EQ(tmdb.count("/3/movie/2"), 1u);

  // A failure is cached and replayed.
  tmdb.push_answer(TmdbDouble::kSearch, {Answer::json({}, 500), 1});
  TmdbSearchOutcome failed = tmdb_search_multi(services, settings(), "Broken.mkv", cache);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "tmdb_search_failed");
  EXPECT_EQ(failed.error->message, "TMDB 搜索请求失败，请检查 API Key");
  // Counted after the failed search. The pushed 500 is used up by now, so a second request would
  // get the double's ordinary answer. An unchanged count together with an error shows that the
  // failure came from the cache.
  const std::size_t asked = tmdb.count(TmdbDouble::kSearch);
  TmdbSearchOutcome replayed = tmdb_search_multi(services, settings(), "Broken.mkv", cache);
  ASSERT_TRUE(replayed.error);
  EXPECT_EQ(tmdb.count(TmdbDouble::kSearch), asked);
  // Not JSON; a result without an integer id.
  tmdb.push_answer(TmdbDouble::kSearch, {Answer{200, "{oops", "application/json", {}, false}, 1});
  EXPECT_EQ(tmdb_search_multi(services, settings(), "Other.mkv", cache).error->code, "tmdb_invalid_response");
  tmdb.push_answer(TmdbDouble::kSearch,
                   {Answer::json({{"results", {{{"media_type", "movie"}, {"id", "9"}, {"title", "Idless"}}}}}), 1});
  // The id is the string "9", not a number. The automatic search reports such a best result as an
  // error, whereas the candidate list drops it, as the last test shows.
  EXPECT_EQ(tmdb_search_multi(services, settings(), "Idless.mkv", cache).error->code, "tmdb_invalid_result");
  // An empty title sends nothing.
  const std::size_t before = tmdb.count(TmdbDouble::kSearch);
  EXPECT_FALSE(tmdb_search_multi(services, settings(), "", cache).match);
  EXPECT_EQ(tmdb.count(TmdbDouble::kSearch), before);
}

TEST_F(TmdbDoubleTest, AScoreOfEightIsAMatchAndLessIsNot) {
  EXPECT_TRUE(tmdb_score_is_match(8));
  EXPECT_FALSE(tmdb_score_is_match(7));
  verify();
  struct Case {
    DoubleJson result;
    const char* name;
    std::int32_t score;
  } cases[] = {
      // One word of a film query in a series title: 8.
      {{{"media_type", "tv"}, {"id", 3}, {"name", "xrrx"}}, "Qq Rr.mkv", 8},
      // Nothing in common: 0.
      {{{"media_type", "tv"}, {"id", 4}, {"name", "nothing"}}, "Qq Rr.mkv", 0},
      // A series query against a film: -18.
      {{{"media_type", "movie"}, {"id", 5}, {"title", "nothing"}}, "Qq.S01E01.mkv", -18},
  };
  // Each result is scored directly and then run through the search, so the score and the decision
  // made from it are checked together. The scores 8, 0 and -18 give one match and two without.
  for (const Case& c : cases) {
    const ParsedReleaseName parsed = parse_release_name(c.name);
    EXPECT_EQ(score_tmdb_result(c.result, MatchQuery{parsed.title, parsed.year, parsed.series_hint}), c.score)
        << c.name;
    // A new cache for each case: the first two share the name "Qq Rr.mkv", so with a common cache
    // the second would replay the first one's match and send no search.
    TmdbSearchCache cache;
    tmdb.push_answer(TmdbDouble::kSearch, {Answer::json({{"results", {c.result}}}), 1});
    tmdb.add_title(TmdbTitle{c.result["media_type"], c.result["id"], film("T", "2000")});
    TmdbSearchOutcome outcome = tmdb_search_multi(services, settings(), c.name, cache);
    EXPECT_EQ(outcome.match.has_value(), c.score >= 8) << c.name;
  }
}

TEST_F(TmdbDoubleTest, EpisodeTitlesComeFromOneSeasonRequestPerRun) {
  verify();
  tmdb.add_title(TmdbTitle{"tv", 60, {{"name", "Show"}, {"first_air_date", "2010-01-01"}}});
  // One season with awkward entries: a padded name, a blank one, and numbers that are too large,
  // negative or not whole. None of them may spoil the good ones. Episode 1 comes back trimmed, the
  // blank name of episode 2 counts as no title, and episode 9 is not listed at all.
  tmdb.add_season(60, 1, DoubleJson::parse(R"([{"episode_number":1,"name":" 第一集 "},
      {"episode_number":5,"name":"第五集"},{"episode_number":2,"name":"  "},
      {"episode_number":70000,"name":"x"},{"episode_number":-1,"name":"y"},{"episode_number":1.5,"name":"z"}])"));
  TmdbSearchCache searches;
  TmdbSeasonCache seasons;
  auto match = tmdb_search_multi(services, settings(), "Show.S01E01.mkv", searches).match;
  ASSERT_TRUE(match);
  EXPECT_EQ(match->kind, "电视剧");

  LibraryEntry one = entry("Show.S01E01.mkv");
  LibraryEntry five = entry("Show.S01E05.mkv");
  LibraryEntry nine = entry("Show.S01E09.mkv");
  LibraryEntry two = entry("Show.S01E02.mkv");
  // The first call fetches the season and the following three read it from the cache, whether or
  // not their episode has a title. This is why the season's request count stays at one.
  tmdb_fetch_episode(services, *match, settings(), one, one.file_name, seasons);
  tmdb_fetch_episode(services, *match, settings(), five, five.file_name, seasons);
  tmdb_fetch_episode(services, *match, settings(), nine, nine.file_name, seasons);
  tmdb_fetch_episode(services, *match, settings(), two, two.file_name, seasons);
  EXPECT_EQ(one.episode_title, "第一集");
  EXPECT_EQ(five.episode_title, "第五集");
  EXPECT_EQ(nine.episode_title, std::nullopt);
  EXPECT_EQ(two.episode_title, std::nullopt);
  EXPECT_EQ(one.scrape_state, "matched");
  EXPECT_EQ(tmdb.count("/3/tv/60/season/1"), 1u);
  EXPECT_EQ(tmdb.requests_to("/3/tv/60/season/1")[0].param("language"), "zh-CN");

  // A 404 keeps nothing: the next file of the season asks again.
  tmdb.push_answer("/3/tv/60/season/2", {Answer::json({}, 404), 1});
  LibraryEntry s2e1 = entry("Show.S02E01.mkv");
  LibraryEntry s2e2 = entry("Show.S02E02.mkv");
  tmdb_fetch_episode(services, *match, settings(), s2e1, s2e1.file_name, seasons);
  // Added after the 404, so the second file can find its title just because the failure was not
  // cached. Had it been kept, s2e2 would have no title and the count would stay at one.
  tmdb.add_season(60, 2, DoubleJson::parse(R"([{"episode_number":2,"name":"二"}])"));
  tmdb_fetch_episode(services, *match, settings(), s2e2, s2e2.file_name, seasons);
  EXPECT_EQ(s2e1.episode_title, std::nullopt);
  EXPECT_EQ(s2e1.scrape_state, "matched") << "the match applies all the same";
  EXPECT_EQ(s2e2.episode_title, "二");
  EXPECT_EQ(tmdb.count("/3/tv/60/season/2"), 2u);

  // A film match clears an episode title and sends nothing.
  TmdbMatch movie = *match;
  movie.kind = "电影";
  // Counts requests to every route, so that neither a season nor a details request can slip by.
  // The entry still holds the title from its earlier series match, which makes the clearing
  // visible.
  const std::size_t before = tmdb.requests().size();
  tmdb_fetch_episode(services, movie, settings(), one, one.file_name, seasons);
  EXPECT_EQ(one.episode_title, std::nullopt);
  EXPECT_EQ(tmdb.requests().size(), before);
}

TEST_F(TmdbDoubleTest, SearchDetailsAndSeasonRequestsCarryTheClientsUserAgent) {
  verify();
  tmdb.add_title(TmdbTitle{"tv", 60, {{"name", "Show"}, {"first_air_date", "2010-01-01"}}});
  tmdb.add_season(60, 1, DoubleJson::parse(R"([{"episode_number":1,"name":"第一集"}])"));
  TmdbSearchCache searches;
  TmdbSeasonCache seasons;
  auto match = tmdb_search_multi(services, settings(), "Show.S01E01.mkv", searches).match;
  ASSERT_TRUE(match);
  LibraryEntry one = entry("Show.S01E01.mkv");
  tmdb_fetch_episode(services, *match, settings(), one, one.file_name, seasons);
  // Looks the series up by its id, so the details route is also reached through the candidate
  // search and not just through the automatic one.
  ASSERT_TRUE(search_library_match_candidates(services, "", std::string("电视剧"), std::nullopt, 60));
  for (const char* route : {TmdbDouble::kSearch, "/3/tv/60", "/3/tv/60/season/1"}) {
    const auto asked = tmdb.requests_to(route);
    // A route that was never asked would pass the loop below without checking anything, so at
    // least one request is required first.
    ASSERT_FALSE(asked.empty()) << route;
    for (const auto& request : asked) {
      EXPECT_EQ(request.header("User-Agent"), kTmdbUserAgent) << route;
    }
  }
}

TEST_F(TmdbDoubleTest, TheImageCacheDownloadsOnceWithinItsLimits) {
  const support::HttpClient client = tmdb_image_client(services);
  tmdb.host_image("/a.jpg", "jpg-bytes");
  const std::string address = tmdb.image_base() + "/w780/a.jpg";
  auto first = cache_tmdb_image(address, client);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (tmdb_cache_folder() / tmdb_image_file_name(address)).string());
  EXPECT_EQ(read_file(*first), "jpg-bytes");
  EXPECT_EQ(cache_tmdb_image(address, client), first);
  EXPECT_EQ(tmdb.count("/t/p/w780/a.jpg"), 1u) << "a hit downloads nothing";
  EXPECT_EQ(tmdb.requests_to("/t/p/w780/a.jpg")[0].header("User-Agent"), "QelKestrin/0.1");

  tmdb.host_image("/empty.jpg", "");
  // One byte over the limit is refused, while limit.png, of exactly the limit, is stored. The two
  // together pin down the boundary.
  tmdb.host_image("/huge.jpg", std::string(kMaxTmdbImageBytes + 1, 'x'));
  tmdb.host_image("/limit.png", std::string(kMaxTmdbImageBytes, 'x'));
  for (const char* path : {"/w780/empty.jpg", "/w780/huge.jpg", "/w780/missing.jpg"}) {
    const std::string refused = tmdb.image_base() + path;
    // An empty, oversized or missing image gives back the address that was asked for, and no file
    // may stay behind, as a leftover would count as a hit next time.
    EXPECT_EQ(cache_tmdb_image(refused, client), refused) << path;
    EXPECT_FALSE(fs::exists(tmdb_cache_folder() / tmdb_image_file_name(refused))) << path;
  }
  EXPECT_NE(cache_tmdb_image(tmdb.image_base() + "/w780/limit.png", client), tmdb.image_base() + "/w780/limit.png");
  EXPECT_EQ(cache_tmdb_image("/local/poster.jpg", client), "/local/poster.jpg");
  EXPECT_EQ(cache_tmdb_image(std::nullopt, client), std::nullopt);
  EXPECT_EQ(cache_tmdb_image("HTTPS://x/a.jpg", client), "HTTPS://x/a.jpg");

  // Past 256 MiB the oldest go first; leftover ".part" files go too.
  const fs::path folder = tmdb_cache_folder();
  for (int i = 0; i < 3; ++i) {
    const fs::path old = folder / ("old" + std::to_string(i) + ".jpg");
    { std::ofstream(old) << ""; }
    // Three files of 100 MiB make 300 MiB, over the limit of 256 MiB. Removing the oldest leaves
    // about 200 MiB plus the small ones, so one removal is enough and old1 and old2 stay.
    fs::resize_file(old, 100u << 20);  // sparse
    // Set after the resize, since changing a file's size also updates its time. The ages are 10, 9
    // and 8 hours, which makes old0 the oldest.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  write_file(folder / "x.jpg.1-1.part", "p");
  tmdb.host_image("/new.jpg", "new");
  ASSERT_NE(cache_tmdb_image(tmdb.image_base() + "/w780/new.jpg", client), tmdb.image_base() + "/w780/new.jpg");
  EXPECT_FALSE(fs::exists(folder / "old0.jpg"));
  EXPECT_TRUE(fs::exists(folder / "old1.jpg"));
  EXPECT_TRUE(fs::exists(folder / "old2.jpg"));
  EXPECT_FALSE(fs::exists(folder / "x.jpg.1-1.part"));
  // Written during this test and so newer than the aged files: the trimming goes by age and stops
  // before it gets here.
  EXPECT_TRUE(fs::exists(*first));
}

TEST_F(TmdbDoubleTest, ASourceScrapeReportsEachEntryAndSavesAfterEach) {
  verify();
  tmdb.add_title(TmdbTitle{"movie", 949, film("Heat", "1995-12-15")});
  // Already matched and with a remote poster, so it is not scraped again. It is left out of the
  // total of 3 but counted from the first event on, which therefore starts with "matched":1.
  LibraryEntry matched = entry("Done.mkv");
  matched.scrape_state = "matched";
  matched.poster_url = "https://img/p.jpg";
  LibraryEntry other = entry("Other.mkv");
  other.source_id = "t";
  // The order is relied on below: the events follow it, and the stored entries are read by
  // position, Heat at 0 and the other source's entry at 4.
  store_library({entry("Heat.1995.mkv"), entry("Nothing.Here.mkv"), entry("Blank.mkv", ""), matched, other});
  // Heat's search is refused; "Nothing Here" finds nothing; the empty
  // match name is searched as it is, not by the file name.
  tmdb.push_answer(TmdbDouble::kSearch, {Answer::json({}, 503), 1});

  RecordingApp app;
  std::atomic<bool> cancel{true};  // a cancel made before the run is forgotten
  auto snapshot = scrape_library_source(services, cancel, &app, "s");
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  auto events = app.payloads();
  // An opening event, one for each of the three entries, and a closing one that carries no entry.
  ASSERT_EQ(events.size(), 5u);
  for (const auto& name : names_of(app)) EXPECT_EQ(name, kLibraryScrapeProgressEvent);
  EXPECT_EQ(events[0], Json::parse(R"({"sourceId":"s","sourceName":"电影库","state":"running","total":3,
      "completed":0,"matched":1,"failed":0,"currentFile":null,"entry":null,"message":null})"));
  EXPECT_EQ(events[1]["currentFile"], "Heat.1995.mkv");
  EXPECT_EQ(events[1]["message"], "TMDB 搜索请求失败，请检查 API Key");
  EXPECT_EQ(events[1]["entry"]["scrapeState"], "error");
  EXPECT_EQ(events[1]["failed"], 1);
  EXPECT_EQ(events[2]["entry"]["scrapeState"], "unmatched");
  EXPECT_EQ(events[2]["message"], "TMDB 没有找到足够匹配的结果");
  EXPECT_EQ(events[3]["currentFile"], "Blank.mkv");
  EXPECT_EQ(events[3]["entry"]["scrapeError"], "TMDB 没有找到足够匹配的结果");
  EXPECT_EQ(events[4]["state"], "error");
  EXPECT_EQ(events[4]["completed"], 3);
  // Entries without a match count as failed along with the refused search: one error and two
  // unmatched make 3. With failures in the run, both the last event and the source end in the
  // state "error".
  EXPECT_EQ(events[4]["failed"], 3);
  EXPECT_EQ(events[4]["entry"], nullptr);
  // "" is searched as it is: it parses to nothing, so nothing is sent for it.
  for (const auto& request : tmdb.requests_to(TmdbDouble::kSearch)) EXPECT_NE(request.param("query"), "Blank");

  const LibrarySource& source = snapshot->sources[0];
  EXPECT_EQ(source.scrape_state, "error");
  EXPECT_TRUE(source.last_scrape_at);

  // Again: Heat now matches (its poster "https://" keeps it matched next time).
  RecordingApp again;
  auto second = scrape_library_source(services, cancel, &again, "s");
  ASSERT_TRUE(second);
  // Failed and unmatched entries are taken up again by the next run, so there are three to do once
  // more. The matched count is 2 after the first of them: the one from before and Heat.
  ASSERT_EQ(again.payloads().size(), 5u);
  EXPECT_EQ(again.payloads()[1]["entry"]["title"], "Heat");
  EXPECT_EQ(again.payloads()[1]["entry"]["scrapeState"], "matched");
  EXPECT_EQ(again.payloads()[1]["matched"], 2);
  EXPECT_EQ(stored()[0].tmdb_id, 949);
  EXPECT_EQ(stored()[4].scrape_state, "pending") << "another source's entry is untouched";

  auto missing = scrape_library_source(services, cancel, &again, "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "library_source_missing");
  EXPECT_EQ(missing.error().message, "找不到要刮削的文件源");
}

TEST_F(TmdbDoubleTest, ACancelBeforeTheFirstEntryStopsTheRunAndSearchesNothing) {
  verify();
  store_library({entry("A.mkv"), entry("B.mkv")});
  RecordingApp app;
  std::atomic<bool> cancel{false};
  // The first event is sent after the flag is cleared: cancel from there.
  app.on_event([&](const testing::RecordedEvent&) { cancel.store(true); });
  auto snapshot = scrape_library_source(services, cancel, &app, "s");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(tmdb.count(TmdbDouble::kSearch), 0u);
  auto events = app.payloads();
  // The opening event and the closing one. The cancel is noticed before the first entry, so both
  // files are still open, and the message gives their number.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["state"], "cancelled");
  EXPECT_EQ(events[1]["message"], "已停止刮削，剩余 2 个文件待处理");
  // A cancelled run puts the source back to "pending" with the message kept as its error. It sets
  // no time of last scrape, because the run did not finish.
  EXPECT_EQ(snapshot->sources[0].scrape_state, "pending");
  EXPECT_EQ(snapshot->sources[0].scrape_error, "已停止刮削，剩余 2 个文件待处理");
  EXPECT_EQ(snapshot->sources[0].scrape_total, 2u);
  EXPECT_EQ(snapshot->sources[0].last_scrape_at, std::nullopt);
}

TEST_F(TmdbDoubleTest, EditsAndRemovalsDuringAScrapeSurviveIt) {
  verify();
  tmdb.add_title(TmdbTitle{"movie", 1, film("Alpha", "2001")});
  tmdb.add_title(TmdbTitle{"movie", 2, film("Beta", "2002")});
  store_library({entry("Alpha.mkv"), entry("Beta.mkv"), entry("Gamma.mkv")});
  // While Alpha is being searched, the user removes Gamma and edits Beta.
  tmdb.route("GET", TmdbDouble::kSearch, [this](const doubles::tmdb::RecordedRequest& request) {
    // Runs while the scrape is waiting for Alpha's answer, which places the edits between the
    // moment the run read its entries and the moment it saves them.
    if (request.param("query") == "Alpha") {
      EXPECT_TRUE(remove_library_entries({"s|/m/Gamma.mkv"}));
      // The scrape must not hold this lock while it waits for an answer. If it did, the handler
      // would wait for the scrape and the scrape for the handler.
      StoreLock lock = lock_library_entries();
      auto entries = load_library_entries().value();
      // Gamma is already gone here, so the list is Alpha and Beta, and index 1 is Beta.
      entries[1].metadata.tags = {"我的"};
      entries[1].metadata.locked_fields = {"title"};
      entries[1].title = "改过的标题";
      EXPECT_TRUE(save_library_entries(entries));
    }
    DoubleJson results = DoubleJson::array();
    const std::string q = request.param("query");
    if (q == "Alpha") results.push_back({{"media_type", "movie"}, {"id", 1}, {"title", "Alpha"}});
    if (q == "Beta") results.push_back({{"media_type", "movie"}, {"id", 2}, {"title", "Beta"}});
    return Answer::json({{"results", results}});
  });
  RecordingApp app;
  std::atomic<bool> cancel{false};
  auto snapshot = scrape_library_source(services, cancel, &app, "s");
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  auto entries = stored();
  ASSERT_EQ(entries.size(), 2u) << "the removed entry stays removed";
  EXPECT_EQ(entries[0].title, "Alpha");
  EXPECT_EQ(entries[1].title, "改过的标题") << "the lock set meanwhile holds";
  // The lock covers the title alone. The rest of Beta's match is still applied, and the user's
  // tags are kept, so the result is merged into the entry as it is stored now, not into the copy
  // read at the start.
  EXPECT_EQ(entries[1].tmdb_id, 2);
  EXPECT_EQ(entries[1].metadata.tags, (std::vector<std::string>{"我的"}));
  // The run keeps to the list it started with: Gamma still gets its event, although nothing is
  // saved for it.
  EXPECT_EQ(app.payloads().size(), 5u) << "first, three entries, final";
}

TEST_F(TmdbDoubleTest, AStalledServerEndsTheRequestAndTheScrapeGoesOn) {
  verify();
  tmdb.add_title(TmdbTitle{"movie", 2, film("Beta", "2002")});
  store_library({entry("Alpha.mkv"), entry("Beta.mkv")});
  Answer stall;
  stall.stall = true;
  tmdb.push_answer(TmdbDouble::kSearch, {stall, 1});
  // Has to be set before the scrape starts. A reply with no progress for this long is given up, so
  // Alpha costs about a second, and the bound of 20 seconds below leaves room for slow machines.
  services.stall_window = std::chrono::seconds(1);
  RecordingApp app;
  std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  auto snapshot = scrape_library_source(services, cancel, &app, "s");
  ASSERT_TRUE(snapshot);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  auto entries = stored();
  EXPECT_EQ(entries[0].scrape_state, "error");
  // Shorter than the message for a refused search: no status came back, so the hint about the API
  // key is missing.
  EXPECT_EQ(entries[0].scrape_error, "TMDB 搜索请求失败");
  EXPECT_EQ(entries[1].scrape_state, "matched");
}

TEST_F(TmdbDoubleTest, TheWholeLibraryScrapePatchesWhatItMatched) {
  auto early = scrape_library(services);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, "tmdb_not_ready");
  verify();
  // The key is checked before the library, so the missing files are reported just after verify().
  auto empty = scrape_library(services);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "library_files_missing");
  tmdb.add_title(TmdbTitle{"movie", 2, film("Beta", "2002")});
  store_library({entry("Beta.mkv"), entry("Zzz.mkv")});
  (void)stored();  // the first read fills in the source's summary
  // Taken after the entries were read once, and compared again at the end: this scrape writes its
  // matches to the entries and, unlike the scrape of one source, leaves no state or time on the
  // source.
  const LibrarySource before = load_library_sources().value()[0];
  auto snapshot = scrape_library(services);
  ASSERT_TRUE(snapshot);
  auto entries = stored();
  EXPECT_EQ(entries[0].scrape_state, "matched");
  EXPECT_EQ(entries[1].scrape_state, "unmatched");
  EXPECT_EQ(load_library_sources().value()[0], before) << "the stored sources are left as they are";
}

TEST_F(TmdbDoubleTest, AnswersOfEveryWrongShapeFallBackWithoutACrash) {
  verify();
  std::string deep;
  // Ten thousand brackets that are never closed. The parser has to turn this into an error without
  // running out of stack.
  for (int i = 0; i < 10000; ++i) deep += "[";
  DoubleJson many = DoubleJson::array();
  for (int i = 0; i < 10000; ++i) {
    // Films and series alternate, and each result has both a title and a name, so either kind
    // finds its text. However many results come in, at most 8 candidates go out.
    many.push_back({{"media_type", i % 2 ? "movie" : "tv"}, {"id", i + 1}, {"title", "Many " + std::to_string(i)},
                    {"name", "Many"}});
  }
  struct Case {
    std::string body;
    const char* code;  // "" when the answer is no candidates
    std::size_t candidates;
  } cases[] = {
      {R"({"results":{}})", "", 0},
      {"[]", "", 0},
      {R"({"results":[[],"x",5,null,{"media_type":5}]})", "", 0},
      {R"({"results":[{"media_type":"movie","id":"7","title":"Many"}]})", "", 0},
      {DoubleJson{{"results", many}}.dump(), "", 8},
      {deep, "tmdb_invalid_response", 0},
      {"{\"results\":[{\"media_type\":\"movie\",\"id\":1,\"title\":\"\xff\"}]}", "tmdb_invalid_response", 0},
  };
  for (const Case& c : cases) {
    tmdb.push_answer(TmdbDouble::kSearch, {Answer{200, c.body, "application/json", {}, false}, 1});
    auto found = search_library_match_candidates(services, "Many", std::nullopt, std::nullopt, std::nullopt);
    // An empty code means that success is expected. Results that are not objects or have no
    // whole-number id are skipped, leaving an empty list, while a body that is not valid JSON or
    // not valid UTF-8 is an error.
    if (*c.code) {
      ASSERT_FALSE(found) << c.body.substr(0, 40);
      EXPECT_EQ(found.error().code, c.code);
    } else {
      ASSERT_TRUE(found) << c.body.substr(0, 40) << " " << found.error().code << " " << found.error().message;
      EXPECT_EQ(found->size(), c.candidates) << c.body.substr(0, 40);
    }
  }
  // Details of every shape map with their fallbacks.
  for (const std::string& body : {std::string("[1,2]"), std::string(R"({"credits":[],"genres":"x","id":1.5})"),
                                  std::string(R"({"credits":{"cast":{},"crew":"x"},"release_dates":[]})")}) {
    tmdb.push_answer("/3/movie/5", {Answer{200, body, "application/json", {}, false}, 1});
    auto match = tmdb_fetch_details(services, settings(), "movie", 5);
    ASSERT_TRUE(match) << body;
    EXPECT_EQ(match->title, "未命名影片");
    // The id is taken from the answer and not from the 5 that was asked for. It is missing or, as
    // 1.5, not a whole number, so it falls back to 0, just as the missing title falls back to a
    // fixed text.
    EXPECT_EQ(match->tmdb_id, 0);
  }
  EXPECT_EQ(tmdb_fetch_details(services, settings(), "person", 5).error().code, "tmdb_kind_invalid");
}

}  // namespace
}  // namespace zoz::library
