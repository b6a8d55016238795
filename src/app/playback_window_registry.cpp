/*
 * Keeps one media record per window label and decides which label a request gets. Assignment
 * searches and writes the map under a single lock, handing back either an existing entry or a new
 * one for a window yet to be created. Replacement checks the media and the window first, updates
 * the entry, then sends the event with the guard released. A registry that cannot be locked yields
 * an error, except on removal, which then does nothing.
 */
#include "app/playback_window_registry.h"

#include <cmath>

#include "support/text.h"

namespace zoz::app {
namespace {
using support::new_flagged_command_error;

constexpr std::string_view kPlayerPrefix = "player-";
// Listed in the order they are tried; the map is unordered and could not supply the lowest free
// label.
constexpr const char* kPlaybackWindowLabels[kMaxPlaybackWindows] = {"player-1", "player-2",
                                                                    "player-3"};

CommandError registry_unavailable() {
  return new_flagged_command_error("playback_window_registry_unavailable", "播放窗口状态暂时不可用",
                                   true);
}

CommandError media_missing() {
  return new_flagged_command_error("playback_window_media_missing", "播放窗口对应的媒体信息已失效",
                                   true);
}

bool is_blank(const std::optional<std::string>& text) {
  return !text || support::trim(*text).empty();
}

}  // namespace

CommandError unsupported_media_type_error() {
  return new_flagged_command_error("unsupported_media_type", "该文件不是支持的视频或音乐文件",
                                   false);
}

CommandResult<AssignedPlaybackWindow> assign_playback_window(PlaybackWindowRegistry& registry,
                                                             const PlaybackWindowMedia& media) {
  // Without this check, all records lacking a path, code and address would share the key "source:"
  // and take over each other's window.
  if (support::trim(media.src).empty() && is_blank(media.path) && is_blank(media.cloud_pick_code)) {
    return new_flagged_command_error("playback_window_media_empty", "媒体没有可播放的路径或 URL",
                                     false);
  }
  auto windows = registry.lock();
  if (!windows) return registry_unavailable();
  const std::string key = playback_media_key(media);
  // Music takes over an entry that already holds music, whatever its key. If there is none, it
  // goes through the same steps as other media, so it can still reuse an entry with an equal key.
  if (media.kind == kMusicKind) {
    for (auto& [label, shown] : **windows) {
      if (shown.kind != kMusicKind) continue;
      shown = media;
      return AssignedPlaybackWindow{label, true};
    }
  }
  for (auto& [label, shown] : **windows) {
    if (playback_media_key(shown) != key) continue;
    // Equal keys do not mean equal records: the title, position or playlist may differ, so the
    // newer request replaces the stored one.
    shown = media;
    return AssignedPlaybackWindow{label, true};
  }
  // With "player-1" and "player-3" taken, this gives "player-2". The entry is stored before the
  // lock is released, so two requests cannot receive the same free label.
  for (const char* label : kPlaybackWindowLabels) {
    if ((*windows)->count(label)) continue;
    (*windows)->emplace(label, media);
    return AssignedPlaybackWindow{label, false};
  }
  return new_flagged_command_error("playback_window_limit_reached",
                                   "最多同时打开 3 个播放窗口，请先关闭一个播放窗口", true);
}

void remove_playback_window(PlaybackWindowRegistry& registry, std::string_view label) {
  auto windows = registry.lock();
  if (!windows) return;
  if (auto it = (*windows)->find(std::string(label)); it != (*windows)->end()) {
    (*windows)->erase(it);
  }
}

platform::ShellResult emit_playback_window_media_updated(platform::AppHandle& app,
                                                         std::string_view label,
                                                         const PlaybackWindowMedia& media) {
  support::OrderedJson payload = media;
  return app.emit_to(label, kPlaybackWindowMediaUpdated, support::write_json(payload));
}

CommandResult<PlaybackWindowMedia> get_playback_window_media(PlaybackWindowRegistry& registry,
                                                             std::string_view window) {
  auto windows = registry.lock();
  if (!windows) return registry_unavailable();
  auto it = (*windows)->find(std::string(window));
  if (it == (*windows)->end()) return media_missing();
  // The copy for the caller is made while the guard is still held, so a concurrent replacement
  // cannot change it halfway.
  return it->second;
}

CommandResult<void> replace_playback_window_media(PlaybackWindowRegistry& registry,
                                                  platform::AppHandle& app, std::string_view window,
                                                  PlaybackWindowMedia media,
                                                  const std::optional<std::string>& label) {
  if (!is_supported_window_media(media)) return unsupported_media_type_error();
  media = with_playable_playlist(std::move(media));
  std::string target(window);
  if (label) {
    std::string_view trimmed = support::trim(*label);
    if (!trimmed.empty()) target = std::string(trimmed);
  }
  if (!app.has_window(target)) {
    return new_flagged_command_error("playback_window_missing", "播放窗口已关闭", true);
  }
  {
    auto windows = registry.lock();
    if (!windows) return registry_unavailable();
    auto it = (*windows)->find(target);
    // The entry may be gone although the window was found above, as the two are looked up
    // separately; replacement never creates an entry.
    if (it == (*windows)->end()) return media_missing();
    // Copied, not moved, because the event after this block still needs the media.
    it->second = media;
  }
  // The registry holds the new media whether or not the page hears of it.
  (void)emit_playback_window_media_updated(app, target, media);
  return {};
}

// Only validates the report: nothing is stored or resized, and the last argument is ignored.
CommandResult<void> configure_playback_window(std::string_view window, double video_width,
                                              double video_height, bool) {
  if (!window.starts_with(kPlayerPrefix)) {
    return new_flagged_command_error("playback_window_invalid", "当前窗口不是独立播放窗口", false);
  }
  // Infinity passes the comparison with zero, so it needs the finite test; 1920 by 0 is refused
  // because both sides must be usable.
  auto usable = [](double side) { return std::isfinite(side) && side > 0; };
  if (!usable(video_width) || !usable(video_height)) {
    return new_flagged_command_error("playback_window_aspect_invalid", "视频画面比例无效", false);
  }
  return {};
}

}  // namespace zoz::app
