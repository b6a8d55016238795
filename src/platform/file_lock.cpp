/*
 * Takes an exclusive flock on a file without waiting and hands it out as a movable owner of the
 * descriptor. The lock lasts as long as that descriptor is open, and -1 marks an object that holds
 * nothing.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zoz::platform {

struct FileLockAccess {
  static FileLock make(int fd) { return FileLock(fd); }
};

FileLock::~FileLock() {
  release();
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far before taking over the other one; otherwise its descriptor
    // would leak and stay locked.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

support::Result<FileLock, FileLockFailure> acquire_file_lock(const std::filesystem::path& path) {
  using Step = FileLockFailure::Step;
  std::error_code error;
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error) return FileLockFailure{Step::create_folder, error.value()};
  }
  // O_CLOEXEC matters for the lock: a program started by this process would otherwise inherit the
  // open file and could keep it locked.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FileLockFailure{Step::open, errno};
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved first because close may overwrite errno.
    int cause = errno;
    ::close(fd);
    return FileLockFailure{cause == EWOULDBLOCK ? Step::held_elsewhere : Step::lock, cause};
  }
  return FileLockAccess::make(fd);
}

}  // namespace zoz::platform
