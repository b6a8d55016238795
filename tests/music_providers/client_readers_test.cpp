// The throttle every music-service request passes, the client's settings at
// the double, and the readers the services' replies need.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "music_providers/provider_client.h"
#include "music_providers/reply_readers.h"
#include "provider_fixture.h"
#include "support/base64.h"

namespace zoz::music_providers {
namespace {

using namespace std::chrono_literals;
using doubles::music_services::Answer;
using testing::DoubleJson;
using testing::ProviderTest;

// Waits (briefly, really) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  // Polls up to 2000 times with a pause of 1 ms, so a condition that stays false ends the wait
  // after two seconds or a little more. The condition is evaluated once more for the result, which
  // lets a change during the last pause still count.
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

TEST(ProviderThrottle, ConcurrentSendersStartAQuarterSecondApartInArrivalOrder) {
  // This clock stands still until the test advances it, so a sender that has to pause stays asleep
  // until then. The next test passes true, and there the clock moves on by itself when the
  // throttle sleeps.
  support::VirtualClock clock(false);
  ProviderThrottle throttle(&clock);
  std::mutex mutex;
  std::vector<std::pair<int, support::Clock::MonotonicTime>> starts;
  auto sender = [&](int id) {
    // The id is copied because it is a parameter of the outer lambda and is gone once that
    // returns, while the thread may still be running.
    return std::thread([&, id] {
      auto at = throttle.wait_turn();
      std::lock_guard lock(mutex);
      starts.emplace_back(id, at);
    });
  };
  auto done = [&](std::size_t n) {
    std::lock_guard lock(mutex);
    // Asks for exactly n starts rather than at least n, so two senders released by a single
    // advance would make the wait fail.
    return starts.size() == n;
  };
  std::thread first = sender(1);
  ASSERT_TRUE(eventually([&] { return done(1); }));  // the first never waits
  // Each sender is seen in its place before the next one is created, which fixes the order of
  // arrival. Only the second sleeps on the clock; the third and fourth queue inside the throttle
  // and are counted by waiting().
  std::thread second = sender(2);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  std::thread third = sender(3);
  ASSERT_TRUE(eventually([&] { return throttle.waiting() == 1; }));
  std::thread fourth = sender(4);
  ASSERT_TRUE(eventually([&] { return throttle.waiting() == 2; }));
  for (std::size_t n = 2; n <= 4; ++n) {
    clock.advance(250ms);
    ASSERT_TRUE(eventually([&] { return done(n); }));
    // The next sender must be asleep before the clock moves again. Otherwise the advance could
    // come before its sleep begins, and the pauses would no longer match the list checked at the
    // end.
    if (n < 4) {
      ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    }
  }
  for (std::thread* t : {&first, &second, &third, &fourth}) t->join();
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i].first, static_cast<int>(i) + 1);
    if (i > 0) {
      EXPECT_EQ(starts[i].second - starts[i - 1].second, 250ms);
    }
  }
  EXPECT_EQ(clock.sleeps(), (std::vector<support::Clock::Duration>{250ms, 250ms, 250ms}));
}

TEST(ProviderThrottle, WaitsOnlyForWhatIsLeftOfTheSpacing) {
  support::VirtualClock clock(true);
  ProviderThrottle throttle(&clock);
  auto first = throttle.wait_turn();
  EXPECT_TRUE(clock.sleeps().empty());
  clock.advance(300ms);
  EXPECT_EQ(throttle.wait_turn() - first, 300ms);  // at once
  EXPECT_TRUE(clock.sleeps().empty());
  // The second start was at 300 ms and the clock now shows 400, so 150 of the 250 ms are left. The
  // third start falls at 550 and the next call comes at 800, exactly one spacing later.
  clock.advance(100ms);
  throttle.wait_turn();
  EXPECT_EQ(clock.sleeps(), (std::vector<support::Clock::Duration>{150ms}));
  clock.advance(250ms);
  throttle.wait_turn();  // exactly the spacing: no pause
  EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST_F(ProviderTest, AnAddressThatDoesNotParseTakesItsTurnAndSendsNothing) {
  auto client = build_music_remote_client(services);
  ASSERT_TRUE(client);
  ASSERT_TRUE(send_provider_request(*client, services,
                                    support::HttpRequest::get(services.lrclib + "/api/get")));
  auto refused =
      send_provider_request(*client, services, support::HttpRequest::get("no address", {{"a", "1"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, support::HttpErrorKind::invalid_request);
  // The one pause belongs to the refused request, as the first could start at once. The address is
  // therefore rejected only after the turn has been taken, and the double records just the first
  // request.
  EXPECT_EQ(clock.sleeps(), (std::vector<support::Clock::Duration>{250ms}));
  EXPECT_EQ(services_double.requests().size(), 1u);
}

TEST_F(ProviderTest, OnTheRealClockTheDoubleSeesRequestsAQuarterSecondApart) {
  ProviderThrottle real;  // the process clock
  // The four senders each build a client of their own but share this throttle through the
  // services, so the spacing must hold across clients. It lives on the test's stack, and the
  // threads are joined before it goes.
  services.throttle = &real;
  services_double.set_answer("/itunes/search", Answer::json({{"results", DoubleJson::array()}}));
  constexpr int kSenders = 4;
  // No request can start before this, and each later one starts 250 ms
  // after the one before it; a request arrives at the double after it
  // starts, however long a busy machine makes it take.
  const auto before = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([this] {
      auto client = build_music_remote_client(services);
      EXPECT_TRUE(send_provider_request(*client, services,
                                        support::HttpRequest::get(services.itunes + "/search")));
    });
  }
  for (auto& sender : senders) sender.join();
  auto seen = services_double.requests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSenders));
  // Unthrottled, the four would arrive within a few milliseconds of
  // `before`.
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.arrived < b.arrived; });
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each arrival is measured from the common starting point: at least 0, 250, 500 and 750 ms.
    // The gaps between neighbours are not tested, because a delayed arrival can shorten the gap to
    // the one after it.
    EXPECT_GE(seen[i].arrived - before, std::chrono::milliseconds(250) * static_cast<int>(i)) << i;
  }
  EXPECT_EQ(seen[0].header("User-Agent"), "QelKestrin/0.1 music-remote");
}

TEST_F(ProviderTest, RepliesAreCappedAtEightMebibytesAndEndlessOnesEnd) {
  Answer endless = Answer::text(std::string(1000, 'x'));
  endless.endless = true;
  services_double.set_answer("/deezer/search/album", endless);
  auto client = build_music_remote_client(services);
  auto answer = send_provider_request(*client, services,
                                      support::HttpRequest::get(services.deezer + "/search/album"));
  // The limit can show up in two ways, as a failed request or as an answer whose body broke off.
  // Either will do here, and reply_text must give nothing for both.
  bool capped = !answer ? answer.error().kind == support::HttpErrorKind::too_large
                        : answer->body_error && answer->body_error->kind == support::HttpErrorKind::too_large;
  EXPECT_TRUE(capped);
  EXPECT_FALSE(reply_text(answer));

  // A body of exactly the limit is still whole; the cap applies only to what goes beyond it.
  services_double.set_answer("/deezer/search/album", Answer::text(std::string(kMaxReplyBytes, 'y')));
  auto whole = send_provider_request(*client, services,
                                     support::HttpRequest::get(services.deezer + "/search/album"));
  ASSERT_TRUE(reply_text(whole));
  EXPECT_EQ(reply_text(whole)->size(), kMaxReplyBytes);
}

TEST(ReplyText, ReadsTheCharsetTheContentTypeNames) {
  support::HttpResponse gbk;
  gbk.status = 200;
  gbk.headers = {{"Content-Type", "text/plain; charset=GBK"}};
  gbk.body = "\xC4\xE3\xBA\xC3";  // 你好
  EXPECT_EQ(reply_text(support::HttpResult(gbk)), "你好");
  // No charset is named here, so the body is read as UTF-8. The stray byte 0xFF does not void the
  // reply but turns into the replacement character U+FFFD.
  support::HttpResponse plain;
  plain.body = "ok\xFF";
  EXPECT_EQ(reply_text(support::HttpResult(plain)), "ok\xEF\xBF\xBD");
}

TEST(MusicServices, BasesComeFromTheEnvironmentWithThePublicDefaults) {
  ::setenv("ZOZIVEDED_LRCLIB_BASE", " http://127.0.0.1:9/lrc/ ", 1);
  ::setenv("ZOZIVEDED_DEEZER_BASE", "file:///etc", 1);
  // The variables are read once, in this call, and removed right after it, so that they do not
  // reach other tests in the process.
  MusicServices services = music_services_from_environment();
  ::unsetenv("ZOZIVEDED_LRCLIB_BASE");
  ::unsetenv("ZOZIVEDED_DEEZER_BASE");
  // The spaces and the final slash are stripped, since paths such as "/api/get" are appended to
  // the base. The file address is not accepted and Deezer keeps its default, as does NetEase,
  // whose base was not set.
  EXPECT_EQ(services.lrclib, "http://127.0.0.1:9/lrc");
  EXPECT_EQ(services.deezer, "https://api.deezer.com");
  EXPECT_EQ(services.netease, "https://music.163.com");
}

// The percent sign is encoded as well, so an escape already present in an id stays literal text.
// No slash is put between base and id, which lets an id complete a file name that the base has
// begun.
TEST(PathSegment, EncodesEverythingThatCouldLeaveTheSegment) {
  EXPECT_EQ(with_path_segment("https://h/p/", "/../x?y#z\r\n%"),
            "https://h/p/%2F..%2Fx%3Fy%23z%0D%0A%25");
  EXPECT_EQ(with_path_segment("https://h/M000", "0039MnYb0qxYhV"), "https://h/M0000039MnYb0qxYhV");
}

TEST(Readers, EmbeddedJson) {
  EXPECT_EQ(parse_embedded_json(R"(jsonp1({"a":[1,{"b":2}]}))"), Json::parse(R"({"a":[1,{"b":2}]})"));
  EXPECT_EQ(parse_embedded_json(R"({"a":1})"), Json::parse(R"({"a":1})"));
  // The text from the first opening brace to the last closing one has to be a single JSON value.
  // For the two objects side by side that stretch covers both, so it does not parse.
  for (const char* nothing : {"no braces", "{ open only", "close only }", "} before {",
                              R"({"a":1} {"b":2})", "cb({not json})", ""}) {
    EXPECT_FALSE(parse_embedded_json(nothing)) << nothing;
  }
}

// Strings come back untouched, with their spaces or empty, and integers as decimal digits.
// Fractions, booleans, null and arrays give nothing, the same as a missing member.
TEST(Readers, MemberAsText) {
  Json value = Json::parse(R"({"s":" 42 ","n":42,"m":-7,"f":4.5,"t":true,"z":null,"a":[1],"e":""})");
  EXPECT_EQ(json_text_field(value, "s"), " 42 ");
  EXPECT_EQ(json_text_field(value, "n"), "42");
  EXPECT_EQ(json_text_field(value, "m"), "-7");
  EXPECT_EQ(json_text_field(value, "e"), "");
  for (const char* nothing : {"f", "t", "z", "a", "missing"}) {
    EXPECT_FALSE(json_text_field(value, nothing)) << nothing;
  }
  EXPECT_FALSE(json_text_field(Json::array({1}), "0"));
}

// Accepts a non-negative integer or a string of digits, with a leading plus allowed. The text is
// not trimmed, so " 1" fails, and 215.0 fails as a floating-point number. The value in "i" is 2 to
// the 64th, one more than 64 bits can hold.
TEST(Readers, UnsignedAndTrimmedValues) {
  Json value = Json::parse(
      R"({"a":215,"b":"215","c":"+7","d":215.0,"e":-1,"f":"-1","g":"","h":" 1","i":"18446744073709551616","j":"x"})");
  EXPECT_EQ(unsigned_value(value, "a"), 215u);
  EXPECT_EQ(unsigned_value(value, "b"), 215u);
  EXPECT_EQ(unsigned_value(value, "c"), 7u);
  for (const char* nothing : {"d", "e", "f", "g", "h", "i", "j", "missing"}) {
    EXPECT_FALSE(unsigned_value(value, nothing)) << nothing;
  }
  Json texts = Json::parse(R"({"a":"\u3000 x \u3000","b":"  ","c":5})");
  EXPECT_EQ(trimmed_text(texts, "a"), "x");
  EXPECT_FALSE(trimmed_text(texts, "b"));
  EXPECT_FALSE(trimmed_text(texts, "c"));
}

TEST(Readers, JoinedArtistNames) {
  // The empty first list gives way to the second. Entries whose name is missing or blank are
  // skipped without leaving a separator, hence "A / B".
  Json song = Json::parse(R"({"singers":[],"singerList":[{"name":" A "},{"id":3},{"name":" "},{"name":"B "}]})");
  EXPECT_EQ(join_artist_names(song, {"singers", "singerList"}), "A / B");
  // The first list that yields a name is used alone, so "Y" is not added, and a repeated name is
  // kept.
  Json first = Json::parse(R"({"singers":[{"name":"X"},{"name":"X"}],"singerList":[{"name":"Y"}]})");
  EXPECT_EQ(join_artist_names(first, {"singers", "singerList"}), "X / X");
  Json strings = Json::parse(R"({"singers":["A"],"singerList":["B"]})");
  EXPECT_FALSE(join_artist_names(strings, {"singers", "singerList"}));
  EXPECT_FALSE(join_artist_names(Json::array(), {"singers"}));
}

TEST(Readers, Base64Lyric) {
  const std::string lrc = "[00:01.00]Hello\r\n\r\n[00:02.00]World\n";
  const std::string normalised = "[00:01.00]Hello\n[00:02.00]World";
  // Text that is not Base64 passes through as a lyric. The normal form has plain line feeds, no
  // empty lines and no line feed at the end; decoded text is brought to the same form.
  EXPECT_EQ(decode_base64_lyric(lrc), normalised);
  EXPECT_EQ(decode_base64_lyric("  " + support::base64_encode(lrc) + "\n"), normalised);
  // The "R" carries four leftover bits that are not all zero, where the canonical "YQ==" has
  // zeros. Input that fails to decode strictly is treated as text and returned unchanged.
  EXPECT_EQ(decode_base64_lyric("YR=="), "YR==");  // leftover bits: not canonical
  EXPECT_EQ(decode_base64_lyric("YQ"), "YQ");      // padding missing
  EXPECT_EQ(decode_base64_lyric(support::base64_encode("\xFF\xFE\xFD")), "//79");  // not UTF-8
  // This is valid Base64, but it decodes to white space alone, so the encoded text itself is
  // returned. Only input that is blank to begin with gives nothing.
  const std::string blank = support::base64_encode("  \n \t");
  EXPECT_EQ(decode_base64_lyric(blank), blank);
  EXPECT_FALSE(decode_base64_lyric(" \n\u3000"));
}

TEST(Readers, DurationsAgree) {
  struct Case {
    std::optional<std::uint64_t> candidate, query;
    bool agree;
  };
  // The permitted gap depends on the length: at 200000 ms a difference of 25000 agrees and 26000
  // does not, while at 60000 ms the last agreeing gap shown is 12000, in either direction. A zero
  // or absent duration on either side agrees with anything.
  const Case cases[] = {
      {226000, 200000, false}, {268000, 240000, true}, {72000, 60000, true},
      {73000, 60000, false},   {48000, 60000, true},   {47000, 60000, false},
      {999999, 0, true},       {999999, std::nullopt, true}, {0, 60000, true},
      {std::nullopt, 60000, true}, {225000, 200000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lyric_durations_agree(c.candidate, c.query), c.agree)
        << c.candidate.value_or(0) << " " << c.query.value_or(0);
  }
}

}  // namespace
}  // namespace zoz::music_providers
