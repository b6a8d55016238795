// TMDB answers that would hold a call for ever or cost many times their
// size, against the loopback TMDB double: a redirect whose body never
// ends, an answer of 5 MiB, and a scrape cancelled while its request is
// held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/recording_app.h"
#include "doubles/tmdb/tmdb_double.h"
#include "library/library_scrape.h"
#include "library/library_store.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"
#include "library_fixture.h"
#include "support/json.h"
#include "tmdb_fixture.h"

namespace zoz::library {
namespace {
using doubles::tmdb::Answer;
using doubles::tmdb::DoubleJson;
using doubles::tmdb::TmdbDouble;
using support::Json;
using Clock = std::chrono::steady_clock;

class TmdbHostileTest : public ::testing::Test, protected testing::TmdbTestSetup {
 protected:
  void SetUp() override {
    services.connect_timeout = std::chrono::seconds(5);
    ASSERT_TRUE(save_tmdb_settings(TmdbSettings{tmdb.v3_key(), true, "v3"}));
  }

  void store_library(const std::vector<std::string>& files) {
    LibrarySource source = testing::local_source(f.media());
    source.id = "s";
    source.name = "电影库";
    ASSERT_TRUE(save_library_sources({source}));
    std::vector<LibraryEntry> entries;
    for (const std::string& file : files) {
      LibraryEntry e;
      e.id = "s|/m/" + file;
      e.file_name = file;
      e.title = file;
      e.source_id = "s";
      e.source_type = "local";
      e.source_path = "/m/" + file;
      e.directory = "m";
      e.scrape_state = "pending";
      e.metadata.media_role = "main";
      entries.push_back(std::move(e));
    }
    ASSERT_TRUE(save_library_entries(entries));
  }

  testing::LibraryFixture f;
};

// A redirect whose body trickles a blank every 100 ms keeps any stall limit
// (here an hour) content; the rate floor ends the search soon after its
// grace, with the search's own failure.
TEST_F(TmdbHostileTest, ARedirectWhoseBodyNeverEndsEndsTheSearch) {
  Answer redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", tmdb.api_base() + "/search/multi?query=x"}};
  redirect.trickle = true;
  tmdb.push_answer(TmdbDouble::kSearch, {redirect, 1});
  services.stall_window = std::chrono::hours(1);
  services.rate_floor = support::RateFloor{1000, std::chrono::seconds(1)};
  const auto started = Clock::now();
  auto found = std::async(std::launch::async, [&] {
    return search_library_match_candidates(services, "Alien", std::nullopt, std::nullopt,
                                           std::nullopt);
  });
  if (found.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the search still waits on the redirect's body";
    tmdb.stop();
  }
  auto candidates = found.get();
  ASSERT_FALSE(candidates);
  EXPECT_EQ(candidates.error().code, "tmdb_search_failed");
  EXPECT_EQ(candidates.error().message, "TMDB 搜索请求失败");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
}

// An answer that trickles ten kilobytes a second passes the rate floor
// (four a second, from 60 s on) and would reach the 4 MiB cap only after
// seven minutes;
// the deadline of the whole request ends the search (here after 2 s), and
// a season listing of the scrape likewise.
TEST_F(TmdbHostileTest, AnAnswerThatTricklesAboveTheFloorEndsByTheDeadline) {
  Answer trickle;
  trickle.trickle = true;
  trickle.trickle_bytes = 1024;
  trickle.content_type = "application/octet-stream";  // sent as it is, not compressed
  tmdb.push_answer(TmdbDouble::kSearch, {trickle, 1});
  services.stall_window = std::chrono::hours(1);
  services.answer_deadline = std::chrono::seconds(2);
  const auto started = Clock::now();
  auto found = std::async(std::launch::async, [&] {
    return search_library_match_candidates(services, "Alien", std::nullopt, std::nullopt,
                                           std::nullopt);
  });
  if (found.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the search still waits on the trickle";
    tmdb.stop();
  }
  auto candidates = found.get();
  ASSERT_FALSE(candidates);
  EXPECT_EQ(candidates.error().code, "tmdb_search_failed");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
}

// A valid answer of 5 MiB is refused before it is read whole; one of a
// normal size is read.
TEST_F(TmdbHostileTest, AnAnswerAboveTheCapIsRefused) {
  DoubleJson results = DoubleJson::array();
  results.push_back({{"media_type", "movie"}, {"id", 1}, {"title", "Alien"}});
  DoubleJson large = {{"results", results}, {"padding", std::string(5 << 20, 'p')}};
  tmdb.push_answer(TmdbDouble::kSearch, {Answer::json(large), 1});
  auto refused =
      search_library_match_candidates(services, "Alien", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "tmdb_search_failed");
  tmdb.push_answer(TmdbDouble::kSearch, {Answer::json({{"results", results}}), 1});
  auto read =
      search_library_match_candidates(services, "Alien", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->size(), 1u);
}

// TMDB answers within the 4 MiB cap can still hold a title of 330,000
// characters, a plot of 2 MB, 60,000 companies and a poster path of
// 100,000 bytes: the scrape keeps of them what it keeps of NFO files, and
// the store stays small.
TEST_F(TmdbHostileTest, TheTextsAndListsOfAnAnswerAreBoundedAsAnNfosAre) {
  store_library({"Alpha.mkv"});
  DoubleJson companies = DoubleJson::array();
  for (int i = 0; i < 60000; ++i) companies.push_back({{"name", "C" + std::to_string(i)}});
  DoubleJson genres = DoubleJson::array();
  for (int i = 0; i < 300; ++i) genres.push_back({{"name", "类型" + std::to_string(i)}});
  const std::string title = "Alpha " + std::string(330000, 't');
  tmdb.add_title(doubles::tmdb::TmdbTitle{
      "movie", 77,
      {{"title", title},
       {"original_title", std::string(1000, 'o')},
       {"release_date", "1999-01-01"},
       {"overview", std::string(2 << 20, 'p')},
       {"genres", genres},
       {"production_companies", companies},
       {"poster_path", "/" + std::string(100000, 'x') + ".jpg"},
       {"credits",
        {{"cast", DoubleJson::array({{{"name", std::string(5000, 'n')},
                                      {"character", std::string(5000, 'r')}}})}}}}});
  testing::RecordingApp app;
  std::atomic<bool> cancel{false};
  auto snapshot = scrape_library_source(services, cancel, &app, "s");
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  const auto entries = load_library_entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  const LibraryEntry& entry = entries->front();
  ASSERT_EQ(entry.tmdb_id, 77) << entry.scrape_state;
  EXPECT_EQ(entry.title, title.substr(0, kMaxNameCharacters));
  EXPECT_EQ(entry.original_title, std::string(kMaxNameCharacters, 'o'));
  EXPECT_EQ(entry.overview, std::string(kMaxOverviewCharacters, 'p'));
  EXPECT_EQ(entry.genres.size(), kMaxListItems);
  EXPECT_EQ(entry.metadata.production_companies.size(), kMaxListItems);
  EXPECT_EQ(entry.metadata.production_companies.back(), "C99");
  EXPECT_EQ(entry.poster_url, std::nullopt);
  ASSERT_EQ(entry.cast.size(), 1u);
  EXPECT_EQ(entry.cast[0].name, std::string(kMaxNameCharacters, 'n'));
  EXPECT_EQ(entry.cast[0].role, std::string(kMaxNameCharacters, 'r'));
  EXPECT_LT(std::filesystem::file_size(library_entries_path()), 64u << 10);

  // The match dialog's candidates likewise.
  auto candidates =
      search_library_match_candidates(services, "Alpha", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(candidates) << candidates.error().message;
  ASSERT_FALSE(candidates->empty());
  EXPECT_EQ(candidates->front().title, title.substr(0, kMaxNameCharacters));
  EXPECT_EQ(candidates->front().poster_url, std::nullopt);
}

// A scrape cancelled while its search is held by a stalled server ends at
// once: the request sees the cancel flag, the entry it was for is not
// marked failed, and the scrape says it was stopped.
TEST_F(TmdbHostileTest, ACancelEndsTheScrapesRequestInFlight) {
  store_library({"Alpha.mkv", "Beta.mkv"});
  Answer stall;
  stall.stall = true;
  tmdb.push_answer(TmdbDouble::kSearch, {stall, 2});
  services.stall_window = std::chrono::hours(1);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  services.cancel = cancel;
  testing::RecordingApp app;
  auto scraped = std::async(std::launch::async,
                            [&] { return scrape_library_source(services, *cancel, &app, "s"); });
  const auto asked = Clock::now() + std::chrono::seconds(30);
  while (tmdb.count(TmdbDouble::kSearch) == 0 && Clock::now() < asked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(tmdb.count(TmdbDouble::kSearch), 1u);
  const auto cancelled = Clock::now();
  cancel->store(true);
  if (scraped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the scrape waited for its request after the cancel";
    tmdb.release_stalls();
  }
  auto snapshot = scraped.get();
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(10));
  EXPECT_EQ(tmdb.count(TmdbDouble::kSearch), 1u) << "nothing searched after the cancel";
  const auto entries = load_library_entries();
  ASSERT_TRUE(entries);
  for (const LibraryEntry& entry : *entries) {
    EXPECT_EQ(entry.scrape_state, "pending") << entry.file_name;
    EXPECT_EQ(entry.scrape_error, std::nullopt) << entry.file_name;
  }
  const Json last = Json::parse(app.events().back().payload_json);
  EXPECT_EQ(last["state"], "cancelled");
  EXPECT_EQ(last["message"], "已停止刮削，剩余 2 个文件待处理");
  EXPECT_EQ(snapshot->sources[0].scrape_state, "pending");
}

}  // namespace
}  // namespace zoz::library
