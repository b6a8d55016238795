/*
 * Decodes the playback record and answers two questions about it: which media it is, and whether
 * its file type fits its kind. Decoding goes through one static field table, whose playlist entry
 * has its own reader to bound the recursion. The key and the support test pick their deciding
 * field separately, each in its own order of preference.
 */
#include "app/playback_window_media.h"

#include <string_view>

#include "support/media_extensions.h"
#include "support/text.h"

namespace zoz::app {
namespace {
using support::DecodeError;
using support::Json;

// A playlist value lies two levels below the record holding it (the
// record's object, then the list), so its depth halved is the number of
// playlists around that record.
DecodeError read_playlist(const Json& value, std::vector<PlaybackWindowMedia>& out,
                          const support::ReadScope& scope) {
  if (!value.is_array()) {
    return "invalid type: " + support::describe_json_value(value) + ", expected a sequence";
  }
  // Checked before the entries are read, since reading them recurses. At depth 15 the half is 7
  // and the list is read; at depth 16 it is 8 and a non-empty list is refused. An empty list
  // passes at any depth because it leads no deeper.
  if (!value.empty() && scope.depth() / 2 >= kMaxPlaylistDepth) {
    return "playlist nests deeper than " + std::to_string(kMaxPlaylistDepth) + " levels";
  }
  return support::read_json_value(value, out, scope);
}

// A path decides whenever it is present, even if empty. The title serves only for an item with a
// pick code but no file name.
std::string_view name_to_test(const PlaybackWindowMedia& media) {
  if (media.path) return *media.path;
  if (media.cloud_file_name) return *media.cloud_file_name;
  if (!media.cloud_pick_code) return media.src;
  return media.title;
}

}  // namespace

const support::RecordTable<PlaybackWindowMedia>& record_table(
    support::RecordTag<PlaybackWindowMedia>) {
  using M = PlaybackWindowMedia;
  using support::field;
  static const support::RecordTable<M> table(
      "PlaybackWindowMedia",
      {
          field<&M::title>("title"),
          field<&M::src>("src"),
          field<&M::kind>("kind"),
          field<&M::poster>("poster"),
          field<&M::source>("source"),
          field<&M::path>("path"),
          field<&M::position>("position"),
          field<&M::cloud_pick_code>("cloudPickCode"),
          field<&M::cloud_file_name>("cloudFileName"),
          field<&M::cloud_parent_id>("cloudParentId"),
          field<&M::series_key>("seriesKey"),
          field<&M::series_title>("seriesTitle"),
          field<&M::music_file_id>("musicFileId"),
          field<&M::music_artist>("musicArtist"),
          field<&M::music_album>("musicAlbum"),
          field<&M::music_lyric>("musicLyric"),
          field<&M::music_lyric_source>("musicLyricSource"),
          field<&M::playlist>(
              "playlist", support::custom_codec<std::vector<M>, &read_playlist>(),
              support::Presence::may_be_absent),
          field<&M::poster_origin>("posterOrigin"),
          field<&M::privacy_mode>("privacyMode"),
      },
      // The array form must carry `title` to `cloudFileName`.
      {.array_form = support::ArrayForm::leading_fields(9)});
  return table;
}

support::DecodeError decode_json_value(const Json& value, PlaybackWindowMedia& out) {
  return support::decode_json_value<PlaybackWindowMedia>(value, out);
}

// Blank fields fall through to the next choice: a blank pick code with path " /v/a.mp4 " gives
// "local:/v/a.mp4". The prefix keeps a code and a path of equal text apart.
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
  // This view points into the record's own string, not a copy; the comparison of data pointers
  // below relies on that to recognise `src`.
  std::string_view name = name_to_test(media);
  // Only an address has a query or a fragment to cut off: "?" and "#" are
  // ordinary characters of local paths and file names ("第 #1 集.mp4").
  if (name.data() == media.src.data()) name = name.substr(0, name.find_first_of("?#"));
  // Comes after the query is cut, so a slash inside it does not count: "v/a.mp4?next=/b" becomes
  // "v/a.mp4", then "a.mp4".
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  auto dot = name.rfind('.');
  // A name ending in a dot, such as "clip.", counts as having no extension.
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string_view extension = name.substr(dot + 1);
    if (media.kind == kVideoKind) return support::is_media_video_extension(extension);
    if (media.kind == kMusicKind) return support::is_media_audio_extension(extension);
    return false;
  }
  // Without an extension the kind is not consulted: a path or cloud file name is refused, while a
  // bare address or title passes.
  if (media.path) return false;
  return !media.cloud_file_name;
}

PlaybackWindowMedia with_playable_playlist(PlaybackWindowMedia media) {
  // Filters this list only; playlists inside the kept entries stay as they are.
  std::erase_if(media.playlist,
                [](const PlaybackWindowMedia& entry) { return !is_supported_window_media(entry); });
  return media;
}

}  // namespace zoz::app
