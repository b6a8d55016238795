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

}  // namespace zoz::cloudqel
