// An exclusive lock on a whole file, taken without waiting: open + flock.
// The lock belongs to the open file: a second lock on the same file fails
// also within one process, and closing the handle (or the process ending,
// however it ends) releases it.
#pragma once

#include <filesystem>
#include <string>

#include "support/result.h"

namespace zoz::platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Closes the file, which releases the lock.
  void release();

 private:
  friend struct FileLockAccess;
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct FileLockFailure {
  enum class Step { create_folder, open, held_elsewhere, lock };
  Step step = Step::lock;
  int system_error = 0;  // errno
};

// Creates the file's folder (with parents) and the file when missing, leaves
// an existing file's content unchanged, and locks it.
support::Result<FileLock, FileLockFailure> acquire_file_lock(const std::filesystem::path& path);

}  // namespace zoz::platform
