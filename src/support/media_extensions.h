// Whether a file is an audio or a video medium, decided by its extension
// alone. Every part of the system that classifies files uses these.
#pragma once

#include <filesystem>
#include <string_view>

namespace zoz::support {

// The bare extension, without the dot; ASCII capitals count as lower case.
bool is_media_audio_extension(std::string_view extension);
bool is_media_video_extension(std::string_view extension);

// The same tests on a path's extension (file_extension); an
// extension that is not valid UTF-8 matches nothing.
bool is_media_audio_path(const std::filesystem::path& path);
bool is_media_video_path(const std::filesystem::path& path);

}  // namespace zoz::support
