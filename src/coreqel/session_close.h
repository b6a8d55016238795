// Ending a window's media: a stop halts the instance and keeps it; a close
// takes the window's slot out of the registry, overtakes its running open
// and seek, and closes the instance, which is destroyed with its last
// reference.
#pragma once

#include "coreqel/session_slot.h"

namespace zoz::coreqel {

// The status of a closed session.
PlaybackCoreStatus released_playback_core_status();

// The blocking body of a stop: the refreshed status, or
// "playback_core_session_unavailable" without an instance.
CommandResult<PlaybackCoreStatus> stop_core_session(SessionSlot& slot);

// The blocking body of every close, for a slot already removed from the
// registry: the released status.
CommandResult<PlaybackCoreStatus> close_core_session(SessionSlot& slot);

// Advances the slot's seek and then open generation, so that a running seek
// or open of the window finds itself overtaken.
void overtake_slot_operations(SessionSlot& slot);

}  // namespace zoz::coreqel
