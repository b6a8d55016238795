// The windows' playback-core sessions as the frame capture of the local
// media area sees them. The application holds one and lists it among the
// area states as the local::PlaybackFrameSessions the capture looks for.
#pragma once

#include <memory>
#include <string_view>

#include "local/frame_capture.h"

namespace zoz::coreqel {

class CoreFrameSessions final : public local::PlaybackFrameSessions {
 public:
  // The window's session in the PlaybackCoreRegistry among `states`.
  std::shared_ptr<local::PlaybackFrameSession> find_session(const command::AreaStates& states,
                                                            std::string_view label) override;
};

}  // namespace zoz::coreqel
