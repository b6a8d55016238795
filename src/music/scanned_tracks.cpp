#include "music/scanned_tracks.h"

#include <unordered_map>
#include <unordered_set>

#include "local/media_extensions.h"
#include "music/track_names.h"
#include "support/text.h"

namespace zoz::music {
namespace {

std::optional<std::string> lowered_audio_extension(std::string_view name) {
  const auto extension = name_extension(name);
  if (!extension) return std::nullopt;
  std::string lowered = support::ascii_lowercase(*extension);
  if (!local::is_media_audio_extension(lowered)) return std::nullopt;
  return lowered;
}

void fill_from_name(TrackRow& track, std::string format) {
  ParsedTrackName parsed = split_artist_title(track.name);
  track.state = parsed.artist && parsed.title ? "tagged" : "unmatched";
  track.title = std::move(parsed.title);
  track.artist = parsed.artist;
  track.artist_display = std::move(parsed.artist);
  track.track_no = parsed.track_no;
  track.format = std::move(format);
}

std::optional<std::string> trimmed_label(std::string_view label) {
  const std::string_view trimmed = support::trim(label);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_blank(std::string_view text) { return support::trim(text).empty(); }

}  // namespace

bool has_audio_extension(std::string_view name) { return lowered_audio_extension(name).has_value(); }

std::optional<TrackRow> build_local_track(const std::string& path, std::string_view label) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty() || !has_audio_extension(name)) return std::nullopt;
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return std::nullopt;
  return build_local_track(path, label, metadata);
}

std::optional<TrackRow> build_local_track(const std::string& path, std::string_view label,
                                          const struct stat& metadata) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  auto format = lowered_audio_extension(name);
  if (!format) return std::nullopt;

  TrackRow track;
  const std::string text = support::to_valid_utf8(path);
  track.file_id = "local:" + text;
  track.name = support::to_valid_utf8(name);
  fill_from_name(track, std::move(*format));
  if (slash != std::string::npos) {
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    track.parent_id = support::to_valid_utf8(directory);
    const std::size_t up = directory.rfind('/');
    const std::string folder =
        support::to_valid_utf8(up == std::string::npos ? directory : directory.substr(up + 1));
    if (!is_blank(folder)) track.album = folder;
  }
  if (!track.album) track.album = trimmed_label(label);
  track.size = static_cast<std::uint64_t>(metadata.st_size);
  if (metadata.st_mtim.tv_sec >= 0) track.updated_at = std::to_string(metadata.st_mtim.tv_sec);
  track.path = text;
  track.source_type = kLocalSourceType;
  return track;
}

std::optional<TrackRow> build_cloud_track(const cloudqel::CloudFileItem& item,
                                          std::string_view label) {
  if (item.item_type != "file" || !item.pick_code || item.pick_code->empty()) return std::nullopt;
  auto format = lowered_audio_extension(item.name);
  if (!format) return std::nullopt;
  TrackRow track;
  track.file_id = item.id;
  track.pick_code = *item.pick_code;
  track.name = item.name;
  fill_from_name(track, std::move(*format));
  if (item.path) {
    // The last segment that is not blank.
    std::string_view rest = *item.path;
    while (!rest.empty()) {
      const std::size_t slash = rest.rfind('/');
      const std::string_view segment =
          slash == std::string_view::npos ? rest : rest.substr(slash + 1);
      if (!is_blank(segment)) {
        track.album = std::string(support::trim(segment));
        break;
      }
      if (slash == std::string_view::npos) break;
      rest = rest.substr(0, slash);
    }
  }
  if (!track.album) track.album = trimmed_label(label);
  track.cover = item.thumbnail;
  track.size = item.size.value_or(0);
  track.parent_id = item.parent_id;
  track.source_type = kCloudSourceType;
  track.updated_at = item.updated_at;
  return track;
}

void merge_stored_track_fields(std::vector<TrackRow>& collected,
                               const std::vector<TrackRow>& stored) {
  std::unordered_map<std::string_view, const TrackRow*> by_id;
  by_id.reserve(stored.size());
  for (const TrackRow& track : stored) by_id[track.file_id] = &track;  // the last one counts
  for (TrackRow& track : collected) {
    auto found = by_id.find(track.file_id);
    if (found == by_id.end()) continue;
    const TrackRow& old = *found->second;
    auto keep = [](auto& target, const auto& source) {
      if (source) target = source;
    };
    keep(track.title, old.title);
    keep(track.artist, old.artist);
    keep(track.artist_display, old.artist_display);
    keep(track.album, old.album);
    keep(track.cover, old.cover);
    keep(track.duration_ms, old.duration_ms);
    keep(track.track_no, old.track_no);
    track.album_cover = old.album_cover;
    track.artist_image = old.artist_image;
    track.lyric = old.lyric;
    track.lyric_source = old.lyric_source;
    track.state = old.state;
  }
}

std::vector<TrackRow> union_with_stored_tracks(std::vector<TrackRow> collected,
                                               const std::vector<TrackRow>& stored) {
  std::unordered_set<std::string> seen;
  seen.reserve(collected.size() + stored.size());
  for (const TrackRow& track : collected) seen.insert(track.file_id);
  for (const TrackRow& track : stored) {
    if (seen.insert(track.file_id).second) collected.push_back(track);
  }
  return collected;
}

MergedIndex merge_scanned_tracks(std::vector<TrackRow> collected,
                                 const std::vector<TrackRow>& stored,
                                 const std::optional<std::string>& source_filter, bool stopped) {
  merge_stored_track_fields(collected, stored);
  std::unordered_set<std::string> collected_ids;
  collected_ids.reserve(collected.size());
  for (const TrackRow& track : collected) collected_ids.insert(track.file_id);

  MergedIndex merged;
  if (stopped) {
    merged.tracks = union_with_stored_tracks(std::move(collected), stored);
  } else {
    merged.tracks = std::move(collected);
    if (source_filter) {
      for (const TrackRow& track : stored) {
        if (track.source_id == source_filter) continue;
        if (!collected_ids.contains(track.file_id)) merged.tracks.push_back(track);
      }
    }
  }

  std::unordered_set<std::string_view> stored_ids;
  stored_ids.reserve(stored.size());
  for (const TrackRow& track : stored) stored_ids.insert(track.file_id);
  MusicScanResult& result = merged.result;
  for (const TrackRow& track : merged.tracks) {
    if (!stored_ids.contains(track.file_id)) ++result.added;
    if (track.state == "tagged") ++result.tagged;
    if (track.state == "unmatched") ++result.unmatched;
  }
  if (!stopped) {
    for (const TrackRow& track : stored) {
      const bool in_scope = !source_filter || track.source_id == source_filter;
      if (in_scope && !collected_ids.contains(track.file_id)) ++result.removed;
    }
  }
  result.cancelled = stopped;
  return merged;
}

}  // namespace zoz::music
