// Share links and the hidden-content switch against the cloud double.
#include <chrono>

#include "cloudqel/cloud_search.h"
#include "cloudqel/cloud_share.h"
#include "cloudqel/hidden_content.h"
#include "drive_fixture.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using doubles::DoubleAnswer;

constexpr const char* kShare = "/web-api/share/send";
constexpr const char* kSwitch = "/web-api/files/hiddenswitch";
// Six ASCII digits, so it passes the local format check; the tests of the switch then see what the
// session or the service's answer decides, not an input error.
constexpr const char* kPassword = "135790";

// Takes raw text so that a test can serve answers no JSON builder would produce, such as an HTML
// page or an object behind two byte order marks.
DoubleAnswer body(int status, std::string text) {
  DoubleAnswer answer;
  answer.status = status;
  answer.body = std::move(text);
  return answer;
}

TEST(ShareResultTest, ReadsEachMemberFromAnywhereInTheAnswer) {
  // The members are searched for through the whole tree under several spellings, so the answer's
  // nesting is not part of the contract.
  auto read = [](const char* text) { return parse_share_result(*support::parse_json(text)); };
  auto inside = read(R"({"state":true,"data":{"share_url":"https://s/1","share_code":"c1",
      "receive_code":"r1","share_msg":"m","share_title":"t","share_id":12345}})");
  ASSERT_TRUE(inside);
  support::OrderedJson json = *inside;
  // Pins the names and order of the written members. The numeric share_id 12345 comes out as a
  // string, and share_msg is written as shareCommand.
  EXPECT_EQ(
      support::write_json(json),
      R"({"shareId":"12345","shareUrl":"https://s/1","shareCode":"c1","receiveCode":"r1","shareCommand":"m","title":"t"})");
  // A code without a link is a result.
  auto code_only = read(R"({"data":{"share_code":"c2","password":"pw"}})");
  ASSERT_TRUE(code_only);
  EXPECT_EQ(code_only->share_url, std::nullopt);
  EXPECT_EQ(code_only->receive_code, "pw");
  // An empty link does not count: one elsewhere is taken.
  EXPECT_EQ(read(R"({"data":{"share_url":"","x":{"shareUrl":"https://s/2"}}})")->share_url,
            "https://s/2");
  // Direct keys of an object before its members, whatever their list place.
  EXPECT_EQ(read(R"({"data":{"a":{"share_code":"deep"},"shareCode":"near"}})")->share_code, "near");
  // Members in name order, each to its full depth.
  EXPECT_EQ(read(R"({"b":{"share_code":"b"},"a":{"x":{"share_code":"a"}}})")->share_code, "a");
  // A result needs a link or a code. An id and a title are not enough, and a null link counts as
  // absent.
  EXPECT_FALSE(read(R"({"data":{"share_id":"1","title":"x","share_url":null}})"));
  EXPECT_FALSE(read(R"([])"));
}

class ShareTest : public testing::DriveTest {};

TEST_F(ShareTest, ASessionCookieIsNeededAndNothingIsSentWithoutOne) {
  auto shared = create_cloud_share(*state, {"1"});
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().code, "cloud_share_session_unavailable");
  EXPECT_EQ(shared.error().message, "当前登录没有可复用的分享会话，文件浏览和播放不受影响");
  // The id list is checked before the session: there is still no cookie here, yet the error is
  // about the ids. Blank ids are dropped, so two blank entries make an empty list.
  EXPECT_EQ(create_cloud_share(*state, {" ", ""}).error().code, "cloud_file_ids_empty");
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

TEST_F(ShareTest, SendsTheFormAndReadsTheLink) {
  sign_in_web();
  auto first = drive.add_file("0", "电影.mkv");
  auto second = drive.add_file("0", "花絮.mkv");
  // The first id is padded on purpose; the body expected below holds it trimmed, with the two ids
  // joined by an encoded comma.
  auto shared = create_cloud_share(*state, {" " + first + " ", second});
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_EQ(shared->share_url, "https://share.qel.invalid/s/sq1x");
  EXPECT_EQ(shared->receive_code, "k3y9");
  EXPECT_EQ(shared->title, "电影.mkv");
  auto sent = fixture.cloud.requests_to(kShare);
  ASSERT_EQ(sent.size(), 1u);
  // No profile loaded: the user id goes out empty.
  EXPECT_EQ(sent[0].body, "user_id=&file_ids=" + first + "%2C" + second +
                              "&ignore_warn=1&share_from=0&format=json");
  EXPECT_EQ(sent[0].header("Cookie"), testing::kSessionCookie);

  (*lock_cloud_state(*state))->profile = UserProfile{"20240101", "测试", {}, {}, {}};
  ASSERT_TRUE(create_cloud_share(*state, {first}));
  EXPECT_EQ(fixture.cloud.requests_to(kShare).back().param("user_id"), "20240101");

  // A state of true does not make a success by itself: this answer has only a title, so the parser
  // finds neither link nor code and the call fails.
  fixture.cloud.push_fault(
      kShare, {DoubleAnswer::json({{"state", true}, {"data", {{"title", "x"}}}}), 0ms, 1});
  EXPECT_EQ(create_cloud_share(*state, {first}).error().code, "cloud_share_result_invalid");
  fixture.cloud.push_fault(
      kShare, {body(200, R"({"state":false,"errno":4100005,"error":"不能分享"})"), 0ms, 1});
  // A refusal by the service is reported under the playback request code, with the service's errno
  // and text built into the message.
  auto refused = create_cloud_share(*state, {first});
  EXPECT_EQ(refused.error().code, "cloud_playback_request_failed");
  EXPECT_EQ(refused.error().message, "Qel 播放接口请求失败（错误码 4100005）：不能分享");
}

class HiddenTest : public testing::DriveTest {
 public:
  HiddenTest() { fixture.cloud.remember_secret(kPassword); }
};

TEST_F(HiddenTest, TheCapabilityFollowsTheWebSession) {
  // A missing session is a successful answer with available set to false and a reason, not an
  // error, so callers must read the member and not just test the result.
  auto without = get_qel_hidden_content_capability(*state);
  ASSERT_TRUE(without);
  support::OrderedJson json = *without;
  EXPECT_EQ(
      support::write_json(json),
      R"({"available":false,"requiresSafePassword":false,"reason":"当前仅有开放平台目录授权，无法在客户端验证隐藏模式；需要可用的 Qel 会话"})");
  sign_in_web();
  json = *get_qel_hidden_content_capability(*state);
  EXPECT_EQ(support::write_json(json),
            R"({"available":true,"requiresSafePassword":true,"reason":null})");
  // Both answers come from local state alone; asking for the capability costs no request.
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

TEST_F(HiddenTest, ShowingNeedsSixAsciiDigits) {
  // The session is there from the start, so each failure below can only come from the password
  // check.
  sign_in_web();
  // The input is not trimmed, so a space on either side is refused. The full-width digits are six
  // characters but eighteen bytes of UTF-8; a check by Unicode digit class would let them through.
  for (std::optional<std::string> bad :
       {std::optional<std::string>(), std::optional<std::string>("12345"),
        std::optional<std::string>("1234567"), std::optional<std::string>(" 135790"),
        std::optional<std::string>("135790 "), std::optional<std::string>("１３５７９０"),
        std::optional<std::string>("13579a")}) {
    auto switched = set_qel_hidden_visibility(*state, true, bad);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().code, "cloud_hidden_safe_password_invalid");
    EXPECT_EQ(switched.error().message, "请输入 6 位数字安全密码");
  }
  EXPECT_TRUE(fixture.cloud.requests().empty());

  // The inner value is the resulting visibility, so this reads true for shown, and the false
  // expected from the hiding call further down is a success as well.
  ASSERT_TRUE(*set_qel_hidden_visibility(*state, true, std::string(kPassword)));
  EXPECT_TRUE(drive.hidden_mode());
  EXPECT_EQ(fixture.cloud.requests_to(kSwitch)[0].body,
            std::string("show=1&safe_pwd=") + kPassword);
  // Hiding sends only `show`, whatever password is given.
  EXPECT_FALSE(*set_qel_hidden_visibility(*state, false, std::string("x")));
  EXPECT_EQ(fixture.cloud.requests_to(kSwitch)[1].body, "show=0");
  EXPECT_FALSE(drive.hidden_mode());
}

TEST_F(HiddenTest, WithoutASessionTheSwitchSaysWhy) {
  // The password is well formed, which leaves the missing session as the only cause. Showing and
  // hiding fail with the same code but with different messages.
  auto on = set_qel_hidden_visibility(*state, true, std::string(kPassword));
  EXPECT_EQ(on.error().code, "cloud_hidden_session_unavailable");
  EXPECT_EQ(on.error().message, "无法验证隐藏模式：当前没有可用的 Qel 会话，请先完成 Qel 账号登录");
  auto off = set_qel_hidden_visibility(*state, false, std::nullopt);
  EXPECT_EQ(off.error().code, "cloud_hidden_session_unavailable");
  EXPECT_EQ(off.error().message, "隐藏模式会在本次网盘会话结束时自动收起");
  EXPECT_EQ(require_hidden_session(*state).error().message,
            "当前账号没有可复用的 Qel 会话，无法查看隐藏内容");
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

// One answer of the switch endpoint and the error expected from it. An empty code marks a case
// that must succeed. The name becomes part of the test name, so it must be unique and use only
// letters, digits and underscores.
struct RefusalCase {
  const char* name;
  int status;
  const char* body;
  const char* code;
  const char* message;
};

class HiddenRefusalTest : public HiddenTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HiddenRefusalTest, ClassifiesTheAnswer) {
  sign_in_web();
  // A hidden listing is put in place first, so that the test can tell a switch that purged the
  // caches from one that left them alone.
  store_cached_listing(*state, "hidden:root", {});
  fixture.cloud.push_fault(kSwitch, {body(GetParam().status, GetParam().body), 0ms, 1});
  auto switched = set_qel_hidden_visibility(*state, true, std::string(kPassword));
  if (std::string(GetParam().code).empty()) {
    ASSERT_TRUE(switched) << switched.error().message;
    EXPECT_TRUE(listing_keys().empty());
    return;
  }
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().code, GetParam().code);
  EXPECT_EQ(switched.error().message, GetParam().message);
  EXPECT_EQ(listing_keys(), (std::set<std::string>{"hidden:root"}))
      << "a failed switch keeps the caches";
  // One request per failed switch, also for status 429: the call does not try again by itself.
  EXPECT_EQ(fixture.cloud.count(kSwitch), 1u);
}

// The cases fix the order of the checks. Status 403 means a session error even when the text
// speaks of the key; otherwise the text decides between key, login and other failures, with or
// without an errno. A state of 0 fails like false. A body that is not JSON gets its own code and
// shows the HTTP status, and repeated byte order marks are skipped before parsing.
INSTANTIATE_TEST_SUITE_P(
    Answers, HiddenRefusalTest,
    ::testing::Values(
        RefusalCase{"wrong_key_with_code", 200,
                    R"({"state":false,"errno":990002,"error":"安全密钥错误"})",
                    "cloud_hidden_safe_password_invalid",
                    "Qel 隐藏内容显示失败（错误码 990002）：安全密钥错误"},
        RefusalCase{"wrong_key_without_code", 200, R"({"state":false,"message":"密钥不对"})",
                    "cloud_hidden_safe_password_invalid", "Qel 隐藏内容显示失败：密钥不对"},
        RefusalCase{"forbidden_wins", 403, R"({"state":false,"message":"密钥不对"})",
                    "cloud_hidden_session_unavailable", "Qel 隐藏内容显示失败：密钥不对"},
        RefusalCase{"login_message", 200, R"({"state":false,"error":"请重新登录"})",
                    "cloud_hidden_session_unavailable", "Qel 隐藏内容显示失败：请重新登录"},
        RefusalCase{"other_failure", 200, R"({"state":0,"msg":"稍后再试"})",
                    "cloud_hidden_request_failed", "Qel 隐藏内容显示失败：稍后再试"},
        RefusalCase{"rate_limited_once", 429, R"({"state":false,"error":"频繁"})",
                    "cloud_hidden_request_failed", "Qel 隐藏内容显示失败：频繁"},
        RefusalCase{"html", 502, "<html></html>", "invalid_cloud_response",
                    "Qel 隐藏内容显示失败：Qel 返回了无法识别的数据（HTTP 502）"},
        RefusalCase{"two_byte_order_marks", 200, "\xEF\xBB\xBF\xEF\xBB\xBF{\"state\":true}", "",
                    ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HiddenTest, TheSwitchPurgesHiddenListingsAndSearchesOnly) {
  sign_in_web();
  for (const char* key : {"root", "42", "hidden:root", "hidden:42"}) {
    store_cached_listing(*state, key, {});
  }
  // The two keys differ only in include_hidden, so the purge has to go by that flag and not by the
  // query.
  CloudSearchCacheKey ordinary;
  ordinary.query = "a";
  CloudSearchCacheKey hidden = ordinary;
  hidden.include_hidden = true;
  store_cached_search(*state, ordinary, {});
  store_cached_search(*state, hidden, {});
  // Only success is tested here; the value inside is false because the call hides. Hiding purges
  // just as showing does.
  ASSERT_TRUE(set_qel_hidden_visibility(*state, false, std::nullopt));
  EXPECT_EQ(listing_keys(), (std::set<std::string>{"root", "42"}));
  EXPECT_EQ(search_entries(), 1u);
  EXPECT_TRUE(lookup_cached_search(*state, ordinary));
}

}  // namespace
}  // namespace zoz::cloudqel
