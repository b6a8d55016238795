// One window's session slot and the operations on it. Lock order within a
// slot: the open turn (or the seek lock) first, then the state lock, then
// any lock inside the instance or its host context. The open-wake mutex is
// held only for moments and never while taking another lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

#include "coreqel/playback_core_registry.h"
#include "coreqel/playback_status.h"
#include "support/command_error.h"

namespace zoz::coreqel {

struct SessionState {
  PlaybackCoreStatus status = initial_playback_core_status();
  CoreSessionRef session;
};

// Whose turn it is to open in the window. A turn taken by an open that a
// newer open or a close has since cancelled no longer holds anyone up: that
// open may be stuck in a read of a stalled file system, and what it still
// does (abandoning its own instance) touches nothing of a newer open.
struct OpenTurn {
  bool held = false;
  std::uint64_t generation = 0;  // the holder's open generation
  bool poisoned = false;         // a holder left by an exception
};

struct SessionSlot {
  support::Guarded<SessionState> state;
  NativeVideoFlag native_video = std::make_shared<support::Guarded<bool>>();
  std::atomic<std::uint64_t> open_generation{0};
  // Guards `open_turn`; `open_wake` is notified whenever the open generation
  // moves on, a turn ends or an open's answer is ready.
  std::mutex open_wake_mutex;
  std::condition_variable open_wake;
  OpenTurn open_turn;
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

// Advances the open generation and wakes every open waiting on the slot;
// returns the new generation.
std::uint64_t advance_open_generation(SessionSlot& slot);

// Rebuilds the status from the current instance; nothing without one.
void refresh_playback_core_status(SessionState& state);
// A copy of the current status.
PlaybackCoreStatus snapshot_playback_core_status(const SessionState& state);

}  // namespace zoz::coreqel
