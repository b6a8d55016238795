// Play positions of cloud files against the cloud double on the virtual
// clock: the 15 s report gap, the 300 s answer cache, the web API first and
// the open API for videos only, and the reading of the service's answer.
#include <chrono>

#include "cloudqel/cloud_history.h"
#include "cloudqel/cloud_services.h"
#include "drive_fixture.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using doubles::DoubleAnswer;
using doubles::ScriptedFault;

constexpr const char* kOpenHistory = "/open-api/open/video/history";
constexpr const char* kWebHistory = "/web-api/files/history";

class HistoryTest : public testing::DriveTest {
 protected:
  // The same route takes reports as POST and reads as GET, so requests are told apart by method.
  // The comparison adds 0 or 1.
  std::size_t reports(const char* route) {
    std::size_t n = 0;
    for (const auto& request : fixture.cloud.requests_to(route)) n += request.method == "POST";
    return n;
  }
  std::size_t reads(const char* route) {
    std::size_t n = 0;
    for (const auto& request : fixture.cloud.requests_to(route)) n += request.method == "GET";
    return n;
  }
  // A dropped report also returns success, so the tests look at the requests and the drive to see
  // whether it went out. A failed ASSERT leaves this helper only, not the calling test.
  void report(const std::string& pick_code, std::uint64_t time, const std::string& kind = "视频") {
    auto done = report_qel_playback_history(*state, pick_code, kind, time, std::nullopt);
    ASSERT_TRUE(done) << done.error().message;
  }
};

TEST_F(HistoryTest, ReportsOfOneFileCloserThan15SecondsAreDropped) {
  report("pc1", 1);  // 0 s
  fixture.clock.advance(10s);
  report("pc1", 2);  // dropped
  fixture.clock.advance(6s);
  // The report dropped at 10 s did not restart the gap. If it had, only 6 s would have passed and
  // this one would be dropped too.
  report("pc1", 3);  // 16 s after the first
  EXPECT_EQ(reports(kOpenHistory), 2u);
  EXPECT_EQ(drive.history("pc1")->time, 3u);

  fixture.clock.advance(14900ms);
  // The padded pick code is trimmed first and so shares the gap of "pc1".
  report(" pc1 ", 4);  // 14.9 s: dropped
  fixture.clock.advance(100ms);
  // The limit is inclusive: exactly 15 s after the last report let through is enough.
  report("pc1", 5);  // 15.0 s after the one let through
  EXPECT_EQ(reports(kOpenHistory), 3u);
  EXPECT_EQ(drive.history("pc1")->time, 5u);

  // Another file has a gap of its own; a blank pick code sends nothing.
  report("pc2", 9);
  // The helper asserts success, so a blank pick code is quietly ignored and is not an error.
  report("  ", 9);
  EXPECT_EQ(reports(kOpenHistory), 4u);
}

TEST_F(HistoryTest, TheOpenReportIsMultipartWithItsWatchEnd) {
  ASSERT_TRUE(report_qel_playback_history(*state, " pc1 ", "视频", 120, true));
  // A second pick code, because another report for "pc1" at the same moment would be dropped.
  // Leaving the watch end out sends "0".
  ASSERT_TRUE(report_qel_playback_history(*state, "pc2", "视频", 7, std::nullopt));
  auto sent = fixture.cloud.requests_to(kOpenHistory);
  ASSERT_EQ(sent.size(), 2u);
  using Parts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent[0].parts, (Parts{{"pick_code", "pc1"}, {"time", "120"}, {"watch_end", "1"}}));
  EXPECT_EQ(sent[1].parts, (Parts{{"pick_code", "pc2"}, {"time", "7"}, {"watch_end", "0"}}));
  EXPECT_TRUE(drive.history("pc1")->watch_end);
}

TEST_F(HistoryTest, WithAWebSessionTheWebApiTakesTheReportAndTheRead) {
  sign_in_web();
  // The state built by the fixture's constructor was restored before the cookie was stored, so it
  // has to be restored again to pick up the web session.
  state = fixture.restore();
  report("pc1", 42, " 音乐 ");
  auto sent = fixture.cloud.requests_to(kWebHistory);
  ASSERT_EQ(sent.size(), 1u);
  // The padded kind is trimmed and recognised as music, which is sent as category 3.
  EXPECT_EQ(sent[0].body, "op=update&pick_code=pc1&time=42&category=3&share_id=0");
  EXPECT_EQ(drive.history("pc1")->via, "web");
  EXPECT_EQ(reports(kOpenHistory), 0u);

  auto read = get_qel_playback_history(*state, "pc1", "音乐");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->time, 42u);
  auto reads_sent = fixture.cloud.requests_to(kWebHistory);
  // The log of this route still holds the report, so the read is the second entry.
  ASSERT_EQ(reads_sent.size(), 2u);
  EXPECT_EQ(reads_sent[1].query, "pick_code=pc1&fetch=one&category=3&share_id=0");
  EXPECT_EQ(reads(kOpenHistory), 0u);
}

TEST_F(HistoryTest, ARefusedWebAnswerFallsBackToTheOpenApiForVideosOnly) {
  // The state holds a cookie the web API does not accept.
  (void)fixture.store.write(kAccountCookieEntry, testing::kSessionCookie);
  state = fixture.restore();
  report("video", 5, "电影");
  // "电影" is not the music kind and is handled as a video: the refused web report is followed by
  // one to the open API.
  EXPECT_EQ(reports(kWebHistory), 1u);
  EXPECT_EQ(reports(kOpenHistory), 1u);
  // The refused music report still returns success, though it went to the web API alone.
  report("song", 5, "音乐");
  EXPECT_EQ(reports(kWebHistory), 2u);
  EXPECT_EQ(reports(kOpenHistory), 1u);

  auto music = get_qel_playback_history(*state, "song", "音乐");
  ASSERT_TRUE(music);
  // A refused music read gives an empty value and not an error.
  EXPECT_EQ(*music, std::nullopt);
  EXPECT_EQ(reads(kOpenHistory), 0u);
  // Music answers are not cached: the next read asks again.
  (void)get_qel_playback_history(*state, "song", "音乐");
  EXPECT_EQ(reads(kWebHistory), 2u);

  auto video = get_qel_playback_history(*state, "video", "电影");
  ASSERT_TRUE(video && *video);
  // The 5 comes from the report that fell back to the open API above.
  EXPECT_EQ((*video)->time, 5u);
  EXPECT_EQ(reads(kOpenHistory), 1u);
}

TEST_F(HistoryTest, AWebRequestThatCannotBeSentFailsWithoutAnotherRoute) {
  sign_in_web();
  state = fixture.restore();
  // Stopped only after the state is restored. From here a request gets no answer at all, which is
  // returned as an error, unlike a refused answer, which leads on to the open API or to an empty
  // result.
  fixture.cloud.stop();
  auto reported = report_qel_playback_history(*state, "pc1", "视频", 1, false);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error(), support::new_flagged_command_error(
                                  "cloud_network_error", "Qel 播放进度上报失败：网络请求失败", true));
  auto read = get_qel_playback_history(*state, "pc1", "视频");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Qel 播放记录获取失败：网络请求失败");
}

TEST_F(HistoryTest, AnswersServeFor300SecondsUntilAReportOfTheFile) {
  drive.set_history("pc1", {60, false, "1", "open", 1700000000});
  auto first = get_qel_playback_history(*state, "pc1", "视频");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->pick_code, "pc1");
  EXPECT_EQ((*first)->time, 60u);
  EXPECT_EQ((*first)->add_time, 1700000000u);

  // No history is cached as null too.
  EXPECT_EQ(*get_qel_playback_history(*state, "none", "视频"), std::nullopt);
  fixture.clock.advance(299s);
  EXPECT_EQ((*get_qel_playback_history(*state, "pc1", "视频"))->time, 60u);
  EXPECT_EQ(*get_qel_playback_history(*state, "none", "视频"), std::nullopt);
  // One read for each of the two pick codes; at an age of 299 s both are still served from the
  // cache.
  EXPECT_EQ(reads(kOpenHistory), 2u);

  // A report of the file makes the next read ask the service.
  report("pc1", 90);
  EXPECT_EQ((*get_qel_playback_history(*state, "pc1", "视频"))->time, 90u);
  EXPECT_EQ(reads(kOpenHistory), 3u);
  // After 300 s the other entry is asked for again.
  fixture.clock.advance(1s);
  (void)get_qel_playback_history(*state, "none", "视频");
  // The entry for "none" is now exactly 300 s old and no longer served, so the limit is exclusive.
  EXPECT_EQ(reads(kOpenHistory), 4u);

  // A failed open read caches nothing.
  fixture.cloud.push_fault(kOpenHistory, ScriptedFault{DoubleAnswer::json({{"state", false},
                                                                           {"code", 5},
                                                                           {"message", "忙"}}),
                                                       0ms, 1});
  EXPECT_FALSE(get_qel_playback_history(*state, "other", "视频"));
  // The scripted failure is used up, so this call asks again and learns that there is no history.
  // That makes two more reads, six in all.
  EXPECT_EQ(*get_qel_playback_history(*state, "other", "视频"), std::nullopt);
  EXPECT_EQ(reads(kOpenHistory), 6u);
}

TEST(PlaybackHistoryAnswer, ReadsTheDataObject) {
  CloudServices services;
  // The domain decides which thumbnails are kept: the address under it below survives, the one on
  // another host becomes nullopt.
  services.domain = "qel.invalid";
  auto read = [&](const char* text) {
    // "asked" stands for the pick code of the request, used when the answer has no usable one.
    return parse_playback_history(services, *support::parse_json(text), "asked");
  };
  struct TimeCase {
    const char* time;
    std::uint64_t value;
  };
  // An unusable time becomes 0 and does not drop the history. The largest 64-bit value is still
  // read; one more overflows and gives 0.
  for (const TimeCase& c : {TimeCase{R"("120")", 120}, {R"("+120")", 120}, {R"("-5")", 0},
                            {R"("1.5")", 0}, {R"("")", 0}, {"1.5", 0}, {"-5", 0}, {R"("+")", 0},
                            {R"("18446744073709551616")", 0}, {"18446744073709551615", UINT64_MAX},
                            {"null", 0}, {R"({"a":1})", 0}}) {
    // The value is pasted in as raw JSON, so a case can be a quoted text, a number, null or an
    // object.
    auto history = read((std::string(R"({"data":{"time":)") + c.time + "}}").c_str());
    ASSERT_TRUE(history) << c.time;
    EXPECT_EQ(history->time, c.value) << c.time;
  }

  auto full = read(R"({"data":{"pick_code":12345,"file_name":"","time":"7",
      "add_time":"x","thumb":"http://img.qel.invalid/a.jpg"}})");
  ASSERT_TRUE(full);
  support::OrderedJson json = *full;
  // A numeric pick code turns into text and an empty file name stays empty. The unreadable
  // add_time becomes null, unlike time, which would become 0.
  EXPECT_EQ(support::write_json(json),
            R"({"pickCode":"12345","fileName":"","thumb":"http://img.qel.invalid/a.jpg","time":7,"addTime":null})");

  auto fallback = read(R"({"data":{"pick_code":"  ","thumb":"https://elsewhere.example/a.jpg",
      "add_time":17}})");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->pick_code, "asked");
  EXPECT_EQ(fallback->thumb, std::nullopt);
  EXPECT_EQ(fallback->file_name, std::nullopt);
  EXPECT_EQ(fallback->add_time, 17u);

  // Without an object under data there is no history at all, as opposed to one with time 0.
  for (const char* none : {R"({"data":[]})", R"({"data":null})", R"({})", R"([])", R"("x")"}) {
    EXPECT_EQ(read(none), std::nullopt) << none;
  }
}

TEST(PlaybackHistoryAnswer, MusicIsTheOneKindByName) {
  EXPECT_TRUE(is_music_kind("音乐"));
  EXPECT_TRUE(is_music_kind(" 音乐\t"));
  // The whole trimmed text has to match; beginning with the music word is not enough.
  EXPECT_FALSE(is_music_kind("音乐 专辑"));
  EXPECT_FALSE(is_music_kind(""));
}

}  // namespace
}  // namespace zoz::cloudqel
