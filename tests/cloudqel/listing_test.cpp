// The folder listing against the cloud double's drive: queries, paging,
// the cache, renewal of the token and the hidden-content route.
#include <chrono>

#include "cloudqel/cloud_files.h"
#include "cloudqel/hidden_content.h"
#include "drive_fixture.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using doubles::DrivePaging;
using doubles::ScriptedFault;
using testing::kOpenFiles;
using testing::kWebFiles;

class ListingTest : public testing::DriveTest {
 protected:
  support::CommandResult<std::vector<CloudFileItem>> list(std::optional<std::string> parent,
                                                          bool force = false) {
    return list_cloud_folder(*state, parent, 0ns, force);
  }
  std::vector<std::string> offsets() {
    std::vector<std::string> out;
    for (const auto& request : fixture.cloud.requests_to(kOpenFiles)) {
      out.push_back(request.param("offset"));
    }
    return out;
  }
};

TEST_F(ListingTest, TheRootIsListedWithoutCidAndCachedAsRoot) {
  drive.add_folder("0", "电影");
  drive.add_file("0", "a.mkv");
  auto items = list(std::nullopt);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(names(*items), (std::vector<std::string>{"电影", "a.mkv"}));
  EXPECT_EQ((*items)[0].item_type, "folder");
  auto sent = fixture.cloud.requests_to(kOpenFiles);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "limit=1150&offset=0&show_dir=1&stdir=1&cur=1");
  EXPECT_EQ(sent[0].header("Authorization").rfind("Bearer qelsecret-at-", 0), 0u);
  EXPECT_EQ(listing_keys(), (std::set<std::string>{"root"}));

  // "0" and blanks are the root too, served from the same entry.
  EXPECT_EQ(*list("0"), *items);
  EXPECT_EQ(*list(""), *items);
  EXPECT_EQ(fixture.cloud.count(kOpenFiles), 1u);
  // A blank id is sent as it is (and cached as the root).
  ASSERT_FALSE(list("  ", true));  // the double knows no folder "  "
  EXPECT_EQ(fixture.cloud.requests_to(kOpenFiles).back().query,
            "limit=1150&offset=0&show_dir=1&stdir=1&cur=1&cid=++");
  invalidate_listing_cache(*state, {"0"});
  EXPECT_TRUE(listing_keys().empty());
}

TEST_F(ListingTest, AFolderIdHoldingQuerySyntaxArrivesAsOneParameter) {
  std::string id = "12&share_id=1=[x]\x01\t" + std::string(4096, '9');
  doubles::DriveNode odd;
  odd.id = id;
  odd.name = "怪";
  odd.folder = true;
  auto folder = drive.add(odd);
  auto items = list(folder);
  ASSERT_TRUE(items) << items.error().message;
  auto sent = fixture.cloud.requests_to(kOpenFiles).back();
  EXPECT_EQ(sent.param("cid"), id);
  EXPECT_EQ(sent.params.count("share_id"), 0u);
  EXPECT_EQ(listing_keys(), (std::set<std::string>{id}));
}

struct PagingCase {
  const char* name;
  std::size_t files;
  DrivePaging paging;
  std::vector<std::string> offsets;
  std::size_t listed;
};

class PagingTest : public ListingTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(PagingTest, AsksForPagesUntilTheFolderIsComplete) {
  auto folder = drive.add_folder("0", "大文件夹");
  drive.fill(folder, GetParam().files);
  drive.set_paging(folder, GetParam().paging);
  auto items = list(folder);
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(offsets(), GetParam().offsets);
  EXPECT_EQ(items->size(), GetParam().listed);
  std::set<std::string> ids;
  for (const auto& item : *items) ids.insert(item.id);
  EXPECT_EQ(ids.size(), items->size()) << "an id listed twice";
  // The service's order, each item at its first appearance.
  for (std::size_t i = 0; i < items->size(); ++i) {
    ASSERT_EQ((*items)[i].name, "file-" + std::to_string(i));
  }
}

DrivePaging paging(std::optional<support::Json> count, bool repeat = false, std::size_t overlap = 0,
                   std::size_t cap = 1150) {
  DrivePaging p;
  p.page_cap = cap;
  p.count = std::move(count);
  p.repeat_last_page = repeat;
  p.overlap = overlap;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PagingTest,
    ::testing::Values(
        // A full page asks for the next one unless the count is reached.
        PagingCase{"full_page_count_reached", 1150, {}, {"0"}, 1150},
        PagingCase{"full_page_without_count", 1150, paging(support::Json()), {"0", "1150"}, 1150},
        PagingCase{"full_page_count_above", 1150, paging(support::Json(1151)), {"0", "1150"}, 1150},
        PagingCase{"short_page_ends", 1149, paging(support::Json()), {"0"}, 1149},
        PagingCase{"three_pages", 2305, {}, {"0", "1150", "2300"}, 2305},
        // A service that repeats its last page: the repeat adds nothing, so
        // the listing ends even though the page is full.
        PagingCase{"repeated_last_page", 1150, paging(support::Json(), true), {"0", "1150"}, 1150},
        // Pages that overlap: the repeated items appear once.
        PagingCase{"overlapping_pages",
                   3000,
                   paging(support::Json(), false, 5),
                   {"0", "1150", "2300"},
                   3000},
        // A smaller page than asked is not full: the listing ends early, as
        // the rule says (the service keeps to its page size).
        PagingCase{"service_page_smaller", 1500, paging(std::nullopt, false, 0, 1000), {"0"}, 1000},
        // Many pages, and a count given as text.
        PagingCase{"twenty_thousand",
                   20000,
                   paging(support::Json("20000")),
                   {"0", "1150", "2300", "3450", "4600", "5750", "6900", "8050", "9200", "10350",
                    "11500", "12650", "13800", "14950", "16100", "17250", "18400", "19550"},
                   20000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ListingTest, HiddenItemsAreLeftOutButCountForPaging) {
  auto folder = drive.add_folder("0", "混合");
  for (int i = 0; i < 1150; ++i) {
    doubles::DriveNode node;
    node.parent_id = folder;
    node.name = "f" + std::to_string(i);
    node.hidden = i % 2 == 0;
    drive.add(node);
  }
  drive.set_paging(folder, paging(support::Json()));
  auto items = list(folder);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 575u);
  for (const auto& item : *items) EXPECT_FALSE(item.is_hidden);
  // All 1150 entries counted: a full page, so the next offset was asked.
  EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "1150"}));
}

TEST_F(ListingTest, TheHiddenRouteAsksTheWebApiWithTheSession) {
  EXPECT_EQ(list_hidden_cloud_folder(*state, std::nullopt, false).error().code,
            "cloud_hidden_session_unavailable");
  EXPECT_EQ(fixture.cloud.count(kWebFiles), 0u);

  sign_in_web();
  doubles::DriveNode secret;
  secret.name = "私密.mkv";
  secret.hidden = true;
  drive.add(secret);
  drive.add_file("0", "公开.mkv");
  // Hidden mode is the service's: off, its web listing leaves them out.
  auto off = list_hidden_cloud_folder(*state, std::nullopt, false);
  ASSERT_TRUE(off) << off.error().message;
  EXPECT_EQ(names(*off), (std::vector<std::string>{"公开.mkv"}));
  auto sent = fixture.cloud.requests_to(kWebFiles);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].query,
      "limit=1150&offset=0&show_dir=1&stdir=1&cur=1&cid=0&aid=1&format=json&record_open_time=0");
  EXPECT_EQ(sent[0].header("Cookie"), testing::kSessionCookie);
  EXPECT_EQ(sent[0].header("Referer"), fixture.cloud.web_origin());
  EXPECT_EQ(sent[0].header("Authorization"), "");
  EXPECT_EQ(listing_keys(), (std::set<std::string>{"hidden:root"}));

  ASSERT_TRUE(set_qel_hidden_visibility(*state, true, std::string("135790")));
  EXPECT_TRUE(listing_keys().empty()) << "the switch drops hidden listings";
  auto on = list_hidden_cloud_folder(*state, "0", false);
  ASSERT_TRUE(on);
  EXPECT_EQ(names(*on), (std::vector<std::string>{"私密.mkv", "公开.mkv"}));
  EXPECT_TRUE((*on)[0].is_hidden);
  // The ordinary listing still leaves it out.
  EXPECT_EQ(names(*list(std::nullopt)), (std::vector<std::string>{"公开.mkv"}));
  EXPECT_EQ(listing_keys(), (std::set<std::string>{"root", "hidden:root"}));
}

TEST_F(ListingTest, TheCacheServesForSixHundredSecondsUnlessRefreshIsForced) {
  auto folder = drive.add_folder("0", "剧");
  drive.add_file(folder, "e01.mkv");
  ASSERT_TRUE(list(folder));
  drive.add_file(folder, "e02.mkv");

  fixture.clock.advance(599s);
  EXPECT_EQ(names(*list(folder)), (std::vector<std::string>{"e01.mkv"}));
  EXPECT_EQ(fixture.cloud.count(kOpenFiles), 1u);

  // Forced: asked again, and the new listing replaces the entry.
  EXPECT_EQ(list(folder, true)->size(), 2u);
  EXPECT_EQ(fixture.cloud.count(kOpenFiles), 2u);
  drive.add_file(folder, "e03.mkv");
  fixture.clock.advance(599s);
  EXPECT_EQ(list(folder)->size(), 2u);
  fixture.clock.advance(1s);  // 600 s old: no longer served
  EXPECT_EQ(list(folder)->size(), 3u);
  EXPECT_EQ(fixture.cloud.count(kOpenFiles), 3u);
}

TEST_F(ListingTest, AnExpiredTokenIsRenewedOnceForTheSamePage) {
  auto folder = drive.add_folder("0", "长");
  drive.fill(folder, 1200);
  drive.set_paging(folder, paging(support::Json()));
  auto first = list(folder);
  ASSERT_TRUE(first);
  // Refused: the renewal asks the same offset again.
  fixture.cloud.expire_access_tokens();
  auto again = list(folder, true);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->size(), 1200u);
  EXPECT_EQ(fixture.cloud.count(testing::kRefreshRoute), 1u);
  EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "1150", "0", "0", "1150"}));

  // Two refusals in one call: the second is the answer.
  ScriptedFault expired{
      doubles::DoubleAnswer::json(
          {{"state", false}, {"code", 40140125}, {"message", "access_token 已过期"}}, 401),
      0ms, 2};
  fixture.cloud.push_fault(kOpenFiles, expired);
  auto refused = list(folder, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud_authorization_expired");
  EXPECT_EQ(refused.error().message, "Qel 接口请求失败（错误码 40140125）：access_token 已过期");
  EXPECT_EQ(fixture.cloud.count(testing::kRefreshRoute), 2u);
  // Nothing of the failed listing is stored; the earlier entry stays.
  EXPECT_EQ(list(folder)->size(), 1200u);
}

struct FailureCase {
  const char* name;
  ScriptedFault fault;
  const char* code;
  const char* message;
  std::size_t listed = 0;  // when the listing succeeds after the fault
};

class ListingFailureTest : public ListingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ListingFailureTest, EndsInThePartsResult) {
  drive.add_file("0", "a.mkv");
  fixture.cloud.push_fault(kOpenFiles, GetParam().fault);
  auto items = list(std::nullopt);
  if (std::string(GetParam().code).empty()) {
    ASSERT_TRUE(items) << items.error().message;
    EXPECT_EQ(items->size(), GetParam().listed);
    return;
  }
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().code, GetParam().code);
  EXPECT_EQ(items.error().message, GetParam().message);
  EXPECT_TRUE(listing_keys().empty());
}

doubles::DoubleAnswer answer(int status, std::string body,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
  doubles::DoubleAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingFailureTest,
    ::testing::Values(
        FailureCase{"html_body",
                    {answer(502, "<html>bad gateway</html>"), 0ms, 3},
                    "invalid_cloud_response",
                    "Qel 接口返回了无法识别的数据（HTTP 502）"},
        FailureCase{"server_errors_then_fine", {answer(503, "{}"), 0ms, 2}, "", "", 1},
        FailureCase{"retry_after_two_seconds",
                    {answer(429, "{}", {{"Retry-After", " +2 "}}), 0ms, 1},
                    "",
                    "",
                    1},
        FailureCase{"retry_after_too_long",
                    {answer(429, "{}", {{"Retry-After", "30"}}), 0ms, 1},
                    "cloud_rate_limited",
                    "Qel 云端目录读取失败：服务端要求等待 30 秒，请稍后再操作"},
        FailureCase{"retry_after_a_date",
                    {answer(429, "{}", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), 0ms, 1},
                    "cloud_rate_limited",
                    "Qel 云端目录读取失败：服务端要求稍后重试，请稍后再操作"},
        FailureCase{"retry_after_negative",
                    {answer(429, "{}", {{"Retry-After", "-1"}}), 0ms, 1},
                    "cloud_rate_limited",
                    "Qel 云端目录读取失败：服务端要求稍后重试，请稍后再操作"},
        FailureCase{"retry_after_absent_three_times",
                    {answer(429, "{}"), 0ms, 3},
                    "cloud_request_failed",
                    "Qel 接口请求失败"},
        FailureCase{
            "byte_order_marks",
            {answer(200, "\xEF\xBB\xBF\xEF\xBB\xBF{\"state\":true,\"data\":[{\"fid\":\"1\"}]}"),
             0ms, 1},
            "",
            "",
            1},
        FailureCase{
            "error_envelope",
            {answer(200, R"({"state":false,"errno":"990009","error":"目录暂不可用"})"), 0ms, 1},
            "cloud_request_failed",
            "Qel 接口请求失败（错误码 990009）：目录暂不可用"},
        FailureCase{"wrong_types",
                    {answer(200, R"({"state":true,"data":{"data":"none"},"count":[1]})"), 0ms, 1},
                    "",
                    "",
                    0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zoz::cloudqel
