/*
 * Takes the lock file in the data folder and maps each failed step to a command error with its own
 * message. A caller that already has the cloud state goes through hold_auth_file_lock, which first
 * asks whether the session holds the lock.
 */
#include "cloudqel/auth_lock.h"

#include "cloudqel/cloud_state.h"

namespace zoz::cloudqel {

support::CommandResult<platform::FileLock> acquire_auth_file_lock(
    const std::filesystem::path& data_dir) {
  auto lock = platform::acquire_file_lock(data_dir / kAuthLockFile);
  if (lock) return std::move(*lock);
  using Step = platform::FileLockFailure::Step;
  switch (lock.error().step) {
    case Step::create_folder:
      return support::fail(support::new_flagged_command_error(
          "cloud_auth_lock_unavailable", "Qel 登录协调目录无法创建，请稍后重试", true));
    case Step::open:
      return support::fail(support::new_flagged_command_error(
          "cloud_auth_lock_unavailable", "Qel 登录协调锁无法打开，请稍后重试", true));
    case Step::held_elsewhere:
      return support::fail(support::new_flagged_command_error(
          "cloud_auth_in_use",
          "另一个 Qel 测试包正在使用登录状态，请关闭另一个包后再试；播放器不会重复扫码登录", true));
    case Step::lock:
      // Leaves the switch for the general "unavailable" error below it.
      break;
  }
  return support::fail(support::new_flagged_command_error(
      "cloud_auth_lock_unavailable", "Qel 登录协调锁暂时不可用，请稍后重试", true));
}

support::CommandResult<platform::FileLock> hold_auth_file_lock(CloudState& state) {
  {
    // The inner scope releases the state lock before the file system is touched.
    auto session = lock_cloud_state(state);
    if (!session) return support::fail(std::move(session).error());
    if ((**session).auth_lock_file.held()) return platform::FileLock{};
  }
  return acquire_auth_file_lock(state.data_dir());
}

}  // namespace zoz::cloudqel
