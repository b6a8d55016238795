/*
 * Restores, reports and ends the account session, which lives both in the secret store and in the
 * shared state in memory. Restore and logout take the authorization mutex first, then the lock
 * file, and the session lock last and briefly; keep that order to avoid deadlock. Restore answers
 * from memory when it can, and otherwise finds or renews a token, gets the profile, saves, and
 * only then updates the session in memory.
 */
#include "cloudqel/cloud_session.h"

#include <mutex>

#include "cloudqel/auth_lock.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/credentials.h"
#include "cloudqel/device_login.h"
#include "cloudqel/login_state.h"
#include "cloudqel/token_refresh.h"
#include "cloudqel/user_profile.h"

namespace zoz::cloudqel {
namespace {

using support::CommandResult;
using support::fail;

// The slow path of the restore, under `auth_mutex` and the lock file.
CommandResult<CloudLoginState> restore_under_lock(CloudState& state,
                                                  const std::optional<TokenState>& in_memory,
                                                  const std::optional<UserProfile>& known) {
  std::uint64_t now = support::unix_now_seconds(state.clock());
  auto stored = load_token_state(state.secrets());
  if (!stored) return fail(std::move(stored).error());
  TokenState token;
  // The stored token is tried before the one in memory, so one saved meanwhile by another holder
  // of the lock file is used without a further renewal.
  if (token_is_fresh(*stored, now)) {
    token = **stored;
  } else if (token_is_fresh(in_memory, now)) {
    token = *in_memory;
  } else {
    auto refresh = load_refresh_token(state.secrets());
    if (!refresh) return fail(std::move(refresh).error());
    // With no refresh token there is nothing to renew from, so the present login state is returned
    // unchanged and without an error.
    if (!*refresh) return current_login_state(state);
    auto renewed = refresh_cloud_token(state, **refresh);
    if (!renewed) {
      // A rejected refresh token signs the account out, other sign-in failures mark the
      // authorization as expired, and the rest, such as a network error, goes to the caller as a
      // plain error.
      if (renewed.error().code == "cloud_refresh_token_invalid") {
        return sign_out_cloud(state, kRefreshRejected);
      }
      if (is_sign_in_failure(renewed.error()))
        return mark_authorization_expired(state, kReauthorize);
      return fail(std::move(renewed).error());
    }
    token = std::move(*renewed);
  }

  UserProfile profile;
  // A profile already in memory saves the request to the service, even when the token was just
  // renewed.
  if (known) {
    profile = *known;
  } else {
    auto fetched = fetch_cloud_profile(state, token.access_token);
    if (!fetched) {
      if (is_sign_in_failure(fetched.error()))
        return mark_authorization_expired(state, kReauthorize);
      return fail(std::move(fetched).error());
    }
    profile = std::move(*fetched);
  }

  // Saved before the session in memory changes: if this fails, the function returns with that
  // session's token and profile not yet replaced. A failed write of the profile cache is ignored.
  if (auto saved = save_token_state(state, token); !saved) return fail(std::move(saved).error());
  (void)save_profile_cache(state.data_dir(), profile);
  clear_cloud_caches(state);

  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  CloudSession& s = **session;
  s.token = std::move(token);
  auto cookie = read_credential(state.secrets(), kAccountCookieEntry);
  // A cookie that cannot be read counts as absent, so the restore still succeeds with the token
  // alone.
  s.account_cookie = filter_account_cookie(cookie ? std::move(*cookie) : std::nullopt);
  s.profile = profile;
  s.login_state = login_state_signed_in(profile);
  return s.login_state;
}

}  // namespace

CommandResult<CloudLoginState> restore_qel_session(CloudState& state) {
  std::unique_lock auth(state.auth_mutex);
  std::optional<TokenState> token;
  std::optional<UserProfile> profile;
  {
    // The session lock covers only these copies and is dropped at the end of the block, before the
    // wait for the lock file and the network requests.
    auto session = lock_cloud_state(state);
    if (!session) return fail(std::move(session).error());
    token = (*session)->token;
    profile = (*session)->profile;
  }
  // Both are needed for the quick answer; a fresh token without a profile still takes the slow
  // path to fetch one.
  if (token_is_fresh(token, support::unix_now_seconds(state.clock())) && profile) {
    return current_login_state(state);
  }
  auto lock = hold_auth_file_lock(state);
  if (!lock) return fail(std::move(lock).error());
  auto outcome = restore_under_lock(state, token, profile);
  lock->release();
  return outcome;
}

CommandResult<CloudLoginState> get_qel_session(CloudState& state) {
  return current_login_state(state);
}

CommandResult<CloudLoginState> logout_qel(CloudState& state) {
  std::unique_lock auth(state.auth_mutex);
  auto lock = hold_auth_file_lock(state);
  if (!lock) return fail(std::move(lock).error());
  // The stored tokens go first, and a failure here stops the logout while the session in memory is
  // still intact. The refresh token leads, because a restore could use it to obtain a new access
  // token.
  if (auto removed = delete_credential(state.secrets(), kRefreshTokenEntry); !removed) {
    return fail(std::move(removed).error());
  }
  if (auto removed = delete_credential(state.secrets(), kTokenStateEntry); !removed) {
    return fail(std::move(removed).error());
  }
  (void)delete_credential(state.secrets(), kAccountCookieEntry);
  remove_profile_cache(state.data_dir());
  clear_cloud_caches(state);

  // Memory is cleared last, under the session lock, so code that takes this lock sees the old
  // session or the signed-out one, not a mixture.
  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  CloudSession& s = **session;
  s.auth_lock_file.release();
  s.pending_login.reset();
  s.token.reset();
  s.account_cookie.reset();
  s.profile.reset();
  s.login_state = login_state_signed_out("已退出 Qel 账号");
  return s.login_state;
}

}  // namespace zoz::cloudqel
