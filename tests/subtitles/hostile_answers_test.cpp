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

// A file link that redirects with a body that comes fast and never ends:
// the body no receiver sees is capped too, and the download ends at once
// without following it.
TEST_F(HostileAnswersTest, AFileBehindARedirectWhoseBodyNeverEndsEndsTheDownload) {
  // The cap, not the rate floor, must end it, however busy the machine.
  services.rate_floor = support::RateFloor{1000, std::chrono::seconds(15)};
  const std::string target = double_.host_file({"target.srt", srt_of(100), {}, "text/plain"});
  const std::string link = double_.host_file({"moved.srt", "1", {}, "text/plain"});
  Answer redirect = Answer::redirect(target);
  redirect.body = std::string(64 * 1024, 'r');
  redirect.delivery.content_length = false;
  redirect.delivery.endless = true;
  double_.push_answer(link.substr(double_.base_url().size()), {redirect});
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload,
                      {Answer::json({{"link", link}, {"file_name", "moved.srt"}})});
  auto saved = within_bounds([&] {
    return download_opensubtitles(call(), double_.opensubtitles_key(), 123, "moved.srt", "r");
  });
  ASSERT_FALSE(saved) << *saved;
  EXPECT_EQ(saved.error(), support::new_flagged_command_error(
                               "subtitle_file_network_failed",
                               "字幕文件下载失败：服务返回的内容过大", true));
  EXPECT_TRUE(double_.requests_to(target.substr(double_.base_url().size())).empty());
  EXPECT_TRUE(saved_names().empty());
}

// A trickle just above the rate floor (here ten bytes a second over a
// floor of five) passes every limit but the deadline of the whole request:
// a search ends by the answer deadline, a file by the file deadline, each
// saying it ran out of time.
TEST_F(HostileAnswersTest, ATrickleAboveTheFloorEndsByTheDeadline) {
  services.rate_floor = support::RateFloor{5, std::chrono::seconds(1)};
  services.answer_deadline = std::chrono::seconds(2);
  services.file_deadline = std::chrono::seconds(3);
  Answer slow = Answer::json(DoubleJson::object());
  slow.body = " ";
  slow.content_type = "application/octet-stream";  // sent as it is, not compressed
  slow.delivery = trickle();
  double_.push_answer(SubtitlesDouble::kAssrtSearch, {slow});
  auto found = within_bounds(
      [&] { return search_assrt(call(), double_.assrt_token(), "Movie", ""); });
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), support::new_flagged_command_error(
                               "subtitle_search_network_failed",
                               "ASSRT 搜索失败：请求超时，服务没有在限定时间内答完", true));

  const std::string link =
      double_.host_file({"slow.srt", "1", trickle(), "application/octet-stream"});
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload,
                      {Answer::json({{"link", link}, {"file_name", "slow.srt"}})});
  const auto started = Clock::now();
  auto saved = within_bounds([&] {
    return download_opensubtitles(call(), double_.opensubtitles_key(), 123, "slow.srt", "r");
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), support::new_flagged_command_error(
                               "subtitle_file_read_failed",
                               "字幕文件下载失败：请求超时，服务没有在限定时间内答完", true));
  // The file had its own, longer deadline.
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(3));
  EXPECT_TRUE(saved_names().empty());
}

}  // namespace
}  // namespace zoz::subtitles
