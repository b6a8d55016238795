/*
 * Builds login-state values and reads or updates the one held in the session. The signed-out,
 * signed-in and error builders return fresh values and touch no session. The waiting functions and
 * `current_login_state` work under the session lock, pass a lock failure on as the error, and
 * return copies, so callers never hold a reference to guarded data.
 */
#include "cloudqel/login_state.h"

#include "cloudqel/cloud_state.h"
#include "cloudqel/credentials.h"

namespace zoz::cloudqel {
namespace {

// Changes three members of the stored state and leaves the rest, so the QR code address set
// earlier survives each wait. The returned copy is made before `session` goes out of scope, hence
// still under the lock.
support::CommandResult<CloudLoginState> update_waiting(CloudState& state,
                                                       std::string_view message) {
  auto session = lock_cloud_state(state);
  if (!session) return support::fail(std::move(session).error());
  CloudLoginState& login = (*session)->login_state;
  login.state = kAuthorizing;
  login.message = std::string(message);
  login.retry_after_ms = kLoginRetryAfterMs;
  return login;
}

}  // namespace

const support::RecordTable<CloudLoginState>& record_table(support::RecordTag<CloudLoginState>) {
  using L = CloudLoginState;
  using support::field;
  static const support::RecordTable<L> table("CloudLoginState",
                                             {
                                                 field<&L::state>("state"),
                                                 field<&L::profile>("profile"),
                                                 field<&L::qr_code_url>("qrCodeUrl"),
                                                 field<&L::message>("message"),
                                                 field<&L::error_code>("errorCode"),
                                                 field<&L::retry_after_ms>("retryAfterMs"),
                                             });
  return table;
}

CloudLoginState login_state_signed_out(std::string_view message) {
  CloudLoginState login;
  login.state = kSignedOut;
  // An empty text leaves `message` unset instead of storing an empty string; `login_state_error`
  // stores whatever it gets.
  if (!message.empty()) login.message = std::string(message);
  return login;
}

CloudLoginState login_state_signed_in(const UserProfile& profile) {
  CloudLoginState login;
  login.state = kSignedIn;
  login.profile = profile;
  login.message = "Qel 开放平台登录状态已保留";
  return login;
}

CloudLoginState login_state_error(std::string_view message) {
  CloudLoginState login;
  login.state = kLoginError;
  login.message = std::string(message);
  return login;
}

support::CommandResult<CloudLoginState> login_state_waiting(CloudState& state) {
  return update_waiting(state, "等待扫码确认");
}

support::CommandResult<CloudLoginState> login_state_status_timeout(CloudState& state) {
  return update_waiting(state, "二维码仍在等待扫码确认");
}

support::CommandResult<CloudLoginState> current_login_state(CloudState& state) {
  auto session = lock_cloud_state(state);
  if (!session) return support::fail(std::move(session).error());
  return (*session)->login_state;
}

std::optional<std::string> filter_account_cookie(std::optional<std::string> cookie) {
  // Presence is tested first, because an empty optional must not be dereferenced. An incomplete
  // cookie is dropped whole, not passed on in part.
  if (cookie && has_session_cookies(*cookie)) return cookie;
  return std::nullopt;
}

}  // namespace zoz::cloudqel
