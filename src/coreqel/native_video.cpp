// The native video surface: this system has none, so the page pulls frames
// and these commands only check their arguments. The hardware-acceleration
// switch is kept for the process and read when an instance is created.
#include <cmath>

#include "coreqel/command_support.h"
#include "coreqel/playback_core_commands.h"

namespace zoz::coreqel {

CommandResult<bool> initialize_native_video() {
  return false;
}

CommandResult<bool> get_native_video_available(PlaybackCoreRegistry& registry,
                                               std::string_view window) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  auto flag = (*slot)->native_video->lock();
  return flag && **flag;
}

CommandResult<Null> set_native_video_visible(PlaybackCoreRegistry& registry,
                                             std::string_view window, bool) {
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return Null{};
}

CommandResult<Null> set_native_video_frame(double, double, double, double) {
  return Null{};
}

CommandResult<Null> set_native_video_gravity(PlaybackCoreRegistry& registry,
                                             std::string_view window, std::int32_t mode) {
  if (mode < 0 || mode > 2) {
    return support::new_flagged_command_error("native_video_gravity_invalid",
                                              "原生视频画面比例无效", false);
  }
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return Null{};
}

CommandResult<Null> set_native_video_color_adjustments(PlaybackCoreRegistry& registry,
                                                       std::string_view window, double brightness,
                                                       double contrast, double saturation,
                                                       double hue_degrees) {
  if (!std::isfinite(brightness) || !std::isfinite(contrast) || !std::isfinite(saturation) ||
      !std::isfinite(hue_degrees)) {
    return support::new_flagged_command_error("native_video_color_invalid", "画面颜色参数无效",
                                              false);
  }
  auto slot = window_slot(registry, window);
  if (!slot) return support::fail(std::move(slot).error());
  return Null{};
}

CommandResult<bool> set_hardware_acceleration_enabled(bool enabled) {
  set_hardware_acceleration(enabled);
  return enabled;
}

CommandResult<bool> get_hardware_acceleration_enabled() {
  return hardware_acceleration_enabled();
}

namespace commands {

CommandResult<bool> initialize_native_video(const CommandContext&) {
  return coreqel::initialize_native_video();
}

CommandResult<bool> get_native_video_available(const CommandContext& context) {
  return coreqel::get_native_video_available(registry_of(context), context.window_label());
}

CommandResult<Null> set_native_video_visible(const CommandContext& context, bool visible) {
  return coreqel::set_native_video_visible(registry_of(context), context.window_label(), visible);
}

CommandResult<Null> set_native_video_frame(const CommandContext&, double x, double y, double width,
                                           double height) {
  return coreqel::set_native_video_frame(x, y, width, height);
}

CommandResult<Null> set_native_video_gravity(const CommandContext& context, std::int32_t mode) {
  return coreqel::set_native_video_gravity(registry_of(context), context.window_label(), mode);
}

CommandResult<Null> set_native_video_color_adjustments(const CommandContext& context,
                                                       double brightness, double contrast,
                                                       double saturation, double hue_degrees) {
  return coreqel::set_native_video_color_adjustments(registry_of(context), context.window_label(),
                                                     brightness, contrast, saturation, hue_degrees);
}

CommandResult<bool> set_hardware_acceleration_enabled(const CommandContext&, bool enabled) {
  return coreqel::set_hardware_acceleration_enabled(enabled);
}

CommandResult<bool> get_hardware_acceleration_enabled(const CommandContext&) {
  return coreqel::get_hardware_acceleration_enabled();
}

}  // namespace commands
}  // namespace zoz::coreqel
