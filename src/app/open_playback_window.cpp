#include "app/open_playback_window.h"

#include <mutex>

namespace zoz::app {
namespace {

struct PlaybackWindowSize {
  double width;
  double height;
  double min_width;
  double min_height;
};

constexpr PlaybackWindowSize kMusicWindow{1120, 680, 160, 160};
constexpr PlaybackWindowSize kVideoWindow{1120, 630, 480, 270};

bool keeps_hidden(const PlaybackWindowMedia& media,
                  const std::optional<std::string>& presentation) {
  return presentation && *presentation == "mini" && media.kind == kMusicKind;
}

// A window that shows the media already: give it the new record and bring
// it forward (or keep a mini music window hidden). Window calls may fail
// without changing the answer.
OpenedPlaybackWindow bring_back(platform::AppHandle& app, const std::string& label,
                                const PlaybackWindowMedia& media, const PlaybackWindowSize& size,
                                bool hidden) {
  if (!app.has_window(label)) return {label};
  (void)app.set_min_size(label, size.min_width, size.min_height);
  (void)emit_playback_window_media_updated(app, label, media);
  if (hidden) {
    (void)app.hide(label);
  } else {
    (void)app.unminimize(label);
    (void)app.show(label);
    (void)app.set_focus(label);
  }
  return {label};
}

CommandResult<OpenedPlaybackWindow> create_playback_window(
    platform::AppHandle& app, PlaybackWindowRegistry& registry, const std::string& label,
    const PlaybackWindowMedia& media, const PlaybackWindowSize& size, bool hidden) {
  platform::WindowOptions options;
  options.label = label;
  options.page = "index.html?window=player&label=" + label;
  options.title = media.title;
  options.width = size.width;
  options.height = size.height;
  options.min_width = size.min_width;
  options.min_height = size.min_height;
  // The desktop's own frame, as the main window has: the window manager
  // places the window and draws its title bar (full screen takes it away).
  options.decorations = true;
  options.visible = !hidden;
  if (auto created = app.create_window(options); !created) {
    remove_playback_window(registry, label);
    return support::new_flagged_command_error("playback_window_create_failed",
                                              "播放窗口创建失败：" + created.error(), true);
  }
  (void)emit_playback_window_media_updated(app, label, media);
  if (hidden) (void)app.hide(label);
  return OpenedPlaybackWindow{label};
}

}  // namespace

const support::RecordTable<OpenedPlaybackWindow>& record_table(
    support::RecordTag<OpenedPlaybackWindow>) {
  static const support::RecordTable<OpenedPlaybackWindow> table(
      "OpenedPlaybackWindow", {support::field<&OpenedPlaybackWindow::label>("label")});
  return table;
}

CommandResult<OpenedPlaybackWindow> open_playback_window(
    PlaybackWindowRegistry& registry, platform::AppHandle& app, PlaybackWindowMedia media,
    const std::optional<std::string>& presentation) {
  if (!is_supported_window_media(media)) return unsupported_media_type_error();
  media = with_playable_playlist(std::move(media));
  const PlaybackWindowSize& size = media.kind == kMusicKind ? kMusicWindow : kVideoWindow;
  const bool hidden = keeps_hidden(media, presentation);

  // One open at a time: an entry whose window is still being created is
  // never mistaken for one whose window is gone.
  std::lock_guard opening(registry.opening());
  auto assigned = assign_playback_window(registry, media);
  if (!assigned) return std::move(assigned).error();
  if (assigned->reused && !app.has_window(assigned->label)) {
    // The entry outlived its window: drop it and assign once more.
    remove_playback_window(registry, assigned->label);
    assigned = assign_playback_window(registry, media);
    if (!assigned) return std::move(assigned).error();
  }
  if (assigned->reused) return bring_back(app, assigned->label, media, size, hidden);
  return create_playback_window(app, registry, assigned->label, media, size, hidden);
}

}  // namespace zoz::app
