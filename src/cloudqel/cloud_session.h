// The session commands: the QR-code login (see device_login.h), restoring
// and reading the session, and logging out. Each answers a CloudLoginState.
#pragma once

#include <optional>

#include "cloudqel/cloud_records.h"
#include "command/command.h"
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

// The bodies of the command table's rows.
namespace commands {

support::CommandResult<CloudLoginState> begin_qel_login(const command::CommandContext& context,
                                                        std::optional<bool> force_refresh);
support::CommandResult<CloudLoginState> poll_qel_login(const command::CommandContext& context);
support::CommandResult<CloudLoginState> restore_qel_session(const command::CommandContext& context);
support::CommandResult<CloudLoginState> get_qel_session(const command::CommandContext& context);
support::CommandResult<CloudLoginState> logout_qel(const command::CommandContext& context);

}  // namespace commands
}  // namespace zoz::cloudqel
