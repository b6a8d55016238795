#include "support/json_store.h"

#include "support/text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <unordered_set>

namespace zoz::support {
namespace fs = std::filesystem;
namespace {

std::atomic<BeforeRenameHook> before_rename_hook{nullptr};

FileError os_error(std::string step, const fs::path& path, int err = errno) {
  return FileError{std::error_code(err, std::generic_category()), std::move(step), path.string()};
}

// Writes all bytes into an open file; optionally syncs it. Closes it.
Result<void, FileError> write_and_close(int fd, const fs::path& path, std::string_view bytes,
                                        bool sync) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      FileError error = os_error("write", path);
      ::close(fd);
      return error;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    FileError error = os_error("sync", path);
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return os_error("write", path);
  return Ok{};
}

// Writes all bytes to a new or truncated file.
Result<void, FileError> write_all(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error("open", path);
  return write_and_close(fd, path, bytes, false);
}

// A sibling is always a new file: whatever lies at its name already (a
// file, a link, a FIFO someone planted there) makes the open fail with
// EEXIST rather than be written through or opened.
int create_sibling(const fs::path& sibling) {
  return ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Syncs the folder so that a completed rename survives a power loss.
void sync_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the bytes into the sibling `name()` gives, created for this write
// alone, syncs it and renames it over `path`. A name taken by something
// else is never touched: a name of this writer's own making is made anew
// (`retry`), a caller's fails the write.
Result<void, FileError> write_through_sibling(const fs::path& path, std::string_view bytes,
                                              const std::function<fs::path()>& name, bool retry) {
  constexpr int kAttempts = 8;
  fs::path sibling;
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    sibling = name();
    fd = create_sibling(sibling);
    if (fd < 0 && (errno != EEXIST || !retry)) break;
  }
  if (fd < 0) return os_error("open", sibling);
  if (auto written = write_and_close(fd, sibling, bytes, true); !written) {
    ::unlink(sibling.c_str());
    return written;
  }
  if (auto hook = before_rename_hook.load()) hook(sibling);
  if (::rename(sibling.c_str(), path.c_str()) != 0) {
    FileError error = os_error("rename", path);
    ::unlink(sibling.c_str());
    return error;
  }
  sync_parent(path);
  return Ok{};
}

// Eight bytes from the kernel's random source, as a decimal number.
std::string random_decimal() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      std::random_device device;
      for (; filled < sizeof value; ++filled) bytes[filled] = static_cast<unsigned char>(device());
    }
  }
  return std::to_string(value);
}

// The name a ".part" sibling starts with, before its tag.
std::string part_base_name(const fs::path& path) {
  auto extension = file_extension(path);
  std::string name = path.filename().string();
  if (extension && is_valid_utf8(*extension)) return name;
  if (extension) return name.substr(0, name.size() - extension->size()) + "tmp";
  return name + ".tmp";
}

// The longest tag: a process id of up to 9 digits, "-", 20 digits.
constexpr std::size_t kMaxTagBytes = 9 + 1 + 20;

// The longest file name the target's folder takes (255 bytes where the
// folder cannot tell).
std::size_t name_limit(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const long limit = ::pathconf(parent.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// `base` cut (never inside a UTF-8 sequence) so that it, ".", the longest
// tag and `suffix` fit the folder's name limit: a sibling's name fits
// whatever the target's name, and the same target always gives the same
// start (the sweep of its orphans finds them by it).
std::string fitted_base(const fs::path& path, std::string base, std::string_view suffix) {
  const std::size_t reserved = 1 + kMaxTagBytes + suffix.size();
  const std::size_t limit = name_limit(path);
  const std::size_t room = limit > reserved + 1 ? limit - reserved : 1;
  if (base.size() <= room) return base;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  base.resize(cut);
  return base;
}

// Sweeps the orphans of `prefix` the first time this process wrote it.
void sweep_once(const fs::path& prefix, std::string_view suffix) {
  static std::mutex mutex;
  static std::unordered_set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(prefix.native() + std::string(suffix)).second) return;
  }
  remove_orphaned_siblings(prefix, suffix);
}

// The process id of a tag "<pid>-<count>"; nothing for any other text.
std::optional<pid_t> tag_process(std::string_view tag) {
  auto dash = tag.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == tag.size()) return std::nullopt;
  auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dash > 9 || tag.size() - dash - 1 > 20 || !digits(tag.substr(0, dash)) ||
      !digits(tag.substr(dash + 1))) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(std::string(tag.substr(0, dash))));
}

}  // namespace

std::string FileError::describe() const {
  std::string text = step;
  if (!detail.empty()) text += " " + detail;
  if (code) text += ": " + code.message();
  return text;
}

Result<std::optional<std::string>, FileError> read_file_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return os_error("read", path);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      FileError error = os_error("read", path);
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Result<Json, FileError> read_json_file(const fs::path& path) {
  auto bytes = read_file_if_exists(path);
  if (!bytes) return std::move(bytes).error();
  if (!bytes->has_value()) return Json(nullptr);
  auto parsed = parse_json(**bytes);
  if (!parsed) {
    return FileError{std::make_error_code(std::errc::illegal_byte_sequence), "parse",
                     path.string() + ": " + parsed.error()};
  }
  return std::move(parsed).value();
}

Result<void, FileError> write_file_direct(const fs::path& path, std::string_view bytes) {
  return write_all(path, bytes);
}

Result<void, FileError> write_file_through_temp(const fs::path& path, std::string_view bytes,
                                                const fs::path& temp) {
  return write_through_sibling(
      path, bytes, [&temp] { return temp; }, false);
}

Result<void, FileError> write_file_through_temp(const fs::path& path, std::string_view bytes) {
  auto written = write_through_sibling(
      path, bytes, [&path] { return temp_sibling_path(path, writer_tag()); }, true);
  if (written) sweep_once(temp_sibling_prefix(path), ".tmp");
  return written;
}

Result<void, FileError> write_file_through_part(const fs::path& path, std::string_view bytes) {
  auto written = write_through_sibling(
      path, bytes, [&path] { return part_sibling_path(path, writer_tag()); }, true);
  if (written) sweep_once(part_sibling_prefix(path), ".part");
  return written;
}

std::string writer_tag() {
  return std::to_string(::getpid()) + "-" + random_decimal();
}

fs::path temp_sibling_prefix(const fs::path& path) {
  return path.parent_path() / (fitted_base(path, path.filename().string(), ".tmp") + ".");
}

fs::path temp_sibling_path(const fs::path& path, std::string_view tag) {
  fs::path temp = temp_sibling_prefix(path);
  temp += std::string(tag) + ".tmp";
  return temp;
}

fs::path part_sibling_prefix(const fs::path& path) {
  return path.parent_path() / (fitted_base(path, part_base_name(path), ".part") + ".");
}

fs::path part_sibling_path(const fs::path& path, std::string_view tag) {
  fs::path part = part_sibling_prefix(path);
  part += std::string(tag) + ".part";
  return part;
}

void remove_orphaned_siblings(const fs::path& prefix, std::string_view suffix) {
  const std::string start = prefix.filename().string();
  std::error_code error;
  fs::directory_iterator it(prefix.parent_path().empty() ? fs::path(".") : prefix.parent_path(),
                            error);
  if (error) return;
  const pid_t self = ::getpid();
  for (auto end = fs::directory_iterator(); it != end; it.increment(error)) {
    if (error) return;
    std::string name = it->path().filename().string();
    if (name.size() <= start.size() + suffix.size() || !name.starts_with(start) ||
        !name.ends_with(suffix)) {
      continue;
    }
    auto writer = tag_process(std::string_view(name).substr(
        start.size(), name.size() - start.size() - suffix.size()));
    if (!writer || *writer == self) continue;
    // A process we may not signal (EPERM) is alive all the same.
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

Result<fs::path, FileError> set_aside_damaged_file(const fs::path& path,
                                                   std::uint64_t unix_seconds) {
  const std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm utc {};
  ::gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int attempt = 1; attempt < 1000; ++attempt) {
    fs::path aside = path;
    aside += ".damaged-" + std::string(stamp);
    if (attempt > 1) aside += "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      sync_parent(path);
      return aside;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return os_error("rename", path);
    // A file system without the no-replace rename: a second name, then the
    // first one dropped.
    if (::link(path.c_str(), aside.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return os_error("rename", path);
    }
    if (::unlink(path.c_str()) != 0) {
      FileError error = os_error("rename", path);
      ::unlink(aside.c_str());
      return error;
    }
    sync_parent(path);
    return aside;
  }
  return os_error("rename", path, EEXIST);
}

std::optional<std::string> file_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

void set_before_rename_hook(BeforeRenameHook hook) {
  before_rename_hook.store(hook);
}

}  // namespace zoz::support
