// What a scan of a local source learns of its root before it walks it, and
// the rule by which a root is unavailable rather than emptied.
//
// A drive that is not mounted shows as no folder at all, as a folder that
// cannot be listed (a share whose server went away), or as the bare mount
// point: an empty folder, or one that holds whatever lay there before the
// drive was mounted over it, on its parent folder's device. A scan that
// took any of these for the source would drop every stored item of it, and
// with them what the user made of them (matches, edits, lyrics). So the
// three walks (the video library's, the music library's and the local
// catalogue's) probe the root first and, where the root is unavailable,
// keep the source's stored items as they are:
//
//   auto probe = probe_source_root(root);
//   if (probe.reach != RootReach::listed) -> unavailable (probe's reason)
//   ... walk ...
//   if (root_unavailable(probe, stored_device, stored_count, any_stored_found)) -> unavailable
//
// Each area stores the device its source's root lay on when its items were
// last found (`rootDevice`, absent in stores written before it), so that a
// mount point that went away is told from a folder that is simply there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zoz::support {

enum class RootReach {
  listed,       // there, a folder, and its listing could be read
  missing,      // nothing there, or no folder
  unreachable,  // there but not listed: a share that went away, an I/O error
  denied,       // there but not listed: no permission
};

struct RootProbe {
  RootReach reach = RootReach::missing;
  // The device the root lies on, and whether that is its parent folder's
  // (a root that is no mount point, or a mount point with nothing mounted).
  // Set when the root could be examined.
  std::optional<std::uint64_t> device;
  bool on_parent_device = false;
  // Listed, and the listing holds nothing but "." and "..".
  bool empty = false;
};

// Examines the root (links followed, as the walks open it) and reads the
// first entries of its listing; never blocks on anything but the file
// system itself.
RootProbe probe_source_root(const std::string& root);

// Whether the root is unavailable for a source whose store holds
// `stored_count` items below it, found when the root lay on
// `stored_device`: it was not listed, or, with items stored, it lists
// empty, or it has come down onto its parent's
// device from another one and the walk found none of the stored items
// there (a library that was copied onto the disk under the old mount
// point is found again, and is the source's from then on).
bool root_unavailable(const RootProbe& probe, std::optional<std::uint64_t> stored_device,
                      std::size_t stored_count, bool any_stored_found);

// The first half of the user's message: "来源目录不可用（未挂载或已断开）",
// or "来源目录无法读取（当前账号没有访问权限）" for a root that refused the
// listing. The areas add what they kept.
std::string_view unavailable_root_reason(RootReach reach);

// Test seam: the device a path lies on (links followed), none when it
// cannot be examined; null restores stat(2).
using DeviceLookup = std::optional<std::uint64_t> (*)(const std::string& path);
void set_device_lookup(DeviceLookup lookup);

}  // namespace zoz::support
