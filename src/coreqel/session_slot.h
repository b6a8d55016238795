// One window's session slot and the operations on it. Lock order within a
// slot: the open-coordinator lock (or the seek lock) first, then the state
// lock, then any lock inside the instance or its host context.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>

#include "coreqel/playback_core_registry.h"
#include "coreqel/playback_status.h"
#include "support/command_error.h"

namespace zoz::coreqel {

struct SessionState {
  PlaybackCoreStatus status = initial_playback_core_status();
  CoreSessionRef session;
};

struct SessionSlot {
  support::Guarded<SessionState> state;
  NativeVideoFlag native_video = std::make_shared<support::Guarded<bool>>();
  std::atomic<std::uint64_t> open_generation{0};
  support::Guarded<std::monostate> open_coordinator_lock;
  std::atomic<std::uint64_t> seek_generation{0};
  support::Guarded<std::monostate> seek_lock;
};

using SlotRef = std::shared_ptr<SessionSlot>;
using SessionStateLock = support::Guarded<SessionState>::Lock;

CommandError core_state_unavailable();
CommandError core_session_unavailable();

// Locks the slot's state; "playback_core_state_unavailable" when poisoned.
CommandResult<SessionStateLock> require_core_session(SessionSlot& slot);

// Advances the seek and open generations, closes the slot's current
// instance (the status stays) and returns the new open generation.
std::uint64_t invalidate_core_session(SessionSlot& slot);

// Rebuilds the status from the current instance; nothing without one.
void refresh_playback_core_status(SessionState& state);
// A copy of the current status.
PlaybackCoreStatus snapshot_playback_core_status(const SessionState& state);

}  // namespace zoz::coreqel
