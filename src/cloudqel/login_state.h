// The constructors and accessors of the login state the session commands
// answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloudqel/cloud_records.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

struct CloudState;

// The delay the page waits before it asks again while "authorizing".
inline constexpr std::uint64_t kLoginRetryAfterMs = 1500;

CloudLoginState login_state_signed_out(std::string_view message);
CloudLoginState login_state_signed_in(const UserProfile& profile);
CloudLoginState login_state_error(std::string_view message);

// In place, under the session lock: "authorizing" with "等待扫码确认" (or,
// after a status request that timed out, "二维码仍在等待扫码确认") and the
// retry delay; other members unchanged. Returns a copy.
support::CommandResult<CloudLoginState> login_state_waiting(CloudState& state);
support::CommandResult<CloudLoginState> login_state_status_timeout(CloudState& state);

// A copy of the login state taken under the session lock.
support::CommandResult<CloudLoginState> current_login_state(CloudState& state);

// The cookie when it names the four session cookies, else none.
std::optional<std::string> filter_account_cookie(std::optional<std::string> cookie);

}  // namespace zoz::cloudqel
