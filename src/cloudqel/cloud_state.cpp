/*
 * Gives the cloud commands their shared state: the environment with its defaults, the locked
 * session, and the account as saved on this machine. At start-up restore_saved_cloud_session
 * gathers the token, cookie and profile from the stores and puts them into the session in one
 * step. Later, load_account_cookie looks at the store again and brings the session's cookie up to
 * date.
 */
#include "cloudqel/cloud_state.h"

#include "cloudqel/credentials.h"
#include "support/app_data_dir.h"

namespace zoz::cloudqel {

CloudState::CloudState() : CloudState(CloudEnvironment{}) {}

CloudState::CloudState(CloudEnvironment environment)
    : environment_(std::move(environment)), http(environment_.http) {}

support::Clock& CloudState::clock() const {
  return environment_.clock != nullptr ? *environment_.clock : support::process_clock();
}

platform::SecretStore& CloudState::secrets() const {
  return environment_.secrets != nullptr ? *environment_.secrets : platform::secret_store();
}

std::filesystem::path CloudState::data_dir() const {
  return environment_.data_dir ? *environment_.data_dir : support::app_data_dir();
}

support::CommandResult<CloudSessionLock> lock_cloud_state(CloudState& state) {
  auto lock = state.session.lock();
  if (!lock) {
    return support::fail(support::new_flagged_command_error("cloud_state_unavailable",
                                                            "Qel 服务状态暂时不可用", true));
  }
  return std::move(*lock);
}

void restore_saved_cloud_session(CloudState& state) {
  platform::SecretStore& store = state.secrets();
  std::filesystem::path data_dir = state.data_dir();

  // Filled without the lock, so the store and cache reads do not hold up users of the session.
  CloudSession session;
  if (auto token = load_token_state(store); token && *token) session.token = std::move(**token);
  if (auto cookie = read_credential(store, kAccountCookieEntry);
      cookie && *cookie && has_session_cookies(**cookie)) {
    session.account_cookie = std::move(**cookie);
  }
  bool has_refresh_token = false;
  if (!session.token) {
    auto refresh = read_credential(store, kRefreshTokenEntry);
    // Only the presence of the refresh token matters here: it is enough to count as signed in, and
    // its value is not put into the session.
    has_refresh_token = refresh && refresh->has_value();
  }
  session.profile = load_profile_cache(data_dir);

  if (session.token || has_refresh_token) {
    session.login_state.state = kSignedIn;
    if (session.profile) {
      session.login_state.profile = session.profile;
      session.login_state.message = "Qel 开放平台登录状态已保留";
    } else {
      session.login_state.message = "Qel 本机登录状态已保留，进入云端时按需校验";
    }
  }
  // This replaces every field, including a pending login and its lock file, so it must not run
  // during a login.
  if (auto locked = state.session.lock()) **locked = std::move(session);
}

support::CommandResult<std::optional<std::string>> load_account_cookie(CloudState& state) {
  std::optional<std::string> in_memory;
  {
    auto session = lock_cloud_state(state);
    if (!session) return support::fail(std::move(session).error());
    in_memory = (**session).account_cookie;
  }
  auto keep = [&](std::string cookie) {
    // If the session cannot be locked here, the cookie is still returned and just not remembered.
    if (auto session = state.session.lock()) (**session).account_cookie = cookie;
    return std::optional<std::string>(std::move(cookie));
  };
  auto stored = read_credential(state.secrets(), kAccountCookieEntry);
  if (stored && *stored && has_session_cookies(**stored)) return keep(std::move(**stored));
  if (in_memory && has_session_cookies(*in_memory)) return keep(std::move(*in_memory));
  return std::optional<std::string>();
}

}  // namespace zoz::cloudqel
