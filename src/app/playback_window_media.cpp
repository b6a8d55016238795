#include "app/playback_window_media.h"

#include <bitset>
#include <cmath>
#include <string_view>

#include "local/media_extensions.h"
#include "support/text.h"

namespace zoz::app {
namespace {
using support::DecodeError;
using support::Json;
using support::OrderedJson;

constexpr std::size_t kFieldCount = 18;
// The array form must carry `title` to `cloudFileName`.
constexpr std::size_t kRequiredArrayElements = 9;
constexpr std::size_t kRequiredFields = 5;
constexpr std::size_t kPositionField = 6;

constexpr std::string_view kFieldKeys[kFieldCount] = {"title",
                                                      "src",
                                                      "kind",
                                                      "poster",
                                                      "source",
                                                      "path",
                                                      "position",
                                                      "cloudPickCode",
                                                      "cloudFileName",
                                                      "cloudParentId",
                                                      "seriesKey",
                                                      "seriesTitle",
                                                      "musicFileId",
                                                      "musicArtist",
                                                      "musicAlbum",
                                                      "musicLyric",
                                                      "musicLyricSource",
                                                      "playlist"};

constexpr std::string_view kRecordName = "struct PlaybackWindowMedia";

std::string* required_text(PlaybackWindowMedia& media, std::size_t index) {
  switch (index) {
    case 0:
      return &media.title;
    case 1:
      return &media.src;
    case 2:
      return &media.kind;
    case 3:
      return &media.poster;
    case 4:
      return &media.source;
    default:
      return nullptr;
  }
}

std::optional<std::string>* optional_text(PlaybackWindowMedia& media, std::size_t index) {
  switch (index) {
    case 5:
      return &media.path;
    case 7:
      return &media.cloud_pick_code;
    case 8:
      return &media.cloud_file_name;
    case 9:
      return &media.cloud_parent_id;
    case 10:
      return &media.series_key;
    case 11:
      return &media.series_title;
    case 12:
      return &media.music_file_id;
    case 13:
      return &media.music_artist;
    case 14:
      return &media.music_album;
    case 15:
      return &media.music_lyric;
    case 16:
      return &media.music_lyric_source;
    default:
      return nullptr;
  }
}

DecodeError read_media(const Json& value, PlaybackWindowMedia& out, std::size_t depth);

DecodeError read_playlist(const Json& value, std::vector<PlaybackWindowMedia>& out,
                          std::size_t depth) {
  if (!value.is_array()) {
    return "invalid type: " + support::describe_json_value(value) + ", expected a sequence";
  }
  if (!value.empty() && depth >= kMaxPlaylistDepth) {
    return "playlist nests deeper than " + std::to_string(kMaxPlaylistDepth) + " levels";
  }
  std::vector<PlaybackWindowMedia> entries;
  entries.reserve(value.size());
  for (const Json& element : value) {
    PlaybackWindowMedia entry;
    if (auto error = read_media(element, entry, depth + 1)) return error;
    entries.push_back(std::move(entry));
  }
  out = std::move(entries);
  return std::nullopt;
}

DecodeError read_field(std::size_t index, const Json& value, PlaybackWindowMedia& out,
                       std::size_t depth) {
  if (std::string* text = required_text(out, index)) {
    return support::decode_json_value(value, *text);
  }
  if (std::optional<std::string>* text = optional_text(out, index)) {
    return support::decode_json_value(value, *text);
  }
  if (index == kPositionField) return support::decode_json_value(value, out.position);
  return read_playlist(value, out.playlist, depth);
}

DecodeError read_media(const Json& value, PlaybackWindowMedia& out, std::size_t depth) {
  PlaybackWindowMedia media;
  if (value.is_object()) {
    std::bitset<kFieldCount> seen;
    for (const auto& [key, member] : value.items()) {
      for (std::size_t index = 0; index < kFieldCount; ++index) {
        if (key != kFieldKeys[index]) continue;
        if (auto error = read_field(index, member, media, depth)) return error;
        seen.set(index);
        break;
      }
    }
    for (std::size_t index = 0; index < kRequiredFields; ++index) {
      if (!seen.test(index)) return "missing field `" + std::string(kFieldKeys[index]) + "`";
    }
  } else if (value.is_array()) {
    if (value.size() < kRequiredArrayElements || value.size() > kFieldCount) {
      return "invalid length " + std::to_string(value.size()) + ", expected " +
             std::string(kRecordName) + " with " + std::to_string(kFieldCount) + " elements";
    }
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (auto error = read_field(index, value[index], media, depth)) return error;
    }
  } else {
    return "invalid type: " + support::describe_json_value(value) + ", expected " +
           std::string(kRecordName);
  }
  out = std::move(media);
  return std::nullopt;
}

std::string_view name_to_test(const PlaybackWindowMedia& media) {
  if (media.path) return *media.path;
  if (media.cloud_file_name) return *media.cloud_file_name;
  if (!media.cloud_pick_code) return media.src;
  return media.title;
}

}  // namespace

DecodeError decode_json_value(const Json& value, PlaybackWindowMedia& out) {
  return read_media(value, out, 0);
}

void to_json(OrderedJson& json, const PlaybackWindowMedia& media) {
  json = OrderedJson::object();
  json["title"] = media.title;
  json["src"] = media.src;
  json["kind"] = media.kind;
  json["poster"] = media.poster;
  json["source"] = media.source;
  json["path"] = media.path;
  if (media.position && std::isfinite(*media.position)) {
    json["position"] = *media.position;
  } else {
    json["position"] = nullptr;
  }
  json["cloudPickCode"] = media.cloud_pick_code;
  json["cloudFileName"] = media.cloud_file_name;
  json["cloudParentId"] = media.cloud_parent_id;
  json["seriesKey"] = media.series_key;
  json["seriesTitle"] = media.series_title;
  json["musicFileId"] = media.music_file_id;
  json["musicArtist"] = media.music_artist;
  json["musicAlbum"] = media.music_album;
  json["musicLyric"] = media.music_lyric;
  json["musicLyricSource"] = media.music_lyric_source;
  OrderedJson playlist = OrderedJson::array();
  for (const PlaybackWindowMedia& entry : media.playlist) {
    OrderedJson written;
    to_json(written, entry);
    playlist.push_back(std::move(written));
  }
  json["playlist"] = std::move(playlist);
}

std::string playback_media_key(const PlaybackWindowMedia& media) {
  if (media.cloud_pick_code) {
    std::string_view code = support::trim(*media.cloud_pick_code);
    if (!code.empty()) return "cloud:" + std::string(code);
  }
  if (media.path) {
    std::string_view path = support::trim(*media.path);
    if (!path.empty()) return "local:" + std::string(path);
  }
  return "source:" + std::string(support::trim(media.src));
}

bool is_supported_window_media(const PlaybackWindowMedia& media) {
  std::string_view name = name_to_test(media);
  // Only an address has a query or a fragment to cut off: "?" and "#" are
  // ordinary characters of local paths and file names ("第 #1 集.mp4").
  if (name.data() == media.src.data()) name = name.substr(0, name.find_first_of("?#"));
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string_view extension = name.substr(dot + 1);
    if (media.kind == kVideoKind) return local::is_media_video_extension(extension);
    if (media.kind == kMusicKind) return local::is_media_audio_extension(extension);
    return false;
  }
  if (media.path) return false;
  return !media.cloud_file_name;
}

PlaybackWindowMedia with_playable_playlist(PlaybackWindowMedia media) {
  std::erase_if(media.playlist,
                [](const PlaybackWindowMedia& entry) { return !is_supported_window_media(entry); });
  return media;
}

}  // namespace zoz::app
