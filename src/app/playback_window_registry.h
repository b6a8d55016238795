// The media of each playback window ("player-1" to "player-3"), the
// assignment of media to windows, and the commands a player page calls on
// its own window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/playback_window_media.h"
#include "platform/app_handle.h"
#include "support/command_error.h"
#include "support/fifo_mutex.h"
#include "support/guarded.h"

namespace zoz::app {

using support::CommandError;
using support::CommandResult;

inline constexpr std::size_t kMaxPlaybackWindows = 3;
inline constexpr const char* kPlaybackWindowMediaUpdated =
    "zoziveded:playback-window-media-updated";

using PlaybackWindowMap = std::unordered_map<std::string, PlaybackWindowMedia>;

// Window label -> media. An entry is made before its window exists and
// removed when the window is destroyed or cannot be created.
class PlaybackWindowRegistry : public support::Guarded<PlaybackWindowMap> {
 public:
  // Held by `open_playback_window` from the assignment until its window
  // exists, so that a second open of the same media finds the window
  // instead of creating another one under the same label.
  support::FifoMutex& opening() { return opening_; }

 private:
  support::FifoMutex opening_;
};

struct AssignedPlaybackWindow {
  std::string label;
  bool reused = false;  // the label belongs to an entry that existed
};

// Gives the media a label: the music window for music, the window already
// showing the same media, else the lowest free label.
CommandResult<AssignedPlaybackWindow> assign_playback_window(PlaybackWindowRegistry& registry,
                                                             const PlaybackWindowMedia& media);

// Drops the entry of that label; a poisoned registry is left as it is.
void remove_playback_window(PlaybackWindowRegistry& registry, std::string_view label);

// Sends the media-updated event with the media to the playback window
// `label` only: each window's page adopts what it receives, so another
// window's media must not reach it.
platform::ShellResult emit_playback_window_media_updated(platform::AppHandle& app,
                                                         std::string_view label,
                                                         const PlaybackWindowMedia& media);

// "unsupported_media_type": the media is no video or music file.
CommandError unsupported_media_type_error();

// The media of the window `window`.
CommandResult<PlaybackWindowMedia> get_playback_window_media(PlaybackWindowRegistry& registry,
                                                             std::string_view window);
// Gives the window `label` (when blank, the calling window `window`) the
// media and tells its page.
CommandResult<void> replace_playback_window_media(PlaybackWindowRegistry& registry,
                                                  platform::AppHandle& app, std::string_view window,
                                                  PlaybackWindowMedia media,
                                                  const std::optional<std::string>& label);
// Checks the picture size a playback window `window` reports.
CommandResult<void> configure_playback_window(std::string_view window, double video_width,
                                              double video_height, bool resize_to_video);

}  // namespace zoz::app
