/*
 * Checks that a lock file has one holder at a time, within a process and between processes, and
 * that release() or the holder's death frees it. Each test works in its own temporary folder.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "support/json_store.h"

namespace zoz::platform {
namespace {

TEST(FileLockTest, ASecondLockFailsUntilTheFirstIsReleased) {
  testing::TempDir dir;
  // Neither folder exists yet, so taking the lock has to create them.
  auto path = dir.path() / "a" / "b" / "x.lock";
  auto first = acquire_file_lock(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->held());
  auto second = acquire_file_lock(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().step, FileLockFailure::Step::held_elsewhere);

  // The move passes the lock on without freeing it; releasing the new owner does.
  FileLock moved = std::move(*first);
  EXPECT_FALSE(acquire_file_lock(path));
  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_TRUE(acquire_file_lock(path));
}

TEST(FileLockTest, AnotherProcessIsRefusedAndACrashedHolderLeavesNoLock) {
  testing::TempDir dir;
  auto path = dir.path() / "x.lock";
  ASSERT_TRUE(support::write_file_direct(path, "content"));
  auto held = acquire_file_lock(path);
  ASSERT_TRUE(held);
  pid_t child = ::fork();
  // The child reports by exit code, 3 for refused, and _exit() skips the exit handlers it shares
  // with the parent.
  if (child == 0) _exit(acquire_file_lock(path) ? 0 : 3);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  held->release();

  // A holder that dies without closing anything releases the lock with it.
  child = ::fork();
  if (child == 0) {
    auto lock = acquire_file_lock(path);
    ::kill(::getpid(), SIGKILL);
    _exit(lock ? 0 : 1);
  }
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(acquire_file_lock(path));
  // Locking must not truncate a file that already has content.
  EXPECT_EQ(**support::read_file_if_exists(path), "content");
}

TEST(FileLockTest, AFolderThatCannotBeMadeIsReported) {
  testing::TempDir dir;
  ASSERT_TRUE(support::write_file_direct(dir.path() / "file", "x"));
  auto lock = acquire_file_lock(dir.path() / "file" / "sub" / "x.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().step, FileLockFailure::Step::create_folder);
}

}  // namespace
}  // namespace zoz::platform
