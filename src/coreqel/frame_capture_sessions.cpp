// This system has no native video surface, so a session never has a
// presented picture to give: the capture waits for the session's state
// lock, lets it go and finds nothing.
#include "coreqel/frame_capture_sessions.h"

#include "command/area_states.h"
#include "coreqel/playback_core_registry.h"
#include "coreqel/session_slot.h"

namespace zoz::coreqel {
namespace {

class CoreFrameSession final : public local::PlaybackFrameSession {
 public:
  explicit CoreFrameSession(SlotRef slot) : slot_(std::move(slot)) {}

  std::optional<local::PresentedFrame> latest_presented_frame() override {
    (void)slot_->state.lock();
    return std::nullopt;
  }

 private:
  SlotRef slot_;
};

}  // namespace

std::shared_ptr<local::PlaybackFrameSession> CoreFrameSessions::find_session(
    const command::AreaStates& states, std::string_view label) {
  PlaybackCoreRegistry* registry = states.find<PlaybackCoreRegistry>();
  if (registry == nullptr) return nullptr;
  SlotRef slot = find_core_session(*registry, label);
  if (!slot) return nullptr;
  return std::make_shared<CoreFrameSession>(std::move(slot));
}

}  // namespace zoz::coreqel
