/*
 * Classifies by looking the extension up in one of two fixed tables, without opening the file. The
 * path tests take the extension from the path, refuse a missing or ill-formed one, and hand the
 * rest to the matching extension test, so both kinds of call share one lookup.
 */
#include "support/media_extensions.h"

#include <array>
#include <string>

#include "support/json_store.h"
#include "support/text.h"

namespace zoz::support {
namespace {

constexpr std::array<std::string_view, 14> kAudioExtensions = {"wv",  "mp3",  "wav",  "m4a", "aac",
                                                               "ogg", "wma",  "aif",  "iff", "dsf",
                                                               "dff", "flac", "opus", "aiff"};

constexpr std::array<std::string_view, 23> kVideoExtensions = {
    "rm",  "ts",  "mp4", "m4v", "mov", "mkv", "avi",  "asf",  "wmv",  "flv",  "mts", "m2t",
    "mpg", "vob", "ogv", "3gp", "mpd", "iso", "webm", "rmvb", "m2ts", "mpeg", "m3u8"};

template <std::size_t N>
bool in_extension_set(const std::array<std::string_view, N>& set, std::string_view extension) {
  // These bounds are the shortest and longest table entries, so a five-letter entry would never
  // match unless they are widened. Only the argument is lowered: "MKV" finds "mkv", but a table
  // entry with capitals could not be found.
  if (extension.size() < 2 || extension.size() > 4) return false;
  const std::string lowered = ascii_lowercase(extension);
  for (std::string_view member : set) {
    if (member == lowered) return true;
  }
  return false;
}

bool path_extension_in(const std::filesystem::path& path, bool (*test)(std::string_view)) {
  auto extension = file_extension(path);
  return extension && is_valid_utf8(*extension) && test(*extension);
}

}  // namespace

bool is_media_audio_extension(std::string_view extension) {
  return in_extension_set(kAudioExtensions, extension);
}
bool is_media_video_extension(std::string_view extension) {
  return in_extension_set(kVideoExtensions, extension);
}

bool is_media_audio_path(const std::filesystem::path& path) {
  return path_extension_in(path, &is_media_audio_extension);
}
bool is_media_video_path(const std::filesystem::path& path) {
  return path_extension_in(path, &is_media_video_extension);
}

}  // namespace zoz::support
