// Where the external AI tools (FFmpeg, VideoCaptioner) are found: the
// application's runtime folders, then the tool's environment variable, then
// the search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/app_handle.h"

namespace zoz::ai_subtitles {

inline constexpr std::string_view kFfmpegVariable = "ZOZIVEDED_FFMPEG_BIN";
inline constexpr std::string_view kFfmpegName = "ffmpeg";
inline constexpr std::string_view kVideoCaptionerVariable = "ZOZIVEDED_VIDEOCAPTIONER_BIN";
inline constexpr std::string_view kVideoCaptionerNames[] = {"zoziveded-videocaptioner",
                                                            "videocaptioner"};

// `base`/resources/ai-runtime/bin/`name`, then `base`/ai-runtime/bin/`name`:
// the first that exists and is not a folder. The name is used unchanged.
std::optional<std::filesystem::path> find_in_ai_runtime_dir(const std::filesystem::path& base,
                                                            std::string_view name);

// The resource folder, the bundle folder (the executable's folder's parent
// joined with "Resources"), the variable (read unchanged), then each folder
// of PATH with the bare name and with ".exe" appended.
std::optional<std::filesystem::path> find_ai_tool(platform::AppHandle& app,
                                                  std::string_view variable, std::string_view name);

// The whole search for "zoziveded-videocaptioner", then for "videocaptioner".
std::optional<std::filesystem::path> find_videocaptioner(platform::AppHandle& app);

}  // namespace zoz::ai_subtitles
