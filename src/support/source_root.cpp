/*
 * Probes a source's root folder and judges whether the folder itself is unavailable when its items
 * seem to be gone. The probe runs before the walk and records reachability, emptiness and device;
 * root_unavailable then weighs it against what the store holds and what the walk found. The probes
 * share one replaceable device lookup.
 */
#include "support/source_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "support/directory_listing.h"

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
  const std::optional<bool> something = directory_has_entries(fd);
  struct stat opened {};
  // Read from the open descriptor, so the device belongs to the folder that was listed even if a
  // mount changes at the path meanwhile.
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
  // Loaded once, so root and parent are measured by the same lookup even if it is replaced midway.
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
  // A stored device 40 with root and parent now both on 8 counts as come down, yet one stored item
  // found by the walk keeps the root available. With a device unknown, this test stays false.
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
