/*
 * Turns file names and metadata into track rows, then reconciles a run's rows with the stored
 * index. Both builders, for local files and for cloud items, pass through the same extension test
 * and the same name parsing, and fall back to the caller's label when no folder name is usable.
 * The merge pairs rows by `file_id` alone: stored values are laid over the collected rows first,
 * then stored rows that were not collected are kept or dropped by scope, and last the counts are
 * taken over the final list. The lookup tables hold views and pointers into the vectors they were
 * built from, so those vectors must stay unchanged while the tables are in use.
 */
#include "music/scanned_tracks.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "music/track_names.h"
#include "support/media_extensions.h"
#include "support/text.h"

namespace zoz::music {
namespace {

// Serves as filter and as source of the format: the extension is lowered before it is tested, so
// "Song.MP3" gives "mp3", and a name that fails gives none.
std::optional<std::string> lowered_audio_extension(std::string_view name) {
  const auto extension = name_extension(name);
  if (!extension) return std::nullopt;
  std::string lowered = support::ascii_lowercase(*extension);
  if (!support::is_media_audio_extension(lowered)) return std::nullopt;
  return lowered;
}

// Needs `track.name` set beforehand. "01 - A - B.mp3" gives track number 1, artist "A", title "B"
// and the state "tagged"; "B.mp3" gives a title alone and stays "unmatched", because the state
// asks for both.
void fill_from_name(TrackRow& track, std::string format) {
  ParsedTrackName parsed = split_artist_title(track.name);
  track.state = parsed.artist && parsed.title ? "tagged" : "unmatched";
  track.title = std::move(parsed.title);
  // Copied here because the next line moves the same value away; the two lines cannot change
  // places.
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
  // The name is tested before the metadata is read, so files without an audio extension cost no
  // `stat` call.
  if (name.empty() || !has_audio_extension(name)) return std::nullopt;
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return std::nullopt;
  return build_local_track(path, label, metadata);
}

std::optional<TrackRow> build_local_track(const std::string& path, std::string_view label,
                                          const struct stat& metadata) {
  // A directory or a pipe can carry a name such as "x.mp3"; only regular files become tracks.
  if (!S_ISREG(metadata.st_mode)) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  auto format = lowered_audio_extension(name);
  if (!format) return std::nullopt;

  // A path that is UTF-8 is so in every part cut at a '/' (an ASCII byte
  // is never inside a longer sequence): only other paths need repairs.
  const bool valid = support::is_valid_utf8(path);
  auto text_of = [valid](std::string_view part) {
    return valid ? std::string(part) : support::to_valid_utf8(part);
  };
  TrackRow track;
  const std::string text = text_of(path);
  // The id is built from the path, so it stays the same from run to run and the merge finds the
  // stored row again; a file moved or renamed gets a new id.
  track.file_id = "local:" + text;
  track.name = text_of(name);
  fill_from_name(track, std::move(*format));
  if (slash != std::string::npos) {
    // For "/music/Blue/x.flac" the directory is "/music/Blue" and the album "Blue". For "/x.flac"
    // the directory is "/", the part after its slash is empty, and the album is left to the label.
    const std::string_view directory =
        slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
    track.parent_id = text_of(directory);
    const std::size_t up = directory.rfind('/');
    std::string folder =
        text_of(up == std::string_view::npos ? directory : directory.substr(up + 1));
    if (!is_blank(folder)) track.album = std::move(folder);
  }
  if (!track.album) track.album = trimmed_label(label);
  track.size = static_cast<std::uint64_t>(metadata.st_size);
  // A time before 1970 is negative and leaves `updated_at` unset.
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
    // Walks back from the end: "/Music/Blue/ /" yields first an empty segment, then a blank one,
    // then "Blue", which ends the loop. A path of nothing but slashes and blanks runs out, and the
    // label is used instead.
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

namespace {

using StoredById = std::unordered_map<std::string_view, const TrackRow*>;

// Keys and values point into `stored`, which must outlive the map and must not be changed or
// resized meanwhile.
StoredById stored_by_id(const std::vector<TrackRow>& stored) {
  StoredById by_id;
  by_id.reserve(stored.size());
  for (const TrackRow& track : stored) by_id[track.file_id] = &track;  // the last one counts
  return by_id;
}

// The flags compare each row with what was collected, not with what was stored: a file whose size
// alone differs from the stored row is not marked as changed. Name, size, path, format and update
// time are not touched, so the fresh values stand.
std::vector<bool> merge_fields(std::vector<TrackRow>& collected, const StoredById& by_id) {
  std::vector<bool> changed(collected.size(), false);
  if (by_id.empty()) return changed;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    TrackRow& track = collected[i];
    auto found = by_id.find(track.file_id);
    if (found == by_id.end()) continue;
    const TrackRow& old = *found->second;
    // Copies even an empty source, so it can clear a field; the inequality test keeps the flag
    // false when both sides already agree.
    auto take = [&changed, i](auto& target, const auto& source) {
      if (target == source) return;
      target = source;
      changed[i] = true;
    };
    // Skips an empty source, so a value read from the file name survives where the stored row has
    // none: collected "B" with no stored title stays "B", with stored "Edited" it becomes
    // "Edited".
    auto keep = [&take](auto& target, const auto& source) {
      if (source) take(target, source);
    };
    keep(track.title, old.title);
    keep(track.artist, old.artist);
    keep(track.artist_display, old.artist_display);
    keep(track.album, old.album);
    keep(track.cover, old.cover);
    keep(track.duration_ms, old.duration_ms);
    keep(track.track_no, old.track_no);
    take(track.album_cover, old.album_cover);
    take(track.artist_image, old.artist_image);
    take(track.lyric, old.lyric);
    take(track.lyric_source, old.lyric_source);
    take(track.state, old.state);
  }
  return changed;
}

}  // namespace

std::vector<bool> merge_stored_track_fields(std::vector<TrackRow>& collected,
                                            const std::vector<TrackRow>& stored) {
  return merge_fields(collected, stored_by_id(stored));
}

std::vector<TrackRow> union_with_stored_tracks(std::vector<TrackRow> collected,
                                               const std::vector<TrackRow>& stored) {
  std::unordered_set<std::string> seen;
  seen.reserve(collected.size() + stored.size());
  for (const TrackRow& track : collected) seen.insert(track.file_id);
  for (const TrackRow& track : stored) {
    // `insert` reports whether the id was new, so among stored rows sharing an id the first is
    // appended.
    if (seen.insert(track.file_id).second) collected.push_back(track);
  }
  return collected;
}

namespace {

// A local track whose path lies below one of the directories.
bool below_any(const TrackRow& track, const std::vector<std::string>& directories) {
  if (directories.empty() || track.source_type != kLocalSourceType || !track.path) return false;
  const std::string& path = *track.path;
  return std::any_of(directories.begin(), directories.end(), [&](const std::string& directory) {
    // The length test makes the index below valid, and the slash test stops at whole components:
    // "/m/a" covers "/m/a/x.mp3" but not "/m/ab/x.mp3". A directory ending in a slash, such as
    // "/", already ends at a boundary.
    return path.size() > directory.size() && path.starts_with(directory) &&
           (directory.ends_with('/') || path[directory.size()] == '/');
  });
}

}  // namespace

// With stored ids 1, 2, 3 and collected 2, 4, a full run over all folders ends with 2, 4 and
// counts one added and two removed. The same run stopped early ends with 2, 4, 1, 3, one added and
// none removed.
MergedIndex merge_scanned_tracks(std::vector<TrackRow> collected,
                                 const std::vector<TrackRow>& stored,
                                 const std::optional<std::string>& source_filter, bool stopped,
                                 const std::vector<std::string>& unreadable) {
  MergedIndex merged;
  const StoredById stored_ids = stored_by_id(stored);
  // Must come before the counting below, which reads the states taken over from the stored rows.
  // The flags cover the collected rows only; rows appended later have no entry.
  merged.changed = merge_fields(collected, stored_ids);
  merged.tracks = std::move(collected);
  std::vector<TrackRow>& tracks = merged.tracks;
  MusicScanResult& result = merged.result;
  result.cancelled = stopped;

  // Views of the collected fileIds: valid until the stored tracks that
  // stay are appended below.
  std::unordered_set<std::string_view> collected_ids;
  collected_ids.reserve(tracks.size());
  for (const TrackRow& track : tracks) collected_ids.insert(track.file_id);

  std::vector<const TrackRow*> kept;
  if (stopped) {
    // Nothing goes: every stored track not collected, once per fileId.
    std::unordered_set<std::string_view> appended;
    for (const TrackRow& track : stored) {
      if (collected_ids.contains(track.file_id)) continue;
      if (appended.insert(track.file_id).second) kept.push_back(&track);
    }
  } else {
    for (const TrackRow& track : stored) {
      if (collected_ids.contains(track.file_id)) continue;
      // Tested before the scope, since otherwise these tracks would be counted as removed merely
      // because their directory could not be opened this time.
      if (below_any(track, unreadable)) {
        // Pointers into `stored`; the rows are copied when the list is completed at the end.
        kept.push_back(&track);  // in a directory that could not be read
      } else if (!source_filter || track.source_id == source_filter) {
        ++result.removed;
      } else {
        kept.push_back(&track);  // another folder's track
      }
    }
  }

  // Counts over the final list, kept rows included; a state other than these two enters neither
  // count.
  auto count = [&result](const TrackRow& track) {
    if (track.state == "tagged") ++result.tagged;
    if (track.state == "unmatched") ++result.unmatched;
  };
  for (const TrackRow& track : tracks) {
    if (!stored_ids.contains(track.file_id)) ++result.added;
    count(track);
  }
  // From here on `collected_ids` must not be used: growing the vector can move the strings it
  // views. `stored_ids` views `stored` and is not affected.
  tracks.reserve(tracks.size() + kept.size());
  for (const TrackRow* track : kept) {
    tracks.push_back(*track);
    count(*track);  // a stored track: never added
  }
  return merged;
}

}  // namespace zoz::music
