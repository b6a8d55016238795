/*
 * Supplies the access token, from memory while it is fresh and otherwise by a refresh under
 * auth_mutex and the auth file lock. The refresh first looks for a usable token in the credential
 * store, then spends the refresh token, writes the answer to the store and only then to the
 * session. A failure is handled after both locks are released: a refused refresh token signs the
 * session out, while other sign-in failures drop just the token in memory. The session lock is
 * taken for short steps and is not held during the request.
 */
#include "cloudqel/token_refresh.h"

#include <limits>
#include <mutex>

#include "cloudqel/auth_lock.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/credentials.h"
#include "cloudqel/request_limiter.h"
#include "cloudqel/user_profile.h"

namespace zoz::cloudqel {
namespace {

using support::CommandError;
using support::CommandResult;
using support::fail;
using support::Json;

std::uint64_t now_seconds(CloudState& state) {
  return support::unix_now_seconds(state.clock());
}

// `expires_in`: a non-negative integer, or a text of an optional "+" and
// digits within 64 bits; anything else gives the default lifetime.
std::uint64_t read_lifetime(const Json* member) {
  if (member == nullptr) return kDefaultTokenLifetimeSeconds;
  // Only an unreadable value gets the default; a lifetime of 0 is kept and makes the token due at
  // once.
  return read_unsigned_value(*member).value_or(kDefaultTokenLifetimeSeconds);
}

// The refresh proper, under both locks (steps 7 to 9).
CommandResult<std::string> refresh_under_locks(CloudState& state,
                                               const std::optional<std::string>& rejected,
                                               const std::string& first_refresh_token) {
  // The store is read again here because another caller may have finished a refresh while this one
  // waited for the locks.
  auto stored = load_token_state(state.secrets());
  if (!stored) return fail(std::move(stored).error());
  // A fresh stored token spares the request, unless it is the very one that was just rejected: its
  // expiry may lie ahead although the service no longer takes it.
  if (*stored && !(*stored)->access_token.empty() && token_is_fresh(*stored, now_seconds(state)) &&
      (!rejected || (*stored)->access_token != *rejected)) {
    auto session = lock_cloud_state(state);
    if (!session) return fail(std::move(session).error());
    (*session)->token = **stored;
    return (*stored)->access_token;
  }
  // The refresh token may also have been replaced during the wait, so the stored one goes before
  // the one read ahead of the locks. The earlier one serves only when the entry is gone.
  auto again = load_refresh_token(state.secrets());
  if (!again) return fail(std::move(again).error());
  std::string spend = *again ? **again : first_refresh_token;
  auto token = refresh_cloud_token(state, spend);
  if (!token) return fail(std::move(token).error());
  // Saving comes before the session update, so after a failed write the session keeps the token it
  // had.
  if (auto saved = save_token_state(state, *token); !saved) return fail(std::move(saved).error());
  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  (*session)->token = *token;
  return token->access_token;
}

}  // namespace

bool is_sign_in_failure(const CommandError& error) {
  return error.code == "cloud_not_signed_in" || error.code == "cloud_authorization_expired";
}

bool token_is_fresh(const std::optional<TokenState>& token, std::uint64_t now_seconds) {
  if (!token || token->access_token.empty()) return false;
  // The sum stops at the largest value instead of wrapping to a small one, which would make an old
  // token look fresh. At now = 1000 the due time is 1120: a token expiring at 1120 is no longer
  // fresh, one expiring at 1121 is.
  std::uint64_t due =
      now_seconds > std::numeric_limits<std::uint64_t>::max() - kTokenExpiryMarginSeconds
          ? std::numeric_limits<std::uint64_t>::max()
          : now_seconds + kTokenExpiryMarginSeconds;
  return due < token->expires_at;
}

CommandResult<std::string> ensure_cloud_access_token(CloudState& state, bool force_refresh) {
  std::optional<TokenState> in_memory;
  {
    // The token is copied out and the session lock ends with this block, because the refresh and
    // the failure handling below take that lock themselves.
    auto session = lock_cloud_state(state);
    if (!session) return fail(std::move(session).error());
    in_memory = (*session)->token;
  }
  if (!force_refresh && token_is_fresh(in_memory, now_seconds(state))) {
    return in_memory->access_token;
  }
  std::optional<std::string> rejected;
  // Remembering the refused token lets refresh_under_locks tell it from a newer one in the store.
  // With nothing in memory there is nothing to compare, and a fresh stored token is accepted even
  // on a forced refresh.
  if (force_refresh && in_memory) rejected = in_memory->access_token;

  auto refresh_token = load_refresh_token(state.secrets());
  if (!refresh_token) return fail(std::move(refresh_token).error());
  // Without a refresh token the call ends here, before any lock is taken and before the stored
  // access token is looked at.
  if (!*refresh_token) {
    return fail(
        support::new_flagged_command_error("cloud_not_signed_in", "请先登录 Qel zu账号", false));
  }

  // Declared outside the block so that the result outlives the locks and its failure is handled
  // without them.
  CommandResult<std::string> outcome = std::string();
  {
    std::unique_lock auth(state.auth_mutex);
    auto lock = hold_auth_file_lock(state);
    if (!lock) {
      outcome = fail(std::move(lock).error());
    } else {
      outcome = refresh_under_locks(state, rejected, **refresh_token);
      // The file lock is given up first, then auth_mutex at the end of the block.
      lock->release();
    }
  }
  if (outcome) return outcome;

  const CommandError& failure = outcome.error();
  // This code stays internal: callers see "cloud_reauthorization_required" instead. Failures that
  // are not about signing in, such as a store that cannot be read, pass through unchanged and
  // leave the session alone.
  if (failure.code == "cloud_refresh_token_invalid") {
    (void)sign_out_cloud(state, kRefreshRejected);
    return fail(support::new_flagged_command_error("cloud_reauthorization_required",
                                                   kRefreshRejected, false));
  }
  // The stored credentials stay in place here, so a later call can try the refresh again.
  if (is_sign_in_failure(failure)) (void)mark_authorization_expired(state, kReauthorize);
  return outcome;
}

CommandResult<TokenState> refresh_cloud_token(CloudState& state, std::string_view refresh_token) {
  auto request =
      support::HttpRequest::post_form(state.services().passport_base + "/open/refreshToken",
                                      {{"refresh_token", std::string(refresh_token)}});
  auto response = send_cloud_request(state, std::move(request), kCloudLoginGap,
                                     "Qel 登录状态已失效，请重新授权", false);
  if (!response) return fail(std::move(response).error());
  auto value = read_cloud_response(*response, false, true);
  if (!value) {
    // A sign-in failure in answer to this request means that the refresh token itself was refused.
    // It gets its own code because ensure_cloud_access_token signs the session out for that code
    // alone.
    if (is_sign_in_failure(value.error())) {
      return fail(support::new_flagged_command_error(
          "cloud_refresh_token_invalid", "Qel 登录授权已失效：" + value.error().message, false));
    }
    return fail(std::move(value).error());
  }
  // The refresh token just spent is the fallback, so an answer without a new one keeps it in use.
  return parse_token_response(*value, std::string(refresh_token), now_seconds(state));
}

CommandResult<TokenState> parse_token_response(const Json& value,
                                               const std::optional<std::string>& fallback,
                                               std::uint64_t now_seconds) {
  const Json* data = support::find_member(value, "data");
  if (data == nullptr || !data->is_object()) {
    return fail(support::new_flagged_command_error("missing_data", "Qel 响应缺少 data", false));
  }
  auto access = require_json_field(*data, "access_token");
  if (!access) return fail(std::move(access).error());
  TokenState token;
  token.access_token = std::move(*access);
  const Json* refresh = support::find_member(*data, "refresh_token");
  // A member that is not a string counts as absent and leads to the fallback.
  if (refresh != nullptr && refresh->is_string()) {
    token.refresh_token = refresh->get<std::string>();
  } else if (fallback) {
    token.refresh_token = *fallback;
  } else {
    return fail(support::new_flagged_command_error("missing_refresh_token",
                                                   "Qel 授权响应缺少 refresh token", false));
  }
  std::uint64_t lifetime = read_lifetime(support::find_member(*data, "expires_in"));
  // The lifetime becomes an absolute time, held at the largest value if the sum would overflow.
  // With now = 1000000 and a lifetime of 7200 it is 1007200, and token_is_fresh accepts the token
  // up to 1007079.
  token.expires_at = lifetime > std::numeric_limits<std::uint64_t>::max() - now_seconds
                         ? std::numeric_limits<std::uint64_t>::max()
                         : now_seconds + lifetime;
  return token;
}

CommandResult<void> save_token_state(CloudState& state, const TokenState& token) {
  // If this first write fails, the separate refresh token entry is left as it was.
  auto written = write_credential(state.secrets(), kTokenStateEntry, serialize_token_state(token));
  if (!written) return written;
  return write_credential(state.secrets(), kRefreshTokenEntry, token.refresh_token);
}

CommandResult<CloudLoginState> sign_out_cloud(CloudState& state, std::string_view message) {
  (void)delete_credential(state.secrets(), kRefreshTokenEntry);
  (void)delete_credential(state.secrets(), kTokenStateEntry);
  remove_profile_cache(state.data_dir());
  clear_cloud_caches(state);
  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  CloudSession& s = **session;
  s.token.reset();
  s.profile.reset();
  // An unfinished login and the lock file kept in the session go too, so neither outlasts the
  // sign-out.
  s.pending_login.reset();
  s.auth_lock_file.release();
  s.login_state = CloudLoginState{kLoginError,
                                  std::nullopt,
                                  std::nullopt,
                                  std::string(message),
                                  "cloud_reauthorization_required",
                                  std::nullopt};
  return s.login_state;
}

CommandResult<CloudLoginState> mark_authorization_expired(CloudState& state,
                                                          std::string_view message) {
  auto session = lock_cloud_state(state);
  if (!session) return fail(std::move(session).error());
  CloudSession& s = **session;
  // With no token in memory, the next ensure_cloud_access_token call has to go through the store
  // or a refresh, forced or not.
  s.token.reset();
  // A known profile keeps the state at kSignedIn, with the message and error code beside it.
  // Without one there is no account to display, and the state becomes an error.
  if (!s.profile) {
    s.login_state = CloudLoginState{kLoginError,
                                    std::nullopt,
                                    std::nullopt,
                                    std::string(message),
                                    "cloud_reauthorization_required",
                                    1500};
  } else {
    s.login_state = CloudLoginState{kSignedIn,
                                    s.profile,
                                    std::nullopt,
                                    std::string(message),
                                    "cloud_reauthorization_required",
                                    std::nullopt};
  }
  return s.login_state;
}

}  // namespace zoz::cloudqel
