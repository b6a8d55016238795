/*
 * Signs the account in by QR code with the device-code flow and PKCE. begin_qel_login makes a
 * secret verifier, sends its hash and stores the returned code as the pending login;
 * poll_qel_login asks for its status, and once it is confirmed complete_login trades code and
 * verifier for a token. Both entry points hold auth_mutex from start to end, so they never
 * overlap. The session lock is taken inside it and only for short stretches, never across a
 * request made here. A file lock goes with the pending login and is released when that login ends.
 */
#include "cloudqel/device_login.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "cloudqel/auth_lock.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/credentials.h"
#include "cloudqel/login_state.h"
#include "cloudqel/request_limiter.h"
#include "cloudqel/token_refresh.h"
#include "cloudqel/user_profile.h"
#include "support/base64.h"
#include "support/hash.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandError;
using support::CommandResult;
using support::fail;
using support::Json;

// 48 bytes are a multiple of three and become exactly 64 Base64 characters without padding, within
// the 43 to 128 that PKCE allows for a verifier.
constexpr std::size_t kVerifierBytes = 48;

bool fill_random(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from `filled` until the buffer is full.
    ssize_t got = ::getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// Ends a login without sign-in: the pending login and its lock go.
CommandResult<CloudLoginState> end_login(CloudState& state, std::string_view message) {
  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  CloudSession& s = **session;
  s.pending_login.reset();
  s.auth_lock_file.release();
  s.login_state = login_state_error(message);
  // An expired or cancelled login is returned as a state and not as a failed command.
  return s.login_state;
}

// Exchanges the confirmed device code, fetches the profile and stores both.
CommandResult<CloudLoginState> complete_login(CloudState& state, const PendingDeviceLogin& login) {
  throttle_cloud_login(state);
  // The verifier leaves the program only here. The server hashes it and compares the result with
  // the challenge sent at the start, which ties the exchange to the client that began the login.
  auto request =
      support::HttpRequest::post_form(state.services().passport_base + "/open/deviceCodeToToken",
                                      {{"uid", login.uid}, {"code_verifier", login.code_verifier}});
  auto response = state.http.send(request);
  if (!response) return fail(cloud_network_failure("Qel 授权确认失败"));
  auto value = read_cloud_response(*response, false, true);
  if (!value) return fail(std::move(value).error());
  auto token = parse_token_response(*value, std::nullopt, support::unix_now_seconds(state.clock()));
  if (!token) return fail(std::move(token).error());
  // The profile is fetched before the token is saved, so a failure here leaves the stored token as
  // it was.
  auto profile = fetch_cloud_profile(state, token->access_token);
  if (!profile) return fail(std::move(profile).error());
  // Up to this point each failure returns with the pending login untouched, which lets the next
  // poll try again.
  if (auto saved = save_token_state(state, *token); !saved) return fail(std::move(saved).error());
  clear_cloud_caches(state);

  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  CloudSession& s = **session;
  s.pending_login.reset();
  s.auth_lock_file.release();
  s.token = std::move(*token);
  auto cookie = read_credential(state.secrets(), kAccountCookieEntry);
  // A cookie entry that cannot be read is treated like a missing one; it does not stop the
  // sign-in.
  s.account_cookie = filter_account_cookie(cookie ? std::move(*cookie) : std::nullopt);
  // Copied, because the profile is still needed for the cache file and is moved into the returned
  // state only after that. The result of the cache write is dropped, so the sign-in succeeds
  // without it.
  s.profile = *profile;
  (void)save_profile_cache(state.data_dir(), *profile);
  CloudLoginState signed_in;
  signed_in.state = kSignedIn;
  signed_in.profile = std::move(*profile);
  signed_in.message = "Qel 云端账号已连接，文件管理与播放能力已授权";
  s.login_state = std::move(signed_in);
  return s.login_state;
}

}  // namespace

CommandError cloud_network_failure(std::string_view context) {
  return support::new_flagged_command_error("cloud_network_error",
                                            std::string(context) + "：网络请求失败", true);
}

CommandResult<std::string> open_app_id() {
  const char* value = std::getenv("ZOZIVEDED_OPEN_APP_ID");
  if (value != nullptr && support::is_valid_utf8(value)) {
    // A value of nothing but whitespace counts as not set. The text is returned as a copy,
    // independent of the environment's memory.
    std::string_view trimmed = support::trim(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fail(support::new_flagged_command_error(
      "cloud_open_app_id_missing",
      "未配置 Qel 开放平台应用 ID：请设置环境变量 ZOZIVEDED_OPEN_APP_ID 后重新获取授权二维码",
      false));
}

std::optional<PkcePair> make_pkce_pair() {
  unsigned char bytes[kVerifierBytes];
  if (!fill_random(bytes, sizeof bytes)) return std::nullopt;
  PkcePair pair;
  pair.verifier =
      support::base64_url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
  // The hash is taken over the 64 encoded characters, not the 48 raw bytes, because the encoded
  // text is what the server later receives as the verifier.
  auto digest = support::sha256(pair.verifier);
  pair.challenge = support::base64_url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return pair;
}

std::string percent_encode_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned, since a negative char would index outside kHex. Each byte is
  // encoded alone: "+" (0x2B) becomes "%2B", and "中" becomes "%E4%B8%AD".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// The pointer returned points into `value`, which must outlive it. For the key "data" the error
// code is "missing_data".
CommandResult<const Json*> require_json_object(const Json& value, std::string_view key) {
  const Json* member = support::find_member(value, key);
  if (member == nullptr || !member->is_object()) {
    return fail(support::new_flagged_command_error("missing_" + std::string(key),
                                                   "Qel 响应缺少 " + std::string(key), false));
  }
  return member;
}

CommandResult<PendingDeviceLogin> parse_qr_code_response(const Json& value,
                                                         std::string code_verifier) {
  auto data = require_json_object(value, "data");
  if (!data) return fail(std::move(data).error());
  PendingDeviceLogin login;
  // Pairs each key with the member it fills. The first field that cannot be read ends the parse,
  // so a login with only some of its fields is never returned.
  for (auto [key, out] : {std::pair{"uid", &login.uid}, std::pair{"time", &login.time},
                          std::pair{"sign", &login.sign}, std::pair{"qrcode", &login.qrcode}}) {
    auto field = require_json_field(**data, key);
    if (!field) return fail(std::move(field).error());
    *out = std::move(*field);
  }
  login.code_verifier = std::move(code_verifier);
  return login;
}

std::optional<std::int64_t> read_qr_status(const Json* data) {
  if (data == nullptr) return std::nullopt;
  const Json* status = support::find_member(*data, "status");
  return status ? json_value_to_int(*status) : std::nullopt;
}

// A missing member gives none and not false; the poll relies on this to end a login only when the
// server states it.
std::optional<bool> read_json_bool_field(const Json& value, std::string_view key) {
  const Json* member = support::find_member(value, key);
  return member ? json_value_to_bool(*member) : std::nullopt;
}

CommandResult<CloudLoginState> begin_qel_login(CloudState& state,
                                               std::optional<bool> force_refresh) {
  // Held across the request below, so no other begin or poll can change the pending login
  // meanwhile.
  std::unique_lock auth(state.auth_mutex);
  {
    auto session = lock_cloud_state(state);
    if (!session) return fail(std::move(session).error());
    CloudSession& s = **session;
    // A forced refresh drops the old code first, so it does not come back if a later step fails,
    // and lets go of the file lock that is taken afresh below.
    if (force_refresh.value_or(false)) {
      s.pending_login.reset();
      s.auth_lock_file.release();
      s.login_state = login_state_signed_out("正在生成新的 Qel 授权二维码");
    } else if ((s.login_state.state == kSignedIn && s.token) ||
               (s.login_state.state == kAuthorizing && s.pending_login)) {
      // Calling again returns the same QR code. A state whose token or pending login is missing
      // does not qualify and gets a new code.
      return s.login_state;
    }
  }

  auto lock = acquire_auth_file_lock(state.data_dir());
  if (!lock) return fail(std::move(lock).error());
  auto pkce = make_pkce_pair();
  if (!pkce) {
    return fail(support::new_flagged_command_error(
        "secure_random_unavailable", "系统随机数暂时不可用，无法生成 Qel 授权二维码", true));
  }
  auto app_id = open_app_id();
  if (!app_id) return fail(std::move(app_id).error());

  throttle_cloud_login(state);
  auto request =
      support::HttpRequest::post_form(state.services().passport_base + "/open/authDeviceCode",
                                      {{"client_id", *app_id},
                                       {"code_challenge", pkce->challenge},
                                       {"code_challenge_method", "sha256"}});
  auto response = state.http.send(request);
  if (!response) return fail(cloud_network_failure("Qel 登录接口暂时不可用"));
  auto value = read_cloud_response(*response, false, true);
  if (!value) return fail(std::move(value).error());
  auto login = parse_qr_code_response(*value, std::move(pkce->verifier));
  if (!login) return fail(std::move(login).error());

  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  CloudSession& s = **session;
  // Until here the file lock was held in a local; the session takes it over only once there is a
  // pending login to go with it.
  s.auth_lock_file = std::move(*lock);
  CloudLoginState authorizing;
  authorizing.state = kAuthorizing;
  authorizing.retry_after_ms = kLoginRetryAfterMs;
  // Has to be copied before the move of `login` below empties it.
  authorizing.qr_code_url = login->qrcode;
  authorizing.message = "请使用 Qel 客户端扫码，授权云端文件与播放能力";
  s.pending_login = std::move(*login);
  s.login_state = std::move(authorizing);
  return s.login_state;
}

CommandResult<CloudLoginState> poll_qel_login(CloudState& state) {
  std::unique_lock auth(state.auth_mutex);
  PendingDeviceLogin login;
  bool holds_lock = false;
  {
    auto session = lock_cloud_state(state);
    if (!session) return fail(std::move(session).error());
    CloudSession& s = **session;
    if (!s.pending_login) {
      // A poll that comes after the login has ended gets the final state again instead of an
      // error.
      if (s.login_state.state == kLoginError || s.login_state.state == kSignedIn) {
        return s.login_state;
      }
      return fail(support::new_flagged_command_error("login_not_started", "请先生成 Qel 登录二维码",
                                                     false));
    }
    // A copy, so that the requests below can run without the session lock.
    login = *s.pending_login;
    holds_lock = s.auth_lock_file.held();
  }
  // A confirmed login whose completion failed let go of the lock: the
  // retry takes it again.
  if (!holds_lock) {
    auto lock = acquire_auth_file_lock(state.data_dir());
    if (!lock) return fail(std::move(lock).error());
    auto session = lock_cloud_state(state);
    if (!session) return fail(std::move(session).error());
    (**session).auth_lock_file = std::move(*lock);
  }

  throttle_cloud_login(state);
  std::string url = state.services().qr_status_base +
                    "/get/status/?uid=" + percent_encode_query_value(login.uid) +
                    "&time=" + percent_encode_query_value(login.time) +
                    "&sign=" + percent_encode_query_value(login.sign);
  auto response =
      state.http.send(support::HttpRequest::get(url).with_timeout(state.qr_status_timeout()));
  if (!response) {
    // A timeout is answered with a login state, and the pending login is left alone, so polling
    // can go on.
    if (response.error().is_timeout()) return login_state_status_timeout(state);
    return fail(cloud_network_failure("无法检查 Qel 二维码状态"));
  }
  auto value = read_cloud_response(*response, true, true);
  if (!value) return fail(std::move(value).error());

  constexpr const char* kExpired = "二维码已失效，请重新获取";
  const Json* top_state = support::find_member(*value, "state");
  // "state" may arrive as the number 0 or as a boolean false; both mean that the code has expired.
  // If it is absent, the status below decides.
  if ((top_state && json_value_to_int(*top_state) == std::optional<std::int64_t>(0)) ||
      read_json_bool_field(*value, "state") == std::optional<bool>(false)) {
    return end_login(state, kExpired);
  }
  auto data = require_json_object(*value, "data");
  // A missing "data" or "status" is read as 0 and falls to the default case, so it counts as still
  // waiting and not as an error.
  switch (read_qr_status(data ? *data : nullptr).value_or(0)) {
    case 2: {
      auto signed_in = complete_login(state, login);
      // A failed sign-in keeps the login for the next poll but lets go of
      // the lock, so nothing stays locked on its behalf.
      if (!signed_in) {
        // If the session cannot be locked, that error is passed over, and the caller still learns
        // why the sign-in failed.
        if (auto session = state.session.lock()) (**session).auth_lock_file.release();
      }
      return signed_in;
    }
    case -1:
      return end_login(state, kExpired);
    case -2:
      return end_login(state, "已取消 Qel 登录，请重新扫码");
    default:
      return login_state_waiting(state);
  }
}

}  // namespace zoz::cloudqel
