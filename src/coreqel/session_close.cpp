/*
 * Stops or closes the instance held in a window's slot. A stop works under the state lock
 * throughout and keeps the instance; a close only detaches it under the lock and shuts it down
 * afterwards.
 */
#include "coreqel/session_close.h"

namespace zoz::coreqel {

PlaybackCoreStatus released_playback_core_status() {
  return initial_playback_core_status(std::string(kReleasedStatusMessage));
}

CommandResult<PlaybackCoreStatus> stop_core_session(SessionSlot& slot) {
  auto state = require_core_session(slot);
  if (!state) return support::fail(std::move(state).error());
  CoreSessionRef session = (*state)->session;
  if (!session) return core_session_unavailable();
  pass_native_video_barrier(slot.native_video);
  session->library->pqel_note_video_output_invalidated(session->handle);
  session->context->audio->accepted_generation.store(0, std::memory_order_relaxed);
  reset_core_audio_output(*session->context->audio);
  session->library->pqel_stop(session->handle);
  refresh_playback_core_status(**state);
  return snapshot_playback_core_status(**state);
}

CommandResult<PlaybackCoreStatus> close_core_session(SessionSlot& slot) {
  CoreSessionRef session;
  PlaybackCoreStatus released = released_playback_core_status();
  {
    auto state = require_core_session(slot);
    if (!state) return support::fail(std::move(state).error());
    // Detached in the same locked step that resets the status, so no holder of the lock sees one
    // change without the other.
    session = std::move((*state)->session);
    (*state)->status = released;
  }
  // Runs after the lock is released, so a slow shutdown does not block others waiting for the
  // state.
  if (session) close_core_instance(*session);
  return released;
}

void overtake_slot_operations(SessionSlot& slot) {
  slot.seek_generation.fetch_add(1);
  advance_open_generation(slot);
}

}  // namespace zoz::coreqel
