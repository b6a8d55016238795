// Renaming (web and open routes) and new folders against the cloud double.
#include <chrono>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_rename.h"
#include "drive_fixture.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using doubles::DoubleAnswer;
using doubles::ScriptedFault;
using zoz::testing::kUpdate;

// Drives renames, folder creation and folder name checks against the cloud double, looking both at
// the request that goes out and at what is left in the listing cache. Most tests seed four cached
// listings, act, and then compare the remaining keys to see which folder was dropped. A rename
// takes the web route after sign_in_web() and the open route without it, so the sign-in has to
// come first. Scripted faults on a route stand in for the double's own answer.
constexpr const char* kBatchRename = "/web-api/files/batch_rename";
constexpr const char* kFolderAdd = "/open-api/open/folder/add";

class RenameTest : public testing::DriveTest {
 public:
  // Two folders, root and 77, each with a plain and a hidden key. Dropping one folder's pair
  // leaves the other's visible, and a count of four means that nothing was invalidated.
  void seed() {
    for (const char* key : {"root", "hidden:root", "77", "hidden:77"}) {
      store_cached_listing(*state, key, {});
    }
  }
};

TEST_F(RenameTest, WithAWebSessionTheRenameGoesToTheWebApiAndIsConfirmed) {
  sign_in_web();
  auto id = drive.add_file("0", "旧名.mkv");
  seed();
  // The blanks around the id and the name are trimmed before sending, while those around the "&"
  // inside the name stay.
  ASSERT_TRUE(rename_cloud_file(*state, " " + id + " ", "  新名 & 副本.mkv ", std::nullopt));
  EXPECT_EQ(drive.node(id)->name, "新名 & 副本.mkv");
  auto sent = fixture.cloud.requests_to(kBatchRename);
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the raw body pins the encoding: brackets become %5B and %5D, a blank becomes "+",
  // and the "&" of the name becomes %26, so it cannot start another form field.
  EXPECT_EQ(sent[0].body, "files_new_name%5B" + id +
                              "%5D=%E6%96%B0%E5%90%8D+%26+%E5%89%AF%E6%9C%AC.mkv&share_id=0");
  EXPECT_EQ(sent[0].header("Cookie"), testing::kSessionCookie);
  EXPECT_EQ(sent[0].header("Referer"), fixture.cloud.web_origin());
  EXPECT_EQ(sent[0].header("User-Agent"), kBrowserUserAgent);
  EXPECT_EQ(fixture.cloud.count(kUpdate), 0u);
  // Without a parent every listing is dropped.
  EXPECT_TRUE(listing_keys().empty());
}

// Joined unencoded, this id would end the first key at "12" and add a second share_id field before
// the real one. The parsed form must therefore hold the whole id inside one key and share_id
// exactly once, still "0".
TEST_F(RenameTest, AnIdHoldingFormSyntaxStaysOneKey) {
  sign_in_web();
  doubles::DriveNode odd;
  odd.id = "12&share_id=1]=x";
  odd.name = "a.mkv";
  drive.add(odd);
  ASSERT_TRUE(rename_cloud_file(*state, odd.id, "b.mkv", "0"));
  auto sent = fixture.cloud.requests_to(kBatchRename).back();
  EXPECT_EQ(sent.params.count("files_new_name[12&share_id=1]=x]"), 1u);
  EXPECT_EQ(sent.params.count("share_id"), 1u);
  EXPECT_EQ(sent.param("share_id"), "0");
  EXPECT_EQ(drive.node(odd.id)->name, "b.mkv");
}

// One scripted answer. The name becomes the test's suffix, so it must be unique and made of
// letters, digits and underscores; data must be valid JSON, because the parse result is
// dereferenced unchecked.
struct ConfirmationCase {
  const char* name;
  const char* data;  // the answer's `data`, the file id being "55"
  bool confirmed;
};

// WithParamInterface is mixed in instead of deriving from TestWithParam, since the fixture already
// brings the ::testing::Test base.
class ConfirmationTest : public RenameTest,
                         public ::testing::WithParamInterface<ConfirmationCase> {};

// Every case answers with state true, so the outcome hangs on data alone: a successful state is
// not enough to count as a rename.
TEST_P(ConfirmationTest, TheAnswerMustNameTheFileWithANonBlankText) {
  sign_in_web();
  seed();
  fixture.cloud.push_fault(
      kBatchRename,
      {DoubleAnswer::json({{"state", true}, {"data", *support::parse_json(GetParam().data)}}), 0ms,
       1});
  auto renamed = rename_cloud_file(*state, "55", "新名.mkv", "77");
  if (GetParam().confirmed) {
    ASSERT_TRUE(renamed) << renamed.error().message;
    // The parent "77" drops its plain and hidden listing; the root pair stays.
    EXPECT_EQ(listing_keys(), (std::set<std::string>{"root", "hidden:root"}));
  } else {
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().code, "cloud_file_rename_not_applied");
    EXPECT_EQ(renamed.error().message, "Qel 未确认文件名已更新，请刷新目录后重试");
    EXPECT_EQ(listing_keys().size(), 4u) << "nothing invalidated";
  }
}

// U+3000 counts as blank, so that text confirms nothing. The number 7 is accepted while true is
// not, and a text other than the requested name still confirms, so the answer need not repeat what
// was sent.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmationTest,
    ::testing::Values(ConfirmationCase{"missing_id", R"({"56":"新名.mkv"})", false},
                      ConfirmationCase{"empty_text", R"({"55":""})", false},
                      ConfirmationCase{"blank_text", R"({"55":" \u3000"})", false},
                      ConfirmationCase{"not_a_text", R"({"55":true})", false},
                      ConfirmationCase{"data_not_an_object", R"(["55"])", false},
                      ConfirmationCase{"another_text", R"({"55":"别的名字"})", true},
                      ConfirmationCase{"a_number", R"({"55":7})", true},
                      ConfirmationCase{"the_name", R"({"55":"新名.mkv"})", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// No web sign-in here, which selects the open route. The line break inside the name must arrive
// unchanged, both in the multipart part and on the drive; only the ends of a name are trimmed.
TEST_F(RenameTest, WithoutACookieAMultipartBodyGoesToTheOpenApi) {
  auto id = drive.add_file("0", "旧.mkv");
  seed();
  ASSERT_TRUE(rename_cloud_file(*state, id, "新\r\n名.mkv", "0"));
  auto sent = fixture.cloud.requests_to(kUpdate);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].parts, (std::vector<std::pair<std::string, std::string>>{
                               {"file_id", id}, {"file_name", "新\r\n名.mkv"}}));
  // rfind with position 0 looks only at the start of the text, so this is a prefix check; the
  // boundary itself is left open.
  EXPECT_EQ(sent[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_EQ(sent[0].header("Authorization").rfind("Bearer ", 0), 0u);
  EXPECT_EQ(drive.node(id)->name, "新\r\n名.mkv");
  EXPECT_EQ(fixture.cloud.count(kBatchRename), 0u);
  // The parent "0" drops only the root listing.
  EXPECT_EQ(listing_keys(), (std::set<std::string>{"77", "hidden:77"}));

  // One attempt: a 503 is the answer.
  fixture.cloud.push_fault(kUpdate, {DoubleAnswer::json({{"state", false}}, 503), 0ms, 1});
  // The fault covers a single answer. A retry would reach the double's normal reply and succeed,
  // so both the error and the count of two show that none was made.
  EXPECT_EQ(rename_cloud_file(*state, id, "x.mkv", std::nullopt).error().code,
            "cloud_request_failed");
  EXPECT_EQ(fixture.cloud.count(kUpdate), 2u);
}

TEST_F(RenameTest, BlankIdsOrNamesSendNothing) {
  sign_in_web();
  for (auto [id, name] : {std::pair{"", "a"}, {"1", " \t"}, {" ", "b"}, {"1", "\u3000"}}) {
    auto renamed = rename_cloud_file(*state, id, name, std::nullopt);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().code, "cloud_file_rename_invalid");
    EXPECT_EQ(renamed.error().message, "云端文件 ID 或新文件名不能为空");
  }
  // The log covers both routes, so the check is shown to run before any request is made.
  EXPECT_TRUE(fixture.cloud.requests().empty());
}

TEST_F(RenameTest, TransportFailuresNameTheStep) {
  auto environment = fixture.environment();
  environment.services.open_base = "http://127.0.0.1:1/open-api";
  environment.services.web_api_base = "http://127.0.0.1:1/web-api";
  cloudqel::CloudState offline(environment);
  // This is a second state next to the fixture's own, so it has to load the saved session itself.
  restore_saved_cloud_session(offline);
  EXPECT_EQ(rename_cloud_file(offline, "1", "a", std::nullopt).error().message,
            "Qel 云端文件重命名失败：网络请求失败");
  // Signing in between the two renames sets them apart: the first runs without the cookie, the
  // second with it, and both must word the failure alike.
  sign_in_web();
  auto web = rename_cloud_file(offline, "1", "a", std::nullopt);
  EXPECT_EQ(web.error().code, "cloud_network_error");
  EXPECT_EQ(web.error().message, "Qel 云端文件重命名失败：网络请求失败");
  auto folder = create_cloud_folder(offline, std::nullopt, "新");
  EXPECT_EQ(folder.error().code, "cloud_network_error");
  EXPECT_EQ(folder.error().message, "Qel 云端文件夹创建失败：网络请求失败");
}

// Counts pieces, not bytes: 255 times "雨" is 765 bytes in UTF-8.
std::string repeated(const char* piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The limit is in characters after trimming: the second row has 257 before its outer blanks go and
// 255 after, so it passes. U+0085 and U+007F are refused as control characters, while a no-break
// space inside the name is allowed.
TEST(FolderNameTest, RefusesWhatTheServiceCannotHold) {
  struct Case {
    std::string name;
    const char* code;  // "" for a valid name
  };
  const Case cases[] = {
      {repeated("雨", 255), ""},
      {" " + repeated("雨", 255) + "\u3000", ""},
      {repeated("雨", 256), "cloud_folder_name_too_long"},
      {repeated("/", 256), "cloud_folder_name_too_long"},  // length is checked first
      {"", "cloud_folder_name_empty"},
      {" \t\u3000", "cloud_folder_name_empty"},
      {"a\tb", "cloud_folder_name_invalid"},
      {"a\u0085b", "cloud_folder_name_invalid"},
      {"a\u007Fb", "cloud_folder_name_invalid"},
      {"a/b", "cloud_folder_name_invalid"},
      {"a\\b", "cloud_folder_name_invalid"},
      {"<a", "cloud_folder_name_invalid"},
      {"a>", "cloud_folder_name_invalid"},
      {"a:b?*|\"", ""},
      {"a\u00A0b", ""},
  };
  for (const auto& c : cases) {
    auto valid = validate_folder_name(c.name);
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(valid) << c.name;
    } else {
      // Asserted, not expected, because the next line reads error(), which needs a failed result.
      ASSERT_FALSE(valid) << c.name;
      EXPECT_EQ(valid.error().code, c.code) << c.name;
    }
  }
  EXPECT_EQ(*validate_folder_name("  新 建  "), "新 建");
  EXPECT_EQ(validate_folder_name("a/b").error().message,
            "文件夹名称不能包含控制字符、斜杠或尖括号");
  EXPECT_EQ(validate_folder_name(repeated("雨", 256)).error().message,
            "文件夹名称不能超过 255 个字符");
  EXPECT_EQ(validate_folder_name("").error().message, "文件夹名称不能为空");
}

// A missing parent is sent and returned as "0", yet its listings are cached under "root" and
// "hidden:root".
TEST_F(RenameTest, ANewFolderIsMadeInTheRootOrTheParent) {
  seed();
  auto made = create_cloud_folder(*state, std::nullopt, "  新文件夹  ");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->name, "新文件夹");
  EXPECT_EQ(made->parent_id, "0");
  // The double answers the id as a number under data.cid.
  ASSERT_TRUE(drive.node(made->id));
  EXPECT_TRUE(drive.node(made->id)->folder);
  EXPECT_EQ(fixture.cloud.requests_to(kFolderAdd)[0].body,
            "file_name=%E6%96%B0%E6%96%87%E4%BB%B6%E5%A4%B9&pid=0");
  EXPECT_EQ(listing_keys(), (std::set<std::string>{"77", "hidden:77"}));
  // Comparing the written text pins the member names, such as parentId, and their order.
  support::OrderedJson json = *made;
  EXPECT_EQ(support::write_json(json),
            R"({"id":")" + made->id + R"(","name":"新文件夹","parentId":"0"})");

  seed();
  auto inner = create_cloud_folder(*state, " " + made->id + " ", "子");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->parent_id, made->id);
  EXPECT_EQ(drive.node(inner->id)->parent_id, made->id);
  // An invalid name sends nothing.
  auto before = fixture.cloud.requests().size();
  // The log already holds the two creations above, so the size is compared with the one taken just
  // before.
  EXPECT_EQ(create_cloud_folder(*state, std::nullopt, "a/b").error().code,
            "cloud_folder_name_invalid");
  EXPECT_EQ(fixture.cloud.requests().size(), before);
}

// A top-level id beats one inside data. Unusable values are passed over: a blank fid gives way to
// id "9", and 1.5 lets the search go down to the nested fileId. 18446744073709551615 is beyond the
// signed 64-bit range and is not taken either.
TEST_F(RenameTest, TheNewFolderIdIsFoundByKeyAndDepth) {
  struct Case {
    const char* answer;
    const char* id;  // "" when none is found
  };
  const Case cases[] = {
      {R"({"state":true,"file_id":"top","data":{"cid":"inner"}})", "top"},
      {R"({"state":true,"data":{"cid":123,"file_name":"x"}})", "123"},
      {R"({"state":true,"data":{"fid":" ","id":"9"}})", "9"},
      {R"({"state":true,"data":{"a":{"fileId":"deep"},"cid":1.5}})", "deep"},
      {R"({"state":true,"data":{"cid":18446744073709551615}})", ""},
      {R"({"state":true,"data":{}})", ""},
  };
  for (const auto& c : cases) {
    // Seeded anew for each case, because a success drops the 77 pair and a later failing case
    // expects all four keys.
    seed();
    fixture.cloud.push_fault(kFolderAdd,
                             {DoubleAnswer::json(*support::parse_json(c.answer)), 0ms, 1});
    auto made = create_cloud_folder(*state, "77", "新");
    if (std::string(c.id).empty()) {
      ASSERT_FALSE(made) << c.answer;
      EXPECT_EQ(made.error().code, "cloud_folder_result_invalid");
      EXPECT_EQ(made.error().message, "Qel 未返回新文件夹标识，无法刷新目录");
      EXPECT_EQ(listing_keys().size(), 4u) << "nothing invalidated";
    } else {
      ASSERT_TRUE(made) << c.answer;
      EXPECT_EQ(made->id, c.id);
      EXPECT_EQ(listing_keys(), (std::set<std::string>{"root", "hidden:root"}));
    }
  }
}

}  // namespace
}  // namespace zoz::cloudqel
