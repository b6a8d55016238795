// The in-memory caches of the cloud subsystems, each behind its own mutex.
// Their keys and entries belong to the subsystem that fills each one; a
// poisoned cache mutex makes that cache behave as empty.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "cloudqel/video_source.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/json.h"

namespace zoz::cloudqel {

// A cached answer and when it was stored.
struct CloudCacheEntry {
  support::Json value;
  support::Clock::MonotonicTime stored_at{};
};

// The sources a video's pick code resolved to (media address resolution).
struct CachedPlaybackSources {
  CloudVideoSources sources;
  support::Clock::MonotonicTime stored_at{};
  bool has_origin = false;
};

// A thumbnail's cached image file, or none for a remembered failure.
struct CachedThumbnail {
  std::optional<std::string> image_path;
  support::Clock::MonotonicTime stored_at{};
};

template <class Entry>
using CloudCache = support::Guarded<std::unordered_map<std::string, Entry>>;

}  // namespace zoz::cloudqel
