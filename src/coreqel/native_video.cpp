// The native video surface: this system has none, so the page pulls frames
// and these commands only check their arguments. The hardware-acceleration
// switch is kept for the process and read when an instance is created.
#include <cmath>

#include "coreqel/live_session.h"
#include "coreqel/window_playback.h"

namespace zoz::coreqel {

// False is a successful answer meaning there is no surface, not a command error.
CommandResult<bool> initialize_native_video() {
  return false;
}

// Reads the flag shared through the slot. If its lock cannot be had, the answer is false rather
// than an error, and asking may create the window's slot.
CommandResult<bool> get_native_video_available(PlaybackCoreRegistry& registry,
                                               std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto flag = (*slot)->native_video->lock();
  return flag && **flag;
}

// The requested visibility is ignored; the only failure is a slot that cannot be reached.
CommandResult<void> set_native_video_visible(PlaybackCoreRegistry& registry,
                                             std::string_view window, bool) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return {};
}

CommandResult<void> set_native_video_frame(double, double, double, double) {
  return {};
}

CommandResult<void> set_native_video_gravity(PlaybackCoreRegistry& registry,
                                             std::string_view window, std::int32_t mode) {
  // Checked before the slot is looked up, so a mode outside 0 to 2 is refused without creating a
  // slot for the window.
  if (mode < 0 || mode > 2) {
    return support::new_flagged_command_error("native_video_gravity_invalid",
                                              "原生视频画面比例无效", false);
  }
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return {};
}

CommandResult<void> set_native_video_color_adjustments(PlaybackCoreRegistry& registry,
                                                       std::string_view window, double brightness,
                                                       double contrast, double saturation,
                                                       double hue_degrees) {
  // Only NaN and the infinities are refused. No range applies, so a brightness of 1000 passes.
  if (!std::isfinite(brightness) || !std::isfinite(contrast) || !std::isfinite(saturation) ||
      !std::isfinite(hue_degrees)) {
    return support::new_flagged_command_error("native_video_color_invalid", "画面颜色参数无效",
                                              false);
  }
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return {};
}

// Takes no window because the switch belongs to the process. Since it is read when an instance is
// created, changing it does not alter an instance that already exists. The result repeats the
// argument.
CommandResult<bool> set_hardware_acceleration_enabled(bool enabled) {
  set_hardware_acceleration(enabled);
  return enabled;
}

CommandResult<bool> get_hardware_acceleration_enabled() {
  return hardware_acceleration_enabled();
}

}  // namespace zoz::coreqel
