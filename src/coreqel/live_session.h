// What a window's playback operations share: the calling window's slot, and
// its locked state with an instance in it.
#pragma once

#include <string_view>

#include "coreqel/playback_core_registry.h"
#include "coreqel/session_slot.h"

namespace zoz::coreqel {

// The window's slot, created when missing.
inline CommandResult<SlotRef> window_slot(PlaybackCoreRegistry& registry, std::string_view window) {
  auto slot = lock_core_session(registry, window);
  if (!slot) return core_state_unavailable();
  return slot;
}

// The slot's state, locked, holding an instance. The lock is released
// before the instance reference goes.
struct LiveSession {
  SlotRef slot;
  CoreSessionRef session;
  SessionStateLock state;
};

inline CommandResult<LiveSession> live_window_session(PlaybackCoreRegistry& registry,
                                                      std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto state = require_core_session(**slot);
  if (!state) return support::fail(std::move(state).error());
  CoreSessionRef session = (*state)->session;
  if (!session) return core_session_unavailable();
  return LiveSession{std::move(*slot), std::move(session), std::move(*state)};
}

// Refreshes and copies the status of a live session.
inline PlaybackCoreStatus refreshed_status(LiveSession& live) {
  refresh_playback_core_status(*live.state);
  return snapshot_playback_core_status(*live.state);
}

}  // namespace zoz::coreqel
