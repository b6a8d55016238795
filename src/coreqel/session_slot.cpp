/*
 * Keeps one slot per window label and guards what the slot holds. Lookups run under the registry's
 * lock and hand out shared references, so a slot can be used after it was removed. The instance
 * and status sit behind the slot's own lock, while the two generation counters are advanced
 * without it to overtake running seeks and opens.
 */
#include "coreqel/session_slot.h"

namespace zoz::coreqel {

std::shared_ptr<SessionSlot> lock_core_session(PlaybackCoreRegistry& registry,
                                               std::string_view label) {
  auto slots = registry.slots.lock();
  if (!slots) return nullptr;
  auto& map = **slots;
  auto found = map.find(std::string(label));
  if (found != map.end()) return found->second;
  // Still under the registry's lock, so two callers asking for a new label get the same slot.
  auto slot = std::make_shared<SessionSlot>();
  map.emplace(std::string(label), slot);
  return slot;
}

std::shared_ptr<SessionSlot> find_core_session(PlaybackCoreRegistry& registry,
                                               std::string_view label) {
  auto slots = registry.slots.lock();
  if (!slots) return nullptr;
  auto found = (*slots)->find(std::string(label));
  return found == (*slots)->end() ? nullptr : found->second;
}

std::shared_ptr<SessionSlot> remove_core_session(PlaybackCoreRegistry& registry,
                                                 std::string_view label) {
  auto slots = registry.slots.lock();
  if (!slots) return nullptr;
  auto found = (*slots)->find(std::string(label));
  if (found == (*slots)->end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the map's reference.
  auto slot = std::move(found->second);
  (*slots)->erase(found);
  return slot;
}

CommandError core_state_unavailable() {
  return support::new_flagged_command_error("playback_core_state_unavailable",
                                            "ZoziveDed Core 状态暂时不可用", true);
}

CommandError core_session_unavailable() {
  return support::new_flagged_command_error("playback_core_session_unavailable",
                                            "播放会话尚未就绪，请等待媒体加载完成", true);
}

CommandResult<SessionStateLock> require_core_session(SessionSlot& slot) {
  auto held = slot.state.lock();
  if (!held) return core_state_unavailable();
  return std::move(*held);
}

std::uint64_t advance_open_generation(SessionSlot& slot) {
  std::uint64_t generation = 0;
  {
    // Advancing under the wake mutex keeps a waiter that checks the counter under it from missing
    // the change just before it sleeps.
    std::lock_guard lock(slot.open_wake_mutex);
    generation = slot.open_generation.fetch_add(1) + 1;
  }
  slot.open_wake.notify_all();
  return generation;
}

std::uint64_t invalidate_core_session(SessionSlot& slot) {
  slot.seek_generation.fetch_add(1);
  std::uint64_t generation = advance_open_generation(slot);
  CoreSessionRef current;
  // The lock ends with this statement, so the close below runs without it. If locking fails, the
  // generations have still advanced.
  if (auto state = slot.state.lock()) current = (*state)->session;
  if (current) close_core_instance(*current);
  return generation;
}

void refresh_playback_core_status(SessionState& state) {
  if (state.session) refresh_playback_core_status(state.status, *state.session);
}

PlaybackCoreStatus snapshot_playback_core_status(const SessionState& state) {
  return state.status;
}

}  // namespace zoz::coreqel
