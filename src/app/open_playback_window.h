// Opening media in a playback window: a new window under a free label, or
// the window that already shows the media (the music window for music).
#pragma once

#include <optional>
#include <string>

#include "app/playback_window_registry.h"
#include "platform/app_handle.h"
#include "support/command_error.h"

namespace zoz::app {

// {"label": ...}: the window that now shows the media.
struct OpenedPlaybackWindow {
  std::string label;
};
const support::RecordTable<OpenedPlaybackWindow>& record_table(
    support::RecordTag<OpenedPlaybackWindow>);

// Gives the media a window of `registry` and shows it there. "mini"
// (exactly) keeps a music window hidden.
CommandResult<OpenedPlaybackWindow> open_playback_window(
    PlaybackWindowRegistry& registry, platform::AppHandle& app, PlaybackWindowMedia media,
    const std::optional<std::string>& presentation);

}  // namespace zoz::app
