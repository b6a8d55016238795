// The native video surface: this system has none, so the page pulls frames
// and these commands only check their arguments. The hardware-acceleration
// switch is kept for the process and read when an instance is created.
#include <cmath>

#include "coreqel/command_support.h"
#include "coreqel/playback_core_commands.h"

namespace zoz::coreqel {

CommandResult<bool> initialize_native_video(const CommandContext&) {
  return false;
}

CommandResult<bool> get_native_video_available(const CommandContext& context) {
  auto slot = window_slot(context);
  if (!slot) return support::fail(std::move(slot).error());
  auto flag = (*slot)->native_video->lock();
  return flag && **flag;
}

CommandResult<app::Null> set_native_video_visible(const CommandContext& context, bool) {
  auto slot = window_slot(context);
  if (!slot) return support::fail(std::move(slot).error());
  return app::Null{};
}

CommandResult<app::Null> set_native_video_frame(const CommandContext&, double, double, double,
                                                double) {
  return app::Null{};
}

CommandResult<app::Null> set_native_video_gravity(const CommandContext& context,
                                                  std::int32_t mode) {
  if (mode < 0 || mode > 2) {
    return support::new_flagged_command_error("native_video_gravity_invalid",
                                              "原生视频画面比例无效", false);
  }
  auto slot = window_slot(context);
  if (!slot) return support::fail(std::move(slot).error());
  return app::Null{};
}

CommandResult<app::Null> set_native_video_color_adjustments(const CommandContext& context,
                                                            double brightness, double contrast,
                                                            double saturation, double hue_degrees) {
  if (!std::isfinite(brightness) || !std::isfinite(contrast) || !std::isfinite(saturation) ||
      !std::isfinite(hue_degrees)) {
    return support::new_flagged_command_error("native_video_color_invalid", "画面颜色参数无效",
                                              false);
  }
  auto slot = window_slot(context);
  if (!slot) return support::fail(std::move(slot).error());
  return app::Null{};
}

CommandResult<bool> set_hardware_acceleration_enabled(const CommandContext&, bool enabled) {
  set_hardware_acceleration(enabled);
  return enabled;
}

CommandResult<bool> get_hardware_acceleration_enabled(const CommandContext&) {
  return hardware_acceleration_enabled();
}

}  // namespace zoz::coreqel
