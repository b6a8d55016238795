// The pacing gate and the two senders, on a virtual clock: every wait is
// read off the clock instead of being slept.
#include <gtest/gtest.h>

#include <thread>

#include "cloud_fixture.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/request_limiter.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using support::Clock;
using support::VirtualClock;

// duration_cast truncates, so 210.000001 ms reads as 210. A check that turns on a single
// nanosecond has to compare the raw difference instead.
std::int64_t ms_since(Clock::MonotonicTime start, Clock::MonotonicTime at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count();
}

struct PacingCase {
  const char* name;
  // Each request: issued this many ms after the start, with this gap.
  std::vector<std::pair<std::int64_t, nanoseconds>> requests;
  std::vector<std::int64_t> admitted_ms;
};

class PacingTest : public ::testing::TestWithParam<PacingCase> {};

// Requests issued "at" a time are fed to the gate in order at that virtual
// time; the gate's own sleeps move the clock.
TEST_P(PacingTest, AdmitsAtTheExpectedInstants) {
  VirtualClock clock(true);
  CloudRequestLimiter limiter;
  auto start = clock.monotonic_now();
  std::vector<std::int64_t> admitted;
  for (auto [issued, gap] : GetParam().requests) {
    auto now = clock.monotonic_now();
    // The clock only moves forward here. If an earlier wait has already carried it past the issue
    // time, the request is fed late: in login_gap the third one is issued at 100 ms but reaches
    // the gate at 1200 ms and is admitted at 1410 ms.
    if (start + std::chrono::milliseconds(issued) > now) {
      clock.advance(start + std::chrono::milliseconds(issued) - now);
    }
    limiter.admit(clock, gap);
    admitted.push_back(ms_since(start, clock.monotonic_now()));
  }
  EXPECT_EQ(admitted, GetParam().admitted_ms);
}

// The wait runs from the previous admission, not from the moment of issue, and lasts the larger of
// the 210 ms floor and the new request's own gap. In write_after_play_address the second request
// comes at 200 ms and is held until 1500 ms; the third comes at 1600 ms and needs just the floor,
// 1500 + 210 = 1710. The first request is admitted at 0 whatever its gap.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacingTest,
    ::testing::Values(PacingCase{"two_together_floor", {{0, 0ns}, {0, 0ns}}, {0, 210}},
                      PacingCase{"short_gap_held_to_floor", {{0, 0ns}, {0, 100ms}}, {0, 210}},
                      PacingCase{"gap_just_above_floor",
                                 {{0, 0ns}, {0, nanoseconds(210'000'001)}},
                                 {0, 210}},  // 210.000001 ms, read in whole milliseconds
                      PacingCase{"six_together",
                                 {{0, 0ns}, {0, 0ns}, {0, 0ns}, {0, 0ns}, {0, 0ns}, {0, 0ns}},
                                 {0, 210, 420, 630, 840, 1050}},
                      PacingCase{"write_after_play_address",
                                 {{0, 0ns}, {200, kCloudWriteGap}, {1600, 0ns}},
                                 {0, 1500, 1710}},
                      PacingCase{"quiet_period_no_wait", {{0, 1200ms}, {5000, 1200ms}}, {0, 5000}},
                      PacingCase{"login_gap",
                                 {{0, kCloudLoginGap}, {0, kCloudLoginGap}, {100, 0ns}},
                                 {0, 1200, 1410}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Same gap as gap_just_above_floor, where truncation hides the extra nanosecond. Comparing
// nanoseconds tells a gate that keeps the request's gap from one that falls back to the floor.
TEST(PacingTest, AGapAboveTheFloorIsKeptToTheNanosecond) {
  VirtualClock clock(true);
  CloudRequestLimiter limiter;
  limiter.admit(clock, 0ns);
  auto first = clock.monotonic_now();
  limiter.admit(clock, nanoseconds(210'000'001));
  EXPECT_EQ(clock.monotonic_now() - first, nanoseconds(210'000'001));
}

// The five-per-second ceiling, on admission records set up directly: with
// a monotonic clock and the 210 ms floor it never binds on its own.
struct WindowCase {
  const char* name;
  std::vector<std::int64_t> recent_ms;  // relative to now (negative: past)
  std::optional<std::int64_t> last_ms;
  std::int64_t expected_wait_ms;
};

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

// With a gap of zero two limits remain, and the longer one wins: the last admission plus 210 ms,
// and, once five admissions are less than a second old, the oldest plus 1000 ms. For
// gap_longer_than_window these give -100 + 210 = 110 and -950 + 1000 = 50, so 110 ms are waited.
// An admission exactly 1000 ms old no longer counts, as oldest_aged_out shows.
TEST_P(WindowTest, WaitsForTheOldestOfFiveToAgeOut) {
  VirtualClock clock(true);
  auto now = clock.monotonic_now();
  RequestAdmissions admissions;
  for (auto ms : GetParam().recent_ms) {
    admissions.recent_admissions.push_back(now + std::chrono::milliseconds(ms));
  }
  if (GetParam().last_ms)
    admissions.last_admission = now + std::chrono::milliseconds(*GetParam().last_ms);
  wait_request_slot(admissions, clock, 0ns);
  EXPECT_EQ(ms_since(now, clock.monotonic_now()), GetParam().expected_wait_ms);
  // The new admission is recorded too, so older entries must be dropped to stay within the limit.
  // Its time is the instant after the wait; recording the instant of the call would let the next
  // request in too early.
  EXPECT_LE(admissions.recent_admissions.size(), kAdmissionsPerSecond);
  EXPECT_EQ(admissions.last_admission, clock.monotonic_now());
}

// In clock_went_backwards the oldest entry lies 100 ms ahead, so 100 + 1000 = 1100 outlasts the
// floor's 500 + 210 = 710. In backwards_last_admission the window is empty and the floor alone
// gives 300 + 210 = 510.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowTest,
    ::testing::Values(
        WindowCase{"five_in_the_last_second", {-900, -700, -600, -500, -400}, -400, 100},
        WindowCase{"four_in_the_last_second", {-900, -700, -600, -500}, -500, 0},
        WindowCase{"oldest_aged_out", {-1000, -700, -600, -500, -400}, -400, 0},
        WindowCase{"gap_longer_than_window", {-950, -900, -850, -800, -100}, -100, 110},
        // A clock that went backwards: the future instant stays, a full second is waited.
        WindowCase{"clock_went_backwards", {100, 200, 300, 400, 500}, 500, 1100},
        WindowCase{"backwards_last_admission", {}, 300, 510}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class SenderTest : public ::testing::Test {
 protected:
  SenderTest() : state(fixture.environment()) {}

  support::HttpRequest info() {
    return support::HttpRequest::get(fixture.cloud.open_base() + "/open/user/info")
        .with_header("Authorization", "Bearer " + tokens.access_token);
  }
  // The clock's sleeps after the test began.
  std::vector<nanoseconds> sleeps() {
    auto all = fixture.clock.sleeps();
    return {all.begin() + static_cast<long>(baseline), all.end()};
  }
  void begin() { baseline = fixture.clock.sleeps().size(); }

  doubles::DoubleAnswer status(int code,
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
    doubles::DoubleAnswer answer =
        doubles::DoubleAnswer::json({{"state", false}, {"message", "busy"}}, code);
    answer.headers = std::move(headers);
    return answer;
  }

  // Declaration order matters: members are initialised from top to bottom, and both state and
  // tokens are built from fixture, so fixture has to come first.
  testing::CloudFixture fixture;
  CloudState state;
  doubles::CloudDouble::Tokens tokens = fixture.cloud.issue_tokens();
  std::size_t baseline = 0;
  const std::string route = "/open-api/open/user/info";
};

TEST_F(SenderTest, WithoutRetryA503IsReturnedAfterOneAttempt) {
  // The last number is how many requests meet the fault; later ones get the normal answer.
  fixture.cloud.push_fault(route, {status(503), 0ms, 1});
  auto answer = send_cloud_request(state, info(), 0ns, "label", false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(fixture.cloud.count(route), 1u);
}

TEST_F(SenderTest, RetriesOverloadWithGrowingBackOffs) {
  fixture.cloud.push_fault(route, {status(503), 0ms, 2});
  begin();
  auto answer = send_cloud_request(state, info(), 0ns, "label", true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The pause doubles from 300 to 600 ms. Both are longer than the 210 ms floor, so the gate adds
  // no sleep of its own to the list.
  EXPECT_EQ(sleeps(), (std::vector<nanoseconds>{300ms, 600ms}));
  EXPECT_EQ(fixture.cloud.count(route), 3u);
}

TEST_F(SenderTest, TheBackOffAndThePacingGapAddUp) {
  fixture.cloud.push_fault(route, {status(500), 0ms, 1});
  begin();
  auto answer = send_cloud_request(state, info(), kCloudLoginGap, "label", true);
  ASSERT_TRUE(answer);
  // The gap counts from the first admission. The back-off has already used 300 of the 1200 ms, so
  // the gate sleeps the remaining 900.
  EXPECT_EQ(sleeps(), (std::vector<nanoseconds>{300ms, 900ms}));
}

TEST_F(SenderTest, ThreeOverloadAnswersReturnTheThird) {
  fixture.cloud.push_fault(route, {status(502), 0ms, 3});
  auto answer = send_cloud_request(state, info(), 0ns, "label", true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 502);
  EXPECT_EQ(fixture.cloud.count(route), 3u);
}

struct RetryAfterCase {
  const char* name;
  std::optional<std::string> header;
  // A wait, or the message of "cloud_rate_limited".
  std::optional<nanoseconds> wait;
  std::string message;
};

class RetryAfterTest : public SenderTest, public ::testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryAfterTest, HonoursOrRefusesTheServersWait) {
  const RetryAfterCase& c = GetParam();
  std::vector<std::pair<std::string, std::string>> headers;
  if (c.header) headers.emplace_back("Retry-After", *c.header);
  fixture.cloud.push_fault(route, {status(429, headers), 0ms, 1});
  begin();
  auto answer = send_cloud_request(state, info(), 0ns, "Qel 文件地址获取失败", true);
  if (c.wait) {
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    std::vector<nanoseconds> expected = {*c.wait};
    // The floor counts from the admission of the attempt that got the 429, so a wait shorter than
    // 210 ms leaves a rest for the gate. A wait of zero is still recorded as a sleep, then the
    // full 210 ms follow.
    if (*c.wait < 210ms) expected.push_back(210ms - *c.wait);  // the pacing floor after it
    if (*c.wait == 0ns) expected = {0ns, 210ms};
    EXPECT_EQ(sleeps(), expected);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "cloud_rate_limited");
    EXPECT_EQ(answer.error().message, "Qel 文件地址获取失败：" + c.message);
    EXPECT_TRUE(answer.error().retryable);
    EXPECT_EQ(fixture.cloud.count(route), 1u);
  }
}

// Waits up to 10 seconds are honoured; 11 is refused with the number in the message. Text that
// gives no usable number is refused without one. An absent header, or one with a byte outside
// ASCII, falls back to one second.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfterTest,
    ::testing::Values(
        RetryAfterCase{"five", "5", 5s, ""}, RetryAfterCase{"blanks_around", " 3 ", 3s, ""},
        RetryAfterCase{"plus", "+3", 3s, ""}, RetryAfterCase{"zero", "0", 0s, ""},
        RetryAfterCase{"ten", "10", 10s, ""},
        RetryAfterCase{"eleven", "11", std::nullopt, "服务端要求等待 11 秒，请稍后再操作"},
        RetryAfterCase{"letters", "soon", std::nullopt, "服务端要求稍后重试，请稍后再操作"},
        RetryAfterCase{"negative", "-1", std::nullopt, "服务端要求稍后重试，请稍后再操作"},
        RetryAfterCase{"date", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt,
                       "服务端要求稍后重试，请稍后再操作"},
        RetryAfterCase{"blanks_only", "   ", std::nullopt, "服务端要求稍后重试，请稍后再操作"},
        RetryAfterCase{"overflow", "99999999999999999999999", std::nullopt,
                       "服务端要求稍后重试，请稍后再操作"},
        RetryAfterCase{"absent", std::nullopt, 1s, ""},
        RetryAfterCase{"byte_above_ascii", "5\xC2\xA0", 1s, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A 429 is waited out only while an attempt is left. The first two are each followed by the
// one-second wait asked for; the third is returned as it is. By then the three faults are spent,
// so the single attempt that follows gets a 200.
TEST_F(SenderTest, A429OnTheLastAttemptIsReturnedAsAnAnswer) {
  fixture.cloud.push_fault(route, {status(429, {{"Retry-After", "1"}}), 0ms, 3});
  auto answer = send_cloud_request(state, info(), 0ns, "label", true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 429);
  auto once = send_cloud_request(state, info(), 0ns, "label", false);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->status, 200);
}

TEST_F(SenderTest, TransportFailuresBecomeANetworkErrorNamingTheStep) {
  fixture.cloud.stop();
  begin();
  auto retried = send_cloud_request(state, info(), 0ns, "Qel 文件地址获取失败", true);
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error().code, "cloud_network_error");
  EXPECT_EQ(retried.error().message, "Qel 文件地址获取失败：网络请求失败");
  EXPECT_TRUE(retried.error().retryable);
  EXPECT_EQ(sleeps(), (std::vector<nanoseconds>{300ms, 600ms}));

  begin();
  auto once = send_cloud_request(state, info(), 0ns, "label", false);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().code, "cloud_network_error");
  // The last failed attempt was admitted a moment ago: the floor applies.
  EXPECT_EQ(sleeps(), std::vector<nanoseconds>{210ms});
}

TEST_F(SenderTest, AStreamedBodyIsSentOnce) {
  fixture.cloud.push_fault("/passport/open/refreshToken", {status(503), 0ms, 3});
  support::HttpRequest request;
  request.method = "POST";
  request.url = fixture.cloud.passport_base() + "/open/refreshToken";
  // A source that can be read once: one byte, then 0 for the end. Nothing can rewind it for a
  // second attempt, so both senders stop after the first 503, even with retry set and more faults
  // waiting.
  request.body_source = [sent = false](char* buffer, std::size_t) mutable -> std::size_t {
    if (sent) return 0;
    sent = true;
    buffer[0] = 'x';
    return 1;
  };
  auto paced = send_cloud_request(state, request, 0ns, "label", true);
  ASSERT_TRUE(paced);
  EXPECT_EQ(paced->status, 503);
  auto data = send_cloud_data_request(state, request);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 503);
  EXPECT_EQ(fixture.cloud.count("/passport/open/refreshToken"), 2u);
}

// The paced sender would refuse a Retry-After of 60 with an error. This one ignores the header,
// repeats after the fixed back-offs and returns the third 429.
TEST_F(SenderTest, TheDataSenderRetriesWithoutTheGateOrRetryAfter) {
  fixture.cloud.push_fault(route, {status(429, {{"Retry-After", "60"}}), 0ms, 3});
  begin();
  auto answer = send_cloud_data_request(state, info());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 429);
  EXPECT_EQ(sleeps(), (std::vector<nanoseconds>{300ms, 600ms}));
  EXPECT_EQ(fixture.cloud.count(route), 3u);

  fixture.cloud.stop();
  auto failed = send_cloud_data_request(state, info());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, support::HttpErrorKind::connect);
}

TEST_F(SenderTest, ConcurrentRequestsAreAdmittedOneAtATime) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { ASSERT_TRUE(send_cloud_request(state, info(), 0ns, "l", false)); });
  }
  for (auto& thread : threads) thread.join();
  // The order of the threads does not matter because the waits are equal. They are equal only if
  // each wait is worked out after the previous admission has been recorded.
  auto sleeps_now = sleeps();
  // The first is admitted at once, each other one waits its full floor.
  EXPECT_EQ(sleeps_now, (std::vector<nanoseconds>{210ms, 210ms, 210ms}));
}

}  // namespace
}  // namespace zoz::cloudqel
