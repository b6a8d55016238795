/*
 * Turns the service's HTTP answers into a JSON value or a command error. Both readers first need a
 * complete body that parses, then weigh the envelope and the HTTP status together, and on failure
 * build a message from the service's own text and code. The open-platform reader also separates an
 * expired authorisation from other failures, which is what lets list_cloud_folder renew its token.
 * The search helpers find ids and links at whatever depth an answer holds them.
 */
#include "cloudqel/cloud_response.h"

#include "cloudqel/cloud_state.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandError;
using support::Json;

CommandError error(std::string_view code, std::string message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

// Steps shared by both readers: the body must have arrived and be JSON.
support::CommandResult<Json> parse_body(const support::HttpResponse& response,
                                        std::string_view read_failure,
                                        std::string_view not_json_prefix) {
  // Checked before parsing, so that a body cut off in transit is reported as a network failure and
  // not as bad JSON.
  if (response.body_error) {
    return support::fail(
        error("cloud_network_error", std::string(read_failure) + "：网络请求失败", true));
  }
  auto value = support::parse_json(skip_byte_order_marks(response.body));
  if (!value) {
    // The prefix ends in an open bracket that is closed here, as in "（HTTP 502）". Since parsing
    // comes before the status test, a 401 with an HTML page also ends here and not as an expired
    // authorisation.
    return support::fail(
        error("invalid_cloud_response",
              std::string(not_json_prefix) + std::to_string(response.status) + "）", true));
  }
  return std::move(*value);
}

bool is_success_status(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

}  // namespace

bool is_blank(std::string_view text) {
  return support::trim(text).empty();
}

// Loops because marks may be repeated: two of them drop six bytes. The result is a view into the
// body given, which must outlive it.
std::string_view skip_byte_order_marks(std::string_view body) {
  while (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return body;
}

bool is_cloud_envelope_ok(const Json& value, bool ignore_state) {
  // A bare array or an empty object carries no envelope to judge, so in the readers the HTTP
  // status alone decides.
  if (!value.is_object() || value.empty()) return true;
  if (!ignore_state) {
    if (const Json* state = support::find_member(value, "state")) {
      // The value is read both as a boolean and as an integer. One that neither reading
      // understands gives nullopt, which equals neither false nor 0, and so is no failure.
      if (json_value_to_bool(*state) == std::optional<bool>(false)) return false;
      if (json_value_to_int(*state) == std::optional<std::int64_t>(0)) return false;
    }
  }
  // Only these two names decide failure; the other spellings in extract_cloud_error_code serve the
  // message alone.
  for (const char* key : {"code", "errno"}) {
    if (const Json* member = support::find_member(value, key)) {
      auto number = json_value_to_int(*member);
      if (number && *number != 0) return false;
    }
  }
  if (const Json* member = support::find_member(value, "error")) {
    // A non-blank text here fails the answer even when `code` and `errno` are 0.
    if (member->is_string() && !is_blank(member->get_ref<const std::string&>())) return false;
    if (support::json_integer(*member)) return false;
  }
  return true;
}

std::optional<std::string> extract_cloud_error_code(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"code", "errno", "errCode", "err_code", "error_code"}) {
    const Json* member = support::find_member(value, key);
    if (!member) continue;
    auto text = json_value_to_text(*member);
    if (!text) continue;
    // The first readable member settles it: {"code":0,"errno":7} gives none, because the 0 ends
    // the search, while {"code":null,"errno":7} goes on and gives "7".
    if (text->empty() || *text == "0") return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::string extract_cloud_error_message(const Json& value) {
  static const std::string kDefault = "Qel 接口请求失败";
  if (!value.is_object()) return kDefault;
  const Json* taken = support::find_member(value, "message");
  // `msg` is tried only when `message` is absent. A `message` that is present but unreadable leads
  // on to `error` instead.
  if (!taken) taken = support::find_member(value, "msg");
  if (taken) {
    if (auto text = json_value_to_text(*taken)) return *text;
  }
  if (const Json* error_member = support::find_member(value, "error")) {
    if (auto text = json_value_to_text(*error_member)) return *text;
  }
  return kDefault;
}

// Looks for the words anywhere in the text. Lowercasing touches ASCII only, which is enough for
// "Token EXPIRED" to match; the Chinese words are compared as they are.
bool is_auth_error_message(std::string_view message) {
  std::string lowered = support::ascii_lowercase(message);
  for (std::string_view word : {"access_token", "refresh_token", "token", "授权", "登录", "未登录",
                                "过期", "expired", "unauthorized"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

support::CommandResult<std::string> require_json_field(const Json& object, std::string_view name) {
  if (const Json* member = support::find_member(object, name)) {
    auto text = json_value_to_text(*member);
    if (text && !is_blank(*text)) return std::move(*text);
  }
  // An absent, unreadable or blank member gives the same error, so callers cannot tell these cases
  // apart.
  return support::fail(
      error("missing_" + std::string(name), "Qel 响应缺少 " + std::string(name), false));
}

std::optional<std::string> find_json_key(const Json& value,
                                         std::initializer_list<std::string_view> keys) {
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = find_json_key(element, keys)) return found;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  // This object's own members are tried in the order of `keys` before anything nested, and a blank
  // text does not stop the search.
  for (auto key : keys) {
    if (const Json* member = support::find_member(value, key)) {
      auto text = json_value_to_text(*member);
      if (text && !is_blank(*text)) return text;
    }
  }
  // Members under the wanted names are entered too, so an id wrapped in an object, such as
  // {"id":{"id":"3"}}, is still found.
  for (const auto& [name, member] : value.items()) {
    if (auto found = find_json_key(member, keys)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> find_json_url(const Json& value) {
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = find_json_url(element)) return found;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  if (const Json* url = support::find_member(value, "url")) {
    if (url->is_string()) return url->get<std::string>();
    // An object under `url` is searched ahead of its siblings: {"a":{"url":"x"},"url":{"url":"y"}}
    // gives "y".
    if (url->is_object()) {
      if (auto found = find_json_url(*url)) return found;
    }
  }
  for (const auto& [name, member] : value.items()) {
    if (auto found = find_json_url(member)) return found;
  }
  return std::nullopt;
}

support::CommandResult<Json> read_cloud_response(const support::HttpResponse& response,
                                                 bool ignore_state, bool auth_on_status) {
  auto value = parse_body(response, "Qel 接口响应读取失败", "Qel 接口返回了无法识别的数据（HTTP ");
  if (!value) return value;
  if (is_cloud_envelope_ok(*value, ignore_state) && is_success_status(response.status)) {
    return value;
  }
  std::string message = extract_cloud_error_message(*value);
  // Judged on the service's own text, before the code is put in front of it. With `auth_on_status`
  // false a 401 does not count by itself, but the wording still can.
  bool authorization = (auth_on_status && (response.status == 401 || response.status == 403)) ||
                       is_auth_error_message(message);
  if (auto code = extract_cloud_error_code(*value)) {
    // Code 7 with the message "busy" becomes "Qel 接口请求失败（错误码 7）：busy".
    message = "Qel 接口请求失败（错误码 " + *code + "）：" + message;
  }
  // list_cloud_folder compares this code as text to decide on a renewal, so the two must change
  // together.
  if (authorization) return support::fail(error("cloud_authorization_expired", message, false));
  return support::fail(error("cloud_request_failed", message, true));
}

support::CommandResult<Json> read_web_api_response(const support::HttpResponse& response) {
  auto value =
      parse_body(response, "Qel 播放接口响应读取失败", "Qel 播放接口返回了无法识别的数据（HTTP ");
  if (!value) return value;
  // `state` is always judged here, so a 200 answer with `state` false is a failure.
  if (is_success_status(response.status) && is_cloud_envelope_ok(*value, false)) return value;
  std::string message = extract_cloud_error_message(*value);
  if (auto code = extract_cloud_error_code(*value)) {
    message = "Qel 播放接口请求失败（错误码 " + *code + "）：" + message;
  }
  return support::fail(error("cloud_playback_request_failed", message, true));
}

// Changes the request in place, so it must run before the request is moved into a sender. The
// cookie is copied, and the view need not outlive the call.
void apply_web_headers(const CloudState& state, support::HttpRequest& request,
                       std::string_view cookie) {
  request.with_header("Cookie", std::string(cookie));
  request.with_header("Referer", state.services().web_origin);
  request.with_header("User-Agent", kBrowserUserAgent);
}

}  // namespace zoz::cloudqel
