// The session: restoring and reading it, and logging out (the QR-code
// login is device_login.h). Each answers a CloudLoginState.
#pragma once

#include <optional>

#include "cloudqel/cloud_records.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

struct CloudState;

// Reuses a fresh token with a known profile without any request; else takes
// the lock file, adopts a fresh stored token or renews it, loads the profile
// and signs the session in.
support::CommandResult<CloudLoginState> restore_qel_session(CloudState& state);
// The current login state; never waits, never sends.
support::CommandResult<CloudLoginState> get_qel_session(CloudState& state);
// Deletes the credential entries and the profile cache and signs out.
support::CommandResult<CloudLoginState> logout_qel(CloudState& state);

}  // namespace zoz::cloudqel
