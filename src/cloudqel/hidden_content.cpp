/*
 * Switches the account's hidden mode through the web API and sorts the service's answers into a
 * small set of error codes. A switch runs in a fixed order: load the session cookie, check the
 * password when showing, send the form, judge the answer with `read_hidden_api_response`, and only
 * then purge the hidden cache entries. Every error built here carries a retryable flag: true for
 * transport failures, unreadable answers and unclassified refusals, false where the user must
 * first sign in or give another password.
 */
#include "cloudqel/hidden_content.h"

#include "cloudqel/cloud_file_caches.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"

namespace zoz::cloudqel {
namespace {

using support::CommandError;
using support::CommandResult;
using support::fail;
using support::Json;

constexpr const char* kNoHiddenSession = "当前账号没有可复用的 Qel 会话，无法查看隐藏内容";
constexpr const char* kCapabilityReason =
    "当前仅有开放平台目录授权，无法在客户端验证隐藏模式；需要可用的 Qel 会话";

CommandError hidden_error(std::string_view code, std::string_view message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

// Compares bytes, so only ASCII digits count. "12345" fails on length; two full-width digits are
// also six bytes in UTF-8 but fail in the loop.
bool is_six_ascii_digits(const std::string& text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

const support::RecordTable<CloudHiddenCapability>& record_table(
    support::RecordTag<CloudHiddenCapability>) {
  using C = CloudHiddenCapability;
  using support::field;
  // Built once, on the first call; later calls return the same table, so the reference stays
  // valid.
  static const support::RecordTable<C> table(
      "CloudHiddenCapability", {
                                   field<&C::available>("available"),
                                   field<&C::requires_safe_password>("requiresSafePassword"),
                                   field<&C::reason>("reason"),
                               });
  return table;
}

// Two layers are unwrapped: a failed load returns its own error, while a load that finds no cookie
// becomes the session error.
CommandResult<std::string> require_hidden_session(CloudState& state) {
  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  if (!*cookie) {
    return fail(hidden_error("cloud_hidden_session_unavailable", kNoHiddenSession, false));
  }
  return std::move(**cookie);
}

CommandResult<Json> read_hidden_api_response(const support::HttpResponse& response,
                                             std::string_view context) {
  const std::string prefix(context);
  // Checked before parsing: a body that broke off is reported as a network failure, not as
  // unreadable data.
  if (response.body_error) {
    return fail(hidden_error("cloud_network_error", prefix + "：网络请求失败", true));
  }
  auto value = support::parse_json(skip_byte_order_marks(response.body));
  if (!value) {
    return fail(hidden_error(
        "invalid_cloud_response",
        prefix + "：Qel 返回了无法识别的数据（HTTP " + std::to_string(response.status) + "）",
        true));
  }
  // Both tests are needed, since a 200 answer can still carry an envelope that reports a refusal.
  if (response.status >= 200 && response.status <= 299 && is_cloud_envelope_ok(*value, false)) {
    return std::move(*value);
  }
  std::string service_message = extract_cloud_error_message(*value);
  auto code = extract_cloud_error_code(*value);
  std::string message = code ? prefix + "（错误码 " + *code + "）：" + service_message
                             : prefix + "：" + service_message;
  // Tested before the password text, so a 403 whose message contains "密钥" is still reported as a
  // missing session.
  if (response.status == 401 || response.status == 403 || is_auth_error_message(service_message)) {
    return fail(hidden_error("cloud_hidden_session_unavailable", message, false));
  }
  if (service_message.find("密钥") != std::string::npos) {
    return fail(hidden_error("cloud_hidden_safe_password_invalid", message, false));
  }
  return fail(hidden_error("cloud_hidden_request_failed", message, true));
}

void purge_hidden_caches(CloudState& state) {
  if (auto entries = state.listing_cache.lock()) {
    // `rfind` with position 0 can match only at the start of the key, so "hidden:" further inside
    // a key does not count. A cache whose lock fails is skipped, and the other is still purged.
    std::erase_if(**entries,
                  [](const auto& entry) { return entry.first.rfind("hidden:", 0) == 0; });
  }
  if (auto entries = state.search_cache.lock()) {
    std::erase_if(**entries, [](const auto& entry) { return entry.first.include_hidden; });
  }
}

CommandResult<bool> set_qel_hidden_visibility(CloudState& state, bool show_hidden,
                                              const std::optional<std::string>& safe_password) {
  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  if (!*cookie) {
    return fail(hidden_error(
        "cloud_hidden_session_unavailable",
        show_hidden ? "无法验证隐藏模式：当前没有可用的 Qel 会话，请先完成 Qel 账号登录"
                    : "隐藏模式会在本次网盘会话结束时自动收起",
        false));
  }
  support::QueryPairs form = {{"show", show_hidden ? "1" : "0"}};
  // The password is checked before anything is sent. When hiding, a given password is ignored and
  // never enters the form.
  if (show_hidden) {
    if (!safe_password || !is_six_ascii_digits(*safe_password)) {
      return fail(
          hidden_error("cloud_hidden_safe_password_invalid", "请输入 6 位数字安全密码", false));
    }
    form.emplace_back("safe_pwd", *safe_password);
  }
  const char* context = show_hidden ? "Qel 隐藏内容显示失败" : "Qel 隐藏内容收起失败";
  auto request =
      support::HttpRequest::post_form(state.services().web_api_base + "/files/hiddenswitch", form);
  apply_web_headers(state, request, **cookie);
  auto response =
      send_cloud_request(state, std::move(request), std::chrono::nanoseconds(0), context, false);
  if (!response) return fail(std::move(response).error());
  auto body = read_hidden_api_response(*response, context);
  if (!body) return fail(std::move(body).error());
  // Reached only after the service accepted the switch; a failed attempt leaves the cached entries
  // in place.
  purge_hidden_caches(state);
  return show_hidden;
}

CommandResult<CloudHiddenCapability> get_qel_hidden_content_capability(CloudState& state) {
  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  CloudHiddenCapability capability;
  // Says only that a cookie was loaded; no request is made here to ask whether the service still
  // accepts it.
  capability.available = cookie->has_value();
  capability.requires_safe_password = capability.available;
  if (!capability.available) capability.reason = kCapabilityReason;
  return capability;
}

}  // namespace zoz::cloudqel
