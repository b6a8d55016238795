// Lyric look-ups on a network where most music services never answer
// (their requests accepted, nothing sent back): each walk ends by its
// deadline with what the one service that answered gave, where asking the
// services one after another waited out every request's own time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "music_providers/lyric_walks.h"
#include "provider_fixture.h"

namespace zoz::music_providers {
namespace {

using doubles::music_services::Answer;
using testing::DoubleJson;
using D = testing::MusicServicesDouble;
using Clock = std::chrono::steady_clock;

class SilentServicesTest : public testing::ProviderTest {
 protected:
  void SetUp() override {
    // Every route silent for an hour (the double's stop ends the wait)...
    Answer silent = Answer::json(DoubleJson::object());
    silent.delay = std::chrono::hours(1);
    for (const char* route : {D::kLrclibGet, D::kLrclibSearch, D::kQqSearch, D::kQqLyric,
                              D::kKuwoSearch, D::kKuwoSong, D::kMiguSearch, D::kMiguStrategy,
                              D::kKugouSearch, D::kKugouLyricSearch, D::kKugouDownload}) {
      services_double.set_answer(route, silent);
    }
    // ...but NetEase's, which has the song.
    DoubleJson songs =
        DoubleJson::array({{{"id", 1}, {"name", "Song"}, {"ar", {{{"name", "Singer"}}}}}});
    services_double.set_answer(D::kNeteaseSearch, Answer::json({{"result", {{"songs", songs}}}}));
    services_double.set_answer(D::kNeteaseLyric,
                               Answer::json({{"lrc", {{"lyric", "[00:01.00]found"}}}}));
    services.lookup_deadline = std::chrono::seconds(3);
  }

  // Runs the walk beside the test; one still waiting after 60 s is a
  // failure, and the double is stopped so that it ends.
  template <class Walk>
  auto bounded(Walk walk) {
    const auto started = Clock::now();
    auto done = std::async(std::launch::async, walk);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the walk still waits on the silent services";
      services_double.stop();
    }
    auto result = done.get();
    took = Clock::now() - started;
    return result;
  }

  Clock::duration took{};
};

TEST_F(SilentServicesTest, TheCandidatesComeByTheDeadlineFromTheServiceThatAnswered) {
  auto ranked = bounded([&] { return collect_lyric_candidates(services, std::nullopt, "Song", "Singer"); });
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].source, "网易云音乐");
  EXPECT_EQ(ranked[0].lyric, "[00:01.00]found");
  // The deadline (3 s) and the stop of the requests still out; each
  // request's own limit is 10 s.
  EXPECT_LT(took, std::chrono::seconds(9));
  // Every service was asked, the silent ones beside the others.
  for (const char* route : {D::kQqSearch, D::kMiguSearch, D::kNeteaseSearch, D::kKuwoSearch,
                            D::kKugouSearch}) {
    EXPECT_GE(services_double.count(route), 1u) << route;
  }
  EXPECT_GE(services_double.count(D::kLrclibGet) + services_double.count(D::kLrclibSearch), 1u);
}

TEST_F(SilentServicesTest, TheFetchTakesTheAnsweredLyricWhenTheServicesBeforeItStaySilent) {
  auto found = bounded([&] { return fetch_best_lyric(services, std::nullopt, "Song", "Singer"); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "网易云音乐");
  EXPECT_LT(took, std::chrono::seconds(9));
}

// With a service before it that answers, the order still decides, and a
// lyric found early ends the fetch before the silent ones behind it.
TEST_F(SilentServicesTest, AnEarlierServiceThatAnswersStillComesFirst) {
  services.lookup_deadline = std::chrono::seconds(30);
  services_double.set_answer(
      D::kLrclibGet, Answer::json({{"trackName", "Song"}, {"artistName", "Singer"},
                                   {"syncedLyrics", "[00:01.00]lrclib"}}));
  auto found = bounded([&] { return fetch_best_lyric(services, std::nullopt, "Song", "Singer"); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "LRCLIB");
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_EQ(services_double.count(D::kNeteaseSearch), 0u);
}

}  // namespace
}  // namespace zoz::music_providers
