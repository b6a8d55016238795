#include "support/source_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zoz::support {
namespace {

std::atomic<DeviceLookup> device_lookup{nullptr};

std::optional<std::uint64_t> stat_device(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

RootReach refused(int err) {
  if (err == ENOENT || err == ENOTDIR) return RootReach::missing;
  if (err == EACCES || err == EPERM) return RootReach::denied;
  return RootReach::unreachable;
}

// Whether the open folder's listing holds anything but "." and ".."; none
// when reading it fails.
std::optional<bool> lists_something(int fd) {
  const int listing = ::dup(fd);
  if (listing < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  std::optional<bool> found = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) found.reset();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

RootProbe probe_source_root(const std::string& root) {
  RootProbe probe;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    probe.reach = refused(errno);
    return probe;
  }
  if (!S_ISDIR(st.st_mode)) {
    probe.reach = RootReach::missing;
    return probe;
  }
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    probe.reach = refused(errno);
    return probe;
  }
  const std::optional<bool> something = lists_something(fd);
  struct stat opened {};
  const bool examined = ::fstat(fd, &opened) == 0;
  ::close(fd);
  if (!something) {
    probe.reach = RootReach::unreachable;
    return probe;
  }
  probe.reach = RootReach::listed;
  probe.empty = !*something;

  // The parent as the kernel finds it: ".." of the root itself, so that a
  // root reached through a link is measured against the folder it lies in.
  const std::string parent = root + (root.ends_with('/') ? ".." : "/..");
  const DeviceLookup lookup = device_lookup.load();
  if (lookup != nullptr) {
    probe.device = lookup(root);
  } else if (examined) {
    probe.device = static_cast<std::uint64_t>(opened.st_dev);
  }
  const std::optional<std::uint64_t> parent_device =
      lookup != nullptr ? lookup(parent) : stat_device(parent);
  probe.on_parent_device = probe.device && parent_device && *probe.device == *parent_device;
  return probe;
}

bool root_unavailable(const RootProbe& probe, std::optional<std::uint64_t> stored_device,
                      std::size_t stored_count, bool any_stored_found) {
  if (probe.reach != RootReach::listed) return true;
  if (stored_count == 0) return false;
  if (probe.empty) return true;
  const bool came_down =
      probe.on_parent_device && stored_device && probe.device && *stored_device != *probe.device;
  return came_down && !any_stored_found;
}

std::string_view unavailable_root_reason(RootReach reach) {
  if (reach == RootReach::denied) return "来源目录无法读取（当前账号没有访问权限）";
  return "来源目录不可用（未挂载或已断开）";
}

void set_device_lookup(DeviceLookup lookup) { device_lookup.store(lookup); }

}  // namespace zoz::support
