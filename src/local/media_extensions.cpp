/*
 * Decides whether an extension or a path belongs to audio or video by looking it up in two fixed
 * lists. The path tests take the extension from the path and hand it to the matching extension
 * test, so both forms give the same answer. No file is opened.
 */
#include "local/media_extensions.h"

#include <array>
#include <string>

#include "support/json_store.h"
#include "support/text.h"

namespace zoz::local {
namespace {

constexpr std::array<std::string_view, 14> kAudio = {"wv",  "mp3",  "wav",  "m4a", "aac",
                                                     "ogg", "wma",  "aif",  "iff", "dsf",
                                                     "dff", "flac", "opus", "aiff"};

constexpr std::array<std::string_view, 23> kVideo = {
    "rm",  "ts",  "mp4", "m4v", "mov", "mkv", "avi",  "asf",  "wmv",  "flv",  "mts", "m2t",
    "mpg", "vob", "ogv", "3gp", "mpd", "iso", "webm", "rmvb", "m2ts", "mpeg", "m3u8"};

template <std::size_t N>
bool is_member(const std::array<std::string_view, N>& set, std::string_view extension) {
  // The bounds are the shortest and longest list members, "wv" and "flac" for example; a longer
  // member added to a list would never match unless they are widened.
  if (extension.size() < 2 || extension.size() > 4) return false;
  const std::string lowered = support::ascii_lowercase(extension);
  for (std::string_view member : set) {
    if (member == lowered) return true;
  }
  return false;
}

// A path without an extension, or with one that is no UTF-8, matches neither list.
bool path_matches(const std::filesystem::path& path, bool (*test)(std::string_view)) {
  auto extension = support::file_extension(path);
  return extension && support::is_valid_utf8(*extension) && test(*extension);
}

}  // namespace

bool is_media_audio_extension(std::string_view extension) {
  return is_member(kAudio, extension);
}
bool is_media_video_extension(std::string_view extension) {
  return is_member(kVideo, extension);
}

bool is_media_audio_path(const std::filesystem::path& path) {
  return path_matches(path, &is_media_audio_extension);
}
bool is_media_video_path(const std::filesystem::path& path) {
  return path_matches(path, &is_media_video_extension);
}

}  // namespace zoz::local
