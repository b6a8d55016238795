// The cross-process lock on `qel-auth.lock`: whoever holds it may change the
// stored authorisation (log in, spend the refresh token, restore, log out).
#pragma once

#include <filesystem>

#include "platform/file_lock.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

inline constexpr const char* kAuthLockFile = "qel-auth.lock";

// Never waits: a lock held through another handle, in this process or
// another, fails at once with "cloud_auth_in_use".
support::CommandResult<platform::FileLock> acquire_auth_file_lock(
    const std::filesystem::path& data_dir);

struct CloudState;

// The right to change the stored authorisation for one step, for a caller
// that holds `auth_mutex`: a lock of its own, or none (an empty handle)
// while this process's own QR-code login holds the lock, which already
// keeps every other process out. So only another process's hold answers
// "cloud_auth_in_use".
support::CommandResult<platform::FileLock> hold_auth_file_lock(CloudState& state);

}  // namespace zoz::cloudqel
