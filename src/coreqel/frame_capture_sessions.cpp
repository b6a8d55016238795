// The windows' sessions as the frame capture of the local media area
// sees them. This system has no native video surface, so a session never
// has a presented picture to give: the capture waits for the session's state
// lock, lets it go and finds nothing.
#include "command/area_states.h"
#include "coreqel/playback_core.h"
#include "coreqel/session_slot.h"
#include "local/frame_capture.h"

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

class CoreFrameSessions final : public local::PlaybackFrameSessions {
 public:
  std::shared_ptr<local::PlaybackFrameSession> find_session(const command::AreaStates& states,
                                                            std::string_view label) override {
    PlaybackCoreRegistry* registry = states.find<PlaybackCoreRegistry>();
    if (registry == nullptr) return nullptr;
    SlotRef slot = find_core_session(*registry, label);
    if (!slot) return nullptr;
    return std::make_shared<CoreFrameSession>(std::move(slot));
  }
};

}  // namespace

void install_frame_capture() {
  local::set_playback_frame_sessions(std::make_shared<CoreFrameSessions>());
}

}  // namespace zoz::coreqel
