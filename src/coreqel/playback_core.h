// What other areas use of the playback core binding: the registry the
// application holds and closing the session of a destroyed window (the
// sessions the frame capture looks up are in frame_capture_sessions.h).
#pragma once

#include <memory>

#include "coreqel/playback_core_registry.h"
#include "support/task_runtime.h"

namespace zoz::coreqel {

// Closes a slot already removed from the registry on the blocking pool:
// its running open and seek are overtaken, the instance is closed, aborted
// and destroyed with its last reference. Nothing waits for it.
void close_core_session_in_background(support::TaskRuntime& runtime,
                                      std::shared_ptr<SessionSlot> slot);

}  // namespace zoz::coreqel
