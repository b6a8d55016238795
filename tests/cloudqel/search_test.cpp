// Search: the query and its options, the page cache and the two routes.
#include <chrono>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_search.h"
#include "cloudqel/hidden_content.h"
#include "drive_fixture.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using support::Json;

// Tests search in layers: option decoding, query building and item parsing as plain functions,
// then whole searches through search_cloud_files against the double. Ordinary searches use the
// open route and the page cache; hidden ones use the web route with the session cookie and skip
// the cache. A cache hit is told from a miss by the number of requests on the route, so the order
// of searches within a test matters.
constexpr const char* kOpenSearch = "/open-api/open/ufile/search";
constexpr const char* kWebSearch = "/web-api/files/search";

// Encodes the pairs in the order given, so a comparison covers their order as well as their
// values.
std::string query_of(const support::QueryPairs& pairs) {
  return support::form_urlencode(pairs);
}

// Goes through the real decoder, so the cases also cover the JSON member names. A decoding error
// marks the test as failed but does not stop it.
CloudSearchOptions options_of(const char* json) {
  CloudSearchOptions options;
  auto error = decode_json_value(*support::parse_json(json), options);
  EXPECT_FALSE(error) << *error;
  return options;
}

// A null parent and an empty one are separate inputs that must both end up as cid=0.
struct QueryCase {
  const char* options;  // JSON
  const char* parent;   // nullptr: absent
  const char* query;    // the query string after the fixed head
};

class SearchQueryTest : public ::testing::TestWithParam<QueryCase> {};

// The text and the offset 200 are the same in every case. The query keeps its capitals here, and
// the offset is passed on as it is, even when it is no multiple of the limit, as with limit 30.
TEST_P(SearchQueryTest, BuildsTheQueryInOrder) {
  std::optional<std::string> parent;
  // The null check has to come first: a std::string must not be built from a null pointer.
  if (GetParam().parent) parent = GetParam().parent;
  EXPECT_EQ(query_of(build_search_query("Foo 雨", parent, 200, options_of(GetParam().options))),
            GetParam().query);
}

// A limit is held between 20 and 100, so 5 gives 20, 1000 gives 100, and a missing one gives 100.
// An unusable option is left out without touching the others: "File_Name" is dropped but asc=1
// still goes out. With filesOnly, a category outside its range becomes fc=2, while a valid 1 is
// kept. A suffix loses blanks and leading dots and is lower-cased; 16 characters pass, 17 do not,
// and an inner dot or "&" drops it.
INSTANTIATE_TEST_SUITE_P(
    Options, SearchQueryTest,
    ::testing::Values(
        QueryCase{"{}", nullptr, "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        QueryCase{"{}", "", "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        // The parent id as the page sent it, untrimmed.
        QueryCase{"{}", " 12 ", "search_value=Foo+%E9%9B%A8&cid=+12+&aid=1&limit=100&offset=200"},
        // The limit clamp.
        QueryCase{R"({"limit":0})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=20&offset=200"},
        QueryCase{R"({"limit":5})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=20&offset=200"},
        QueryCase{R"({"limit":20})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=20&offset=200"},
        QueryCase{R"({"limit":50})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=50&offset=200"},
        QueryCase{R"({"limit":100})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        QueryCase{R"({"limit":1000})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        // Order: one of four names after trimming, case-sensitive.
        QueryCase{R"({"order":" file_name ","ascending":false})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&o=file_name&asc=0"},
        QueryCase{R"({"order":"File_Name","ascending":true})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&asc=1"},
        // Type and category: sent only within their ranges.
        QueryCase{R"({"fileType":16,"fileCategory":1,"filesOnly":true})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&type=16&fc=1"},
        QueryCase{R"({"fileType":17,"fileCategory":3,"filesOnly":true})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&fc=2"},
        QueryCase{R"({"fileType":255,"fileCategory":255,"filesOnly":false,"mixedFolders":true})",
                  nullptr, "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&fc_mix=1"},
        // The suffix table.
        QueryCase{R"({"suffix":".MKV"})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&suffix=mkv"},
        QueryCase{R"({"suffix":" ..Mp4 "})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&suffix=mp4"},
        QueryCase{R"({"suffix":"."})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        QueryCase{R"({"suffix":"tar.gz"})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        QueryCase{
            R"({"suffix":"abcdefghijklmnop"})", nullptr,
            "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200&suffix=abcdefghijklmnop"},
        QueryCase{R"({"suffix":"abcdefghijklmnopq"})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        QueryCase{R"({"suffix":"m&v=1"})", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"},
        // The eight values in member order.
        QueryCase{R"(["user_utime",true,4,2,"mkv",false,true,30])", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=30&offset=200&o=user_utime&asc=1&"
                  "type=4&fc=2&suffix=mkv&fc_mix=1"},
        QueryCase{R"([null,null,null,null,null,null,null,null])", nullptr,
                  "search_value=Foo+%E9%9B%A8&cid=0&aid=1&limit=100&offset=200"}));

// Decoding checks types, not meaning: 256 does not fit eight bits and is refused here, while 255
// decodes and is only left out of the query later. The array form needs exactly eight values, so
// three and nine are both refused.
TEST(SearchOptionsTest, DecodingRefusesWhatTheTypesDoNotHold) {
  for (const char* bad :
       {R"({"fileType":256})", R"({"fileCategory":-1})", R"({"limit":-5})", R"({"limit":2.5})",
        R"({"ascending":"yes"})", R"({"suffix":7})", R"([1,2,3])",
        R"(["a",true,1,1,"x",true,true,1,9])", R"("text")", R"(12)"}) {
    // Fresh for each input, so that nothing decoded from one carries over to the next.
    CloudSearchOptions options;
    EXPECT_TRUE(decode_json_value(*support::parse_json(bad), options)) << bad;
  }
  CloudSearchOptions options;
  auto error = decode_json_value(*support::parse_json(R"({"fileType":256})"), options);
  EXPECT_EQ(*error, "invalid value: integer 256, expected u8");
  // Unknown keys are ignored; null is absent.
  EXPECT_FALSE(decode_json_value(*support::parse_json(R"({"other":1,"limit":null})"), options));
  // An explicit null leaves the limit unset, which the query builder turns into 100.
  EXPECT_FALSE(options.limit);
}

// Each entry mixes usable and unusable keys. The numeric cid 123 becomes the text "123" and serves
// as both id and parent, while "n" is not read as a name and gives the placeholder. The second
// entry stays a file despite is_dir, and its size is 7 from "+7", not 5 from "s". A null cid gives
// way to file_id, and a file_id of 1.5 gives way to fid.
TEST(SearchItemTest, ReadsTheSearchAnswersOwnKeys) {
  auto items = parse_cloud_search_items(*support::parse_json(R"({"data":[
      {"fc":"0","cid":123,"n":"不认识"},
      {"is_dir":"1","fid":"9","file_name":"a.mkv","thumb_url":"https://t/a.jpg","s":5,"file_size":"+7"},
      {"fc":"0","cid":null,"file_id":"7","file_name":"夹","m":"x"},
      {"fn":"无 id"},
      {"file_category":"1","file_id":1.5,"fid":"3","star":"yes","is_starred":true,"tu":"1"}]})"));
  // Five entries give four items, since the one without an id is dropped; items[3] is therefore
  // the fifth entry. Asserted because the lines below index into the list.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, "123");
  EXPECT_EQ(items[0].item_type, "folder");
  EXPECT_EQ(items[0].name, "未命名文件");
  EXPECT_EQ(items[0].parent_id, "123");
  EXPECT_EQ(items[1].id, "9");
  EXPECT_EQ(items[1].item_type, "file");
  EXPECT_EQ(items[1].size, 7u);
  EXPECT_EQ(items[1].thumbnail, "https://t/a.jpg");
  EXPECT_EQ(items[2].id, "7");
  EXPECT_EQ(items[2].item_type, "folder");
  EXPECT_FALSE(items[2].is_starred);
  EXPECT_EQ(items[3].id, "3");
  EXPECT_TRUE(items[3].is_starred);
  EXPECT_EQ(items[3].updated_at, std::nullopt);
  // Data that is not a list gives no items and no error; a list nested one level deeper, as
  // data.data, is still found.
  EXPECT_TRUE(parse_cloud_search_items(*support::parse_json(R"({"data":"x"})")).empty());
  EXPECT_EQ(
      parse_cloud_search_items(*support::parse_json(R"({"data":{"data":[{"fid":"1"}]}})")).size(),
      1u);
}

// Shortens a search to what a test varies: by default the first page, no parent and the visible
// route.
class SearchTest : public testing::DriveTest {
 protected:
  support::CommandResult<CloudSearchPage> search(std::string query, CloudSearchOptions options = {},
                                                 std::optional<std::string> parent = std::nullopt,
                                                 std::uint64_t offset = 0, bool hidden = false) {
    // The request is filled by position in the order query, parent, offset, options, hidden, which
    // differs from the helper's own parameter order.
    return search_cloud_files(
        *state, {std::move(query), std::move(parent), offset, std::move(options), hidden});
  }
};

// The limit is in characters and applies after trimming: a hundred times "雨" is 300 bytes and
// passes with blanks around it.
TEST_F(SearchTest, TheQueryIsTrimmedAndAtMostAHundredCharacters) {
  for (const char* blank : {"", "  \t", "\u3000 \u3000"}) {
    auto page = search(blank);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().code, "cloud_search_query_empty");
    EXPECT_EQ(page.error().message, "请输入要搜索的网盘文件名");
  }
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "雨";
  ASSERT_TRUE(search(" " + hundred + "\u3000"));
  auto sent = fixture.cloud.requests_to(kOpenSearch);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("search_value"), hundred);
  // This makes 101 characters. The request count stays at one, so the length is checked before
  // anything is sent.
  auto too_long = search(hundred + "雪");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, "cloud_search_query_too_long");
  EXPECT_EQ(too_long.error().message, "搜索内容不能超过 100 个字符");
  EXPECT_EQ(fixture.cloud.count(kOpenSearch), 1u);
}

// Letter case does not tell searches apart for the cache, so "Foo", "foo" and "FOO" share an
// entry. The running request count after each step shows which searches reached the service.
TEST_F(SearchTest, AnEqualSearchWithinSixHundredSecondsIsServedFromTheCache) {
  drive.add_file("0", "Foo.mkv");
  auto first = search("Foo", options_of(R"({"order":"file_name"})"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->items.size(), 1u);
  // Blanks around the query or a blank parent, and a limit that clamps
  // to the same page size, make an equal search.
  EXPECT_EQ(*search(" foo ", options_of(R"({"order":" file_name ","limit":1000})"), "  "), *first);
  // Still one request. The first search gave no limit and the second gave 1000, and both mean a
  // page of 100.
  EXPECT_EQ(fixture.cloud.count(kOpenSearch), 1u);
  // Another page, or another option, is another entry.
  ASSERT_TRUE(search("foo", options_of(R"({"order":"file_name"})"), std::nullopt, 20));
  ASSERT_TRUE(search("foo", options_of(R"({"order":"file_size"})")));
  EXPECT_EQ(fixture.cloud.count(kOpenSearch), 3u);

  // An entry aged exactly 600 seconds has already lapsed. The fixture's clock is moved, so the
  // test does not wait.
  fixture.clock.advance(600s);
  ASSERT_TRUE(search("FOO", options_of(R"({"order":"file_name"})")));
  EXPECT_EQ(fixture.cloud.count(kOpenSearch), 4u);
  // A file change empties the search cache.
  invalidate_listing_cache(*state, {"42"});
  // The change was in folder "42", not in the folder searched, yet the entry is gone: a search
  // result does not show which folders it depends on.
  ASSERT_TRUE(search("FOO", options_of(R"({"order":"file_name"})")));
  EXPECT_EQ(fixture.cloud.count(kOpenSearch), 5u);
}

// When a page held hidden entries, the total becomes the number of items left on that page;
// otherwise it is the count from the answer. The total can therefore differ between pages of one
// search.
TEST_F(SearchTest, HiddenResultsAreLeftOutAndTheTotalFollows) {
  for (int i = 0; i < 100; ++i) {
    doubles::DriveNode node;
    node.name = "clip-" + std::to_string(i) + ".mp4";
    // Spaced so that pages of 20 starting at 0 and 40 hold one hidden entry each, while the page
    // starting at 60 holds none.
    node.hidden = i % 40 == 0;  // 0, 40, 80
    drive.add(node);
  }
  auto page = search("clip");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->items.size(), 97u);
  EXPECT_EQ(page->total, 97u);
  EXPECT_EQ(page->limit, 100u);
  EXPECT_EQ(page->offset, 0u);

  // Without hidden entries the total is the answer's count.
  auto small = search("clip-1", options_of(R"({"limit":20})"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->items.size(), 11u);  // clip-1, clip-10 ... clip-19
  EXPECT_EQ(small->total, 11u);
  // Covers clip-40 to clip-59: one is removed, so items and total are both 19, not 99.
  auto second = search("clip", options_of(R"({"limit":20})"), std::nullopt, 40);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->items.size(), 19u);  // clip-40 is hidden
  EXPECT_EQ(second->total, 19u);
  EXPECT_EQ(second->offset, 40u);
  auto third = search("clip", options_of(R"({"limit":20})"), std::nullopt, 0);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->total, 19u);  // clip-0 is hidden
  // Covers clip-60 to clip-79, where nothing is removed, so the answer's 100 stands although it
  // includes the three hidden clips.
  auto fourth = search("clip", options_of(R"({"limit":20})"), std::nullopt, 60);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->items.size(), 20u);
  EXPECT_EQ(fourth->total, 100u);

  // The hidden route keeps them and is never cached.
  sign_in_web();
  // Both the web sign-in and this switch come before the hidden search.
  ASSERT_TRUE(set_qel_hidden_visibility(*state, true, std::string("135790")));
  auto hidden = search("clip", {}, std::nullopt, 0, true);
  ASSERT_TRUE(hidden) << hidden.error().message;
  // The visible page for the same query and options had 97 items, so 100 shows that it was not
  // served here.
  EXPECT_EQ(hidden->items.size(), 100u);
  EXPECT_EQ(hidden->total, 100u);
  ASSERT_TRUE(search("clip", {}, std::nullopt, 0, true));
  EXPECT_EQ(fixture.cloud.count(kWebSearch), 2u);
  auto web = fixture.cloud.requests_to(kWebSearch).back();
  EXPECT_EQ(web.header("Cookie"), testing::kSessionCookie);
  // The web route takes the same parameters in the same order as the open one.
  EXPECT_EQ(web.query, "search_value=clip&cid=0&aid=1&limit=100&offset=0");
}

// The first request is refused, the token is refreshed once and the search is repeated: two search
// requests and one refresh. The second half shows what happens when the repeat is refused as well.
TEST_F(SearchTest, AnExpiredAuthorisationIsRenewedOnce) {
  drive.add_file("0", "a.mkv");
  fixture.cloud.expire_access_tokens();
  auto page = search("a");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(fixture.cloud.count(kOpenSearch), 2u);
  EXPECT_EQ(fixture.cloud.count(testing::kRefreshRoute), 1u);

  // Set for two answers, so that the repeat after the renewal fails too; with one, the repeat
  // would reach the double and succeed.
  doubles::ScriptedFault expired{
      doubles::DoubleAnswer::json({{"state", false}, {"message", "token 已过期"}}, 401), 0ms, 2};
  fixture.cloud.push_fault(kOpenSearch, expired);
  auto refused = search("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud_authorization_expired");
  // Two earlier requests plus two here: there is no third attempt.
  EXPECT_EQ(fixture.cloud.count(kOpenSearch), 4u);
  // The one entry is the page of the earlier search for "a".
  EXPECT_EQ(search_entries(), 1u) << "nothing cached after the failure";
}

}  // namespace
}  // namespace zoz::cloudqel
