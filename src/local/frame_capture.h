// Capturing the picture a playback window shows, as a PNG data URL.
//
// The picture comes from the window's playback-core session, which the
// playback-core binding owns. This unit reaches it only through the small
// interface below; the binding implements it over its registry, and the
// application lists that object among the area states under this
// interface's type. Where the states hold none, no window has a session.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::command {
class AreaStates;
}

namespace zoz::local {

// A picture as the core delivered it: the planes of a PQEL_PIXEL_* layout
// (FFmpeg 5.1 numbering: 0 yuv420p, 12 yuvj420p, 23 nv12, 24 nv21, 25 argb,
// 26 rgba, 27 abgr, 28 bgra), each `linesize` bytes a row.
struct PresentedFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t format = 0;
  std::int32_t color_range = 0;  // 1 limited, 2 full
  std::array<std::int32_t, 4> linesize{};
  std::array<std::vector<std::uint8_t>, 4> planes;
  double pts = 0;
};

class PlaybackFrameSession {
 public:
  virtual ~PlaybackFrameSession() = default;
  // Takes the session's shared-state lock (waiting while another holder has
  // it) and copies the picture the session last presented, if any.
  virtual std::optional<PresentedFrame> latest_presented_frame() = 0;
};

class PlaybackFrameSessions {
 public:
  virtual ~PlaybackFrameSessions() = default;
  // The window's session in the playback-core registry among `states`, or
  // nothing when it has none or the registry's lock is poisoned. Holds the
  // registry's lock only for the look-up.
  virtual std::shared_ptr<PlaybackFrameSession> find_session(const command::AreaStates& states,
                                                             std::string_view window_label) = 0;
};

// The window's session through the PlaybackFrameSessions among `states`;
// null when the states hold none or the window has none.
std::shared_ptr<PlaybackFrameSession> find_playback_frame_session(const command::AreaStates& states,
                                                                  std::string_view window_label);

// The PNG of a presented picture, converted to RGBA; nothing for a layout
// it does not know or planes too short for their size.
std::optional<std::string> presented_frame_png(const PresentedFrame& frame);

}  // namespace zoz::local
