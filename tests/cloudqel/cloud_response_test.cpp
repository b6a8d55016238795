/*
 * Checks how answers of the cloud service are read, without a network: a status and a body are put
 * into a response by hand, given to a reader, and the value or the error's code, message and retry
 * flag is compared. A table drives the general reader; a shorter one drives the web API reader,
 * which words its messages differently and knows no expired authorisation. The other tests pin the
 * helpers that turn JSON values into text, booleans and integers, demand a field, search nested
 * data and set the headers of a web request.
 */
#include "cloudqel/cloud_response.h"

#include <gtest/gtest.h>

#include "cloudqel/cloud_state.h"

namespace zoz::cloudqel {
namespace {

using support::HttpResponse;
using support::Json;

// The fields not set here keep their defaults, body_error among them, so a reader takes the body
// as one that arrived.
HttpResponse answer(std::uint16_t status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// A text that does not parse fails the test but does not end it, and the caller goes on with a
// default value. ASSERT_TRUE could not stand here, as it returns nothing and this function has a
// result.
Json json(std::string_view text) {
  auto parsed = support::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// One row: status, body and ignore_state go in, code and message are what must come out. A success
// row leaves message empty because it is not compared.
struct EnvelopeCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::uint16_t status;
  std::string body;
  // Decides whether a false state counts as a failure: {"state":0,"code":0} fails with false here
  // and succeeds with true.
  bool ignore_state;
  // Empty code: success.
  std::string code;
  std::string message;
};

// Start of a message that carries an error code. The row adds the code, the closing bracket with
// its colon and the text, so errno 20004 ends in "20004）：文件不存在".
const std::string kCodeWords = "Qel 接口请求失败（错误码 ";

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, ReadsTheAnswer) {
  const EnvelopeCase& c = GetParam();
  auto value = read_cloud_response(answer(c.status, c.body), c.ignore_state, true);
  // A success has no error to compare, so the row ends before error() is read.
  if (c.code.empty()) {
    EXPECT_TRUE(value) << value.error().code << " " << value.error().message;
    return;
  }
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().code, c.code);
  EXPECT_EQ(value.error().message, c.message);
  // Not a column of the table but derived from the code: every failure may be retried, an
  // unreadable body included, except the expired authorisation.
  EXPECT_EQ(value.error().retryable, c.code != "cloud_authorization_expired");
}

// A code of 0 or "0" is no failure and is left out of messages, yet an error of 0 is a failure
// with the text "0". Status 401 or 403 means expired authorisation even if the text says nothing
// of it; with status 200, words such as "token" or "过期" do the same. The search for a code ends at
// an empty "code", so errno 5 behind it is not shown. A null "message" leads on to "error" and not
// to "msg".
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"state_true", 200, R"({"state":true,"data":{}})", false, "", ""},
        EnvelopeCase{"state_false_alone", 200, R"({"state":false})", false, "cloud_request_failed",
                     "Qel 接口请求失败"},
        EnvelopeCase{"state_zero_code_zero", 200, R"({"state":0,"code":0})", false,
                     "cloud_request_failed", "Qel 接口请求失败"},
        EnvelopeCase{"state_zero_ignored", 200, R"({"state":0,"code":0})", true, "", ""},
        EnvelopeCase{"state_text_double_zero", 200, R"({"state":"00"})", false,
                     "cloud_request_failed", "Qel 接口请求失败"},
        EnvelopeCase{"state_text_plus_zero", 200, R"({"state":"+0"})", false,
                     "cloud_request_failed", "Qel 接口请求失败"},
        EnvelopeCase{"state_other_text", 200, R"({"state":"ok"})", false, "", ""},
        EnvelopeCase{"code_text_zero", 200, R"({"code":"0"})", false, "", ""},
        EnvelopeCase{"code_float_not_read", 200, R"({"code":1.5})", false, "", ""},
        EnvelopeCase{"errno_and_error_text", 200, R"({"errno":20004,"error":"文件不存在"})", false,
                     "cloud_request_failed", kCodeWords + "20004）：文件不存在"},
        EnvelopeCase{"error_number_zero", 200, R"({"error":0})", false, "cloud_request_failed",
                     "0"},
        EnvelopeCase{"error_blank_text", 200, R"({"error":"  "})", false, "", ""},
        EnvelopeCase{"error_empty_text", 200, R"({"error":""})", false, "", ""},
        EnvelopeCase{"error_null_or_false", 200, R"({"error":null,"errno":false})", false, "", ""},
        EnvelopeCase{"status_500_message", 500, R"({"message":"服务繁忙"})", false,
                     "cloud_request_failed", "服务繁忙"},
        EnvelopeCase{"status_401", 401, R"({"message":"nothing special"})", false,
                     "cloud_authorization_expired", "nothing special"},
        EnvelopeCase{"status_403_with_code", 403, R"({"code":99,"message":"x"})", false,
                     "cloud_authorization_expired", kCodeWords + "99）：x"},
        EnvelopeCase{"token_word_mixed_case", 200,
                     R"({"state":false,"message":"Access_TOKEN bad"})", false,
                     "cloud_authorization_expired", "Access_TOKEN bad"},
        EnvelopeCase{"login_word", 200, R"({"state":false,"message":"请重新登录"})", false,
                     "cloud_authorization_expired", "请重新登录"},
        EnvelopeCase{"expiry_word_with_code", 200,
                     R"({"state":false,"code":40140125,"message":"授权过期"})", false,
                     "cloud_authorization_expired", kCodeWords + "40140125）：授权过期"},
        EnvelopeCase{"two_boms", 200, "\xEF\xBB\xBF\xEF\xBB\xBF{\"state\":true}", false, "", ""},
        EnvelopeCase{"empty_body", 502, "", false, "invalid_cloud_response",
                     "Qel 接口返回了无法识别的数据（HTTP 502）"},
        EnvelopeCase{"not_json", 200, "<html>", false, "invalid_cloud_response",
                     "Qel 接口返回了无法识别的数据（HTTP 200）"},
        EnvelopeCase{"number_message", 200, R"({"state":false,"message":12345})", false,
                     "cloud_request_failed", "12345"},
        EnvelopeCase{"null_message_skips_msg", 200,
                     R"({"state":false,"message":null,"msg":"m","error":"e"})", false,
                     "cloud_request_failed", "e"},
        EnvelopeCase{"msg_without_message", 200, R"({"state":false,"msg":"m"})", false,
                     "cloud_request_failed", "m"},
        EnvelopeCase{"empty_code_stops_search", 200, R"({"state":false,"code":"","errno":5})",
                     false, "cloud_request_failed", "Qel 接口请求失败"},
        EnvelopeCase{"err_code_key", 200, R"({"state":false,"err_code":"E7","msg":"m"})", false,
                     "cloud_request_failed", kCodeWords + "E7）：m"},
        EnvelopeCase{"non_object_array", 200, R"([1,2])", false, "", ""},
        EnvelopeCase{"empty_object_404", 404, R"({})", false, "cloud_request_failed",
                     "Qel 接口请求失败"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The body alone would read as a success, so the failure can come only from body_error, which
// therefore has to win over the body. The transport's own words, "timed out", do not reach the
// message.
TEST(CloudResponseTest, ABodyThatDidNotArriveIsANetworkError) {
  HttpResponse broken = answer(200, R"({"state":true})");
  broken.body_error = support::HttpError{support::HttpErrorKind::timeout, "timed out"};
  auto cloud = read_cloud_response(broken, false, true);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().code, "cloud_network_error");
  EXPECT_EQ(cloud.error().message, "Qel 接口响应读取失败：网络请求失败");
  auto web = read_web_api_response(broken);
  EXPECT_EQ(web.error().message, "Qel 播放接口响应读取失败：网络请求失败");
}

// The 401 row would be an expired authorisation for the general reader, by its status and by its
// words. Here it stays a plain failed request that may be retried, so a refused web call does not
// look like a lost cloud login.
TEST(CloudResponseTest, TheWebApiReaderHasNoAuthorisationClass) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* code;
    const char* message;
  };
  // Each element names its type because the loop can't deduce one from bare braces.
  for (const Case& c : {
           Case{200, R"({"state":true})", "", ""},
           Case{401, R"({"message":"token 过期"})", "cloud_playback_request_failed", "token 过期"},
           Case{200, R"({"state":false,"errno":990001,"error":"登录超时"})",
                "cloud_playback_request_failed", "Qel 播放接口请求失败（错误码 990001）：登录超时"},
           Case{200, "nope", "invalid_cloud_response",
                "Qel 播放接口返回了无法识别的数据（HTTP 200）"},
       }) {
    auto value = read_web_api_response(answer(c.status, c.body));
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(value);
      continue;
    }
    ASSERT_FALSE(value) << c.body;
    EXPECT_EQ(value.error().code, c.code);
    EXPECT_EQ(value.error().message, c.message);
    EXPECT_TRUE(value.error().retryable);
  }
}

TEST(CloudResponseTest, ValueReadings) {
  // Integers become text up to 9223372036854775807, the largest signed 64-bit value; one more
  // gives nothing instead of a wrapped or rounded number. 1.0 is a float and is not read although
  // it is whole.
  EXPECT_EQ(json_value_to_text(json("9223372036854775807")), "9223372036854775807");
  EXPECT_EQ(json_value_to_text(json("9223372036854775808")), std::nullopt);
  EXPECT_EQ(json_value_to_text(json("-12")), "-12");
  EXPECT_EQ(json_value_to_text(json("1.0")), std::nullopt);
  EXPECT_EQ(json_value_to_text(json("true")), std::nullopt);
  EXPECT_EQ(json_value_to_text(json(R"("")")), "");

  // Texts are matched exactly, so "TRUE" and " 1" give no answer, which is not the same as false.
  EXPECT_EQ(json_value_to_bool(json("7")), true);
  EXPECT_EQ(json_value_to_bool(json("0")), false);
  EXPECT_EQ(json_value_to_bool(json(R"("1")")), true);
  EXPECT_EQ(json_value_to_bool(json(R"("false")")), false);
  EXPECT_EQ(json_value_to_bool(json(R"("TRUE")")), std::nullopt);
  EXPECT_EQ(json_value_to_bool(json(R"(" 1")")), std::nullopt);
  EXPECT_EQ(json_value_to_bool(json("0.0")), std::nullopt);

  // The whole text must be a number: one sign is allowed, but a lone sign, a leading blank or a
  // trailing letter gives nothing. Both ends of the range are tested: -9223372036854775808 still
  // fits, 9223372036854775808 is one too many.
  EXPECT_EQ(json_value_to_int(json(R"("+42")")), 42);
  EXPECT_EQ(json_value_to_int(json(R"("-9223372036854775808")")), INT64_MIN);
  EXPECT_EQ(json_value_to_int(json(R"("9223372036854775808")")), std::nullopt);
  EXPECT_EQ(json_value_to_int(json(R"("12a")")), std::nullopt);
  EXPECT_EQ(json_value_to_int(json(R"("+")")), std::nullopt);
  EXPECT_EQ(json_value_to_int(json(R"(" 1")")), std::nullopt);
  EXPECT_EQ(json_value_to_int(json("2.5")), std::nullopt);
  EXPECT_EQ(json_value_to_string(-5), "-5");

  EXPECT_TRUE(is_auth_error_message("UNAUTHORIZED request"));
  EXPECT_TRUE(is_auth_error_message("未登录"));
  EXPECT_FALSE(is_auth_error_message("文件不存在"));
}

TEST(CloudResponseTest, RequiredFieldsAndSearches) {
  Json data = json(R"({"user_id":123,"blank":"  ","name":"x"})");
  // The field is a number in the JSON and comes back as text.
  EXPECT_EQ(*require_json_field(data, "user_id"), "123");
  auto blank = require_json_field(data, "blank");
  ASSERT_FALSE(blank);
  // The code is "missing_" followed by the field's name, so renaming a field changes the code
  // callers see. Blanks count as missing, and asking again would not help, hence not retryable.
  EXPECT_EQ(blank.error().code, "missing_blank");
  EXPECT_EQ(blank.error().message, "Qel 响应缺少 blank");
  EXPECT_FALSE(blank.error().retryable);
  EXPECT_EQ(require_json_field(data, "access_token").error().code, "missing_access_token");

  // Members are visited by sorted key and not as written: "a" comes before "b", so "first" wins.
  Json nested = json(R"({"data":{"b":{"url":"second"},"a":{"url":"first"}}})");
  EXPECT_EQ(find_json_url(nested), "first");
  // An object's own "url" is followed before its other members, even when it is an object itself;
  // that is why "inner" beats "later" although "a" sorts first.
  EXPECT_EQ(find_json_url(json(R"({"url":{"x":{"url":"inner"}},"a":{"url":"later"}})")), "inner");
  // An empty address counts as found and ends the search, while a number does not count at all.
  EXPECT_EQ(find_json_url(json(R"([{"u":1},{"url":""}])")), "");
  EXPECT_EQ(find_json_url(json(R"({"url":5})")), std::nullopt);

  // The blank "pick" of the outer object is passed over and the search goes on inside nested
  // objects and arrays.
  Json keys = json(R"({"pick":" ","z":{"pc":"deep"},"a":[{"pick":"arr"}]})");
  EXPECT_EQ(find_json_key(keys, {"pick", "pc"}), "arr");
  EXPECT_EQ(find_json_key(json(R"({"pc":7})"), {"pick", "pc"}), "7");
  EXPECT_EQ(find_json_key(json(R"({"pick":true})"), {"pick"}), std::nullopt);
}

TEST(CloudResponseTest, WebHeadersCarryTheCookieTheOriginAndTheBrowserAgent) {
  CloudEnvironment env;
  // Set before the state is built from env. The header must repeat this address unchanged, closing
  // slash included.
  env.services.web_origin = "https://web.qel.invalid/";
  CloudState state(env);
  support::HttpRequest request = support::HttpRequest::get("https://webapi.qel.invalid/files");
  apply_web_headers(state, request, "UID=1; CID=2");
  // The request starts without headers, so the three are what the call added, and the checks below
  // rely on their order.
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].name, "Cookie");
  EXPECT_EQ(request.headers[0].value, "UID=1; CID=2");
  EXPECT_EQ(request.headers[1].value, "https://web.qel.invalid/");
  EXPECT_EQ(request.headers[2].value, kBrowserUserAgent);
}

}  // namespace
}  // namespace zoz::cloudqel
