// Subtitle service answers that would hold a call for ever: a search
// answered by a redirect whose body never ends, and a file that trickles a
// byte at a time, each fast enough for any stall limit (here an hour).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "subtitles_fixture.h"

namespace zoz::subtitles {
namespace {

using doubles::Answer;
using doubles::DoubleJson;
using doubles::HostedFile;
using doubles::SubtitlesDouble;
using Clock = std::chrono::steady_clock;

// A byte every 100 ms, without end.
doubles::Delivery trickle() {
  doubles::Delivery delivery;
  delivery.content_length = false;
  delivery.chunk_bytes = 1;
  delivery.chunk_delay = std::chrono::milliseconds(100);
  delivery.endless = true;
  return delivery;
}

class HostileAnswersTest : public SubtitlesTest {
 protected:
  void SetUp() override {
    services.stall_window = std::chrono::hours(1);
    services.rate_floor = support::RateFloor{1000, std::chrono::seconds(1)};
  }
  // Runs the call beside the test; a call still waiting after 30 s is a
  // failure, and the double is stopped so that it ends.
  template <class Call>
  auto within_bounds(Call work) {
    const auto started = Clock::now();
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the call still waits on the trickle";
      double_.stop();
    }
    auto result = done.get();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
    return result;
  }
};

TEST_F(HostileAnswersTest, ARedirectWhoseBodyNeverEndsEndsTheSearch) {
  Answer redirect = Answer::redirect(double_.opensubtitles_base() + "/subtitles?query=x");
  redirect.body = " ";
  redirect.delivery = trickle();
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesSearch, {redirect});
  auto found = within_bounds(
      [&] { return search_opensubtitles(call(), double_.opensubtitles_key(), "Movie", ""); });
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, "subtitle_search_network_failed");
}

TEST_F(HostileAnswersTest, AFileThatTricklesEndsTheDownload) {
  const std::string link =
      double_.host_file({"slow.srt", "1", trickle(), "application/octet-stream"});
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload,
                      {Answer::json({{"link", link}, {"file_name", "slow.srt"}})});
  auto saved = within_bounds([&] {
    return download_opensubtitles(call(), double_.opensubtitles_key(), 123, "slow.srt", "r");
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "subtitle_file_read_failed");
  EXPECT_TRUE(saved_names().empty());
}

}  // namespace
}  // namespace zoz::subtitles
