// The playback-core registry: window label -> session slot. A slot holds
// what every playback command of one window meets in: the lock-guarded
// session state (status snapshot and current instance), the native-video
// flag, the open and seek generations and the locks that serialise opens and
// seeks. Slots are shared by reference count, so a command keeps using one
// after the registry lock is released, also when the window closed meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "support/guarded.h"

namespace zoz::coreqel {

struct SessionSlot;

class PlaybackCoreRegistry {
 public:
  support::Guarded<std::unordered_map<std::string, std::shared_ptr<SessionSlot>>> slots;
};

// Finds the window's slot, creating an empty one; the registry lock is held
// only for the look-up. None when the registry lock is poisoned.
std::shared_ptr<SessionSlot> lock_core_session(PlaybackCoreRegistry& registry,
                                               std::string_view label);
// The window's slot without creating one.
std::shared_ptr<SessionSlot> find_core_session(PlaybackCoreRegistry& registry,
                                               std::string_view label);
// Takes the window's slot out of the registry.
std::shared_ptr<SessionSlot> remove_core_session(PlaybackCoreRegistry& registry,
                                                 std::string_view label);

}  // namespace zoz::coreqel
