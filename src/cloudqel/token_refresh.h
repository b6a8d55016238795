// The open-platform access token: the valid one in memory, or a new one
// bought with the refresh token under `auth_mutex` and the lock file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloudqel/cloud_records.h"
#include "support/command_error.h"
#include "support/json.h"

namespace zoz::cloudqel {

struct CloudState;

// What the session says when its refresh token is refused (it is signed
// out) and when the open platform wants a new authorisation.
inline constexpr const char* kRefreshRejected = "Qel 登录授权已失效，请重新扫码授权";
inline constexpr const char* kReauthorize =
    "Qel 开放平台授权需重新授权，云端文件与播放能力暂不可用";

// Whether a request was refused for the session's sign-in:
// "cloud_not_signed_in" or "cloud_authorization_expired".
bool is_sign_in_failure(const support::CommandError& error);

// A token counts as due this long before its `expires_at`.
inline constexpr std::uint64_t kTokenExpiryMarginSeconds = 120;
// The lifetime of a token whose answer gives no usable `expires_in`.
inline constexpr std::uint64_t kDefaultTokenLifetimeSeconds = 7200;

// Present, with a non-empty access token, and now + 120 < expires_at.
bool token_is_fresh(const std::optional<TokenState>& token, std::uint64_t now_seconds);

// A valid access token. `force_refresh` is for a caller whose request was
// just refused with "cloud_authorization_expired" or "cloud_not_signed_in":
// the token in memory then counts as rejected. A refused refresh token
// signs the session out ("cloud_reauthorization_required").
support::CommandResult<std::string> ensure_cloud_access_token(CloudState& state,
                                                              bool force_refresh);

// One refresh request to the passport API.
support::CommandResult<TokenState> refresh_cloud_token(CloudState& state,
                                                       std::string_view refresh_token);

// A `TokenState` from a token answer's `data`; `fallback_refresh_token` is
// kept when the answer carries none.
support::CommandResult<TokenState> parse_token_response(
    const support::Json& value, const std::optional<std::string>& fallback_refresh_token,
    std::uint64_t now_seconds);

// Writes both credential entries of the token.
support::CommandResult<void> save_token_state(CloudState& state, const TokenState& token);

// Forgets the tokens for good: deletes them, the profile cache and the
// caches, and leaves the login state "error" with
// "cloud_reauthorization_required".
support::CommandResult<CloudLoginState> sign_out_cloud(CloudState& state, std::string_view message);
// Drops the token from memory but keeps the account on display.
support::CommandResult<CloudLoginState> mark_authorization_expired(CloudState& state,
                                                                   std::string_view message);

}  // namespace zoz::cloudqel
