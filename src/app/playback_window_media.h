// The record that says what a playback window plays: sent by the main page
// to open or replace a window's media, kept per window by the registry,
// read back by the window's page and sent with its media-updated event.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/record.h"

namespace zoz::app {

struct PlaybackWindowMedia {
  std::string title;
  std::string src;
  std::string kind;  // "视频" (video), "音乐" (music) or a value passed on unchanged
  std::string poster;
  std::string source;
  std::optional<std::string> path;
  std::optional<double> position;
  std::optional<std::string> cloud_pick_code;
  std::optional<std::string> cloud_file_name;
  std::optional<std::string> cloud_parent_id;
  std::optional<std::string> series_key;
  std::optional<std::string> series_title;
  std::optional<std::string> music_file_id;
  std::optional<std::string> music_artist;
  std::optional<std::string> music_album;
  std::optional<std::string> music_lyric;
  std::optional<std::string> music_lyric_source;
  std::vector<PlaybackWindowMedia> playlist;
  // Where the poster came from ("remote" for a cloud service's thumbnail):
  // the player gives such a poster a frame of the video itself.
  std::optional<std::string> poster_origin;
  // A hidden cloud item: the window records no progress for it.
  std::optional<bool> privacy_mode;
};

inline constexpr const char* kVideoKind = "视频";
inline constexpr const char* kMusicKind = "音乐";

// Playlists inside playlists deeper than this are refused: the pages send a
// flat queue, and the bound keeps reading and writing off deep recursion.
inline constexpr std::size_t kMaxPlaylistDepth = 8;

// Reads the object form (20 keys, unknown keys skipped) or the array form
// (the values in field order, the first nine required); writes all 20
// members in field order, absent optionals and a non-finite position as
// null. The last two, the poster's origin and the privacy mode, came with
// cloud playback: a window is handed only what this record carries, and a
// hidden item's window must know to record no progress.
const support::RecordTable<PlaybackWindowMedia>& record_table(
    support::RecordTag<PlaybackWindowMedia>);
// The reading by the table, under the name the argument readers share.
support::DecodeError decode_json_value(const support::Json& value, PlaybackWindowMedia& out);

// "cloud:" + trimmed pick code, else "local:" + trimmed path, else
// "source:" + trimmed src. Equal keys mean the same media.
std::string playback_media_key(const PlaybackWindowMedia& media);

// True when the record names a file whose extension belongs to its kind, or
// an address (or a cloud title) without an extension.
bool is_supported_window_media(const PlaybackWindowMedia& media);

// The media with only the playable entries of its playlist kept, in order.
PlaybackWindowMedia with_playable_playlist(PlaybackWindowMedia media);

}  // namespace zoz::app
