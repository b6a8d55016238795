// Opening media in a playback window: a new window under a free label, or
// the window that already shows the media (the music window for music).
#pragma once

#include <optional>
#include <string>

#include "lib/command.h"
#include "lib/playback_window_media.h"

namespace zoz::app {

// {"label": ...}: the window that now shows the media.
struct OpenedPlaybackWindow {
  std::string label;
};
void to_json(support::OrderedJson& json, const OpenedPlaybackWindow& opened);

// Command. "mini" (exactly) keeps a music window hidden.
CommandResult<OpenedPlaybackWindow> open_playback_window(const CommandContext& context,
                                                         PlaybackWindowMedia media,
                                                         std::optional<std::string> presentation);

}  // namespace zoz::app
