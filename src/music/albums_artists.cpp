/*
 * Groups tracks into albums and artists by text keys, derives numeric ids from those keys, and
 * answers which folders an album uses and whether other tracks share them. An id is a hash of its
 * key, so it cannot be turned back into a name: lookups compute the ids of the keys at hand and
 * compare. Groups refer to tracks by position in the track list, so they hold only as long as that
 * list keeps its order.
 */
#include "music/albums_artists.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "support/hash.h"

namespace zoz::music {
namespace fs = std::filesystem;

// Clearing the top bit keeps the id from being negative once it is signed.
std::int64_t music_stable_id(std::string_view text) {
  return static_cast<std::int64_t>(support::text_hash(text) & ~(std::uint64_t{1} << 63));
}

std::int64_t music_short_id(std::string_view text) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(music_stable_id(text)) & kId52Mask);
}

// Accepts the full id as well as the one masked with `kId52Mask`, so callers may hold either form.
bool id_matches_key(std::int64_t id, std::string_view key) {
  const std::int64_t full = music_stable_id(key);
  return id == full || id == static_cast<std::int64_t>(static_cast<std::uint64_t>(full) & kId52Mask);
}

std::string music_album_key(const TrackRow& track) {
  std::string key = track.album ? *track.album : kUnknownAlbum;
  // The separator keeps different pairs apart: without it, album "AB" by "C" and album "A" by "BC"
  // would share a key.
  key.push_back('\x1F');
  key += track.artist ? *track.artist : kUnknownArtist;
  return key;
}

// The view points into the track when it has an artist, so it must not outlive that track.
std::string_view music_artist_key(const TrackRow& track) {
  return track.artist ? std::string_view(*track.artist) : std::string_view(kUnknownArtist);
}

std::vector<AlbumGroup> group_music_albums(const std::vector<TrackRow>& tracks) {
  std::vector<AlbumGroup> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::string key = music_album_key(tracks[i]);
    // The map stores a copy of the key and the place the group will have in `groups`, which is why
    // the key can still be moved into a new group below.
    auto [slot, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.push_back({std::move(key), {}});
    groups[slot->second].positions.push_back(i);
  }
  // Sorting makes the places stored in `index` stale, so it has to wait until every track is
  // assigned. Positions within a group stay ascending.
  std::sort(groups.begin(), groups.end(),
            [](const AlbumGroup& a, const AlbumGroup& b) { return a.key < b.key; });
  return groups;
}

// Should two keys match the id, the one first in key order wins. The names come from the group's
// first track.
std::optional<AlbumIdentity> find_music_album(const std::vector<TrackRow>& tracks,
                                              std::int64_t album_id) {
  for (const AlbumGroup& group : group_music_albums(tracks)) {
    if (group.positions.empty() || !id_matches_key(album_id, group.key)) continue;
    const TrackRow& first = tracks[group.positions.front()];
    return AlbumIdentity{first.album ? *first.album : kUnknownAlbum,
                         first.artist ? *first.artist : kUnknownArtist};
  }
  return std::nullopt;
}

// Answers the first match at or after `start`, so a caller can go on from one past the last
// result; a start beyond the end finds nothing.
std::optional<std::size_t> find_album_track_position(const std::vector<TrackRow>& tracks,
                                                     std::int64_t album_id, std::size_t start) {
  for (std::size_t i = start; i < tracks.size(); ++i) {
    if (id_matches_key(album_id, music_album_key(tracks[i]))) return i;
  }
  return std::nullopt;
}

MusicArtist music_artist_from_group(std::string_view artist_key,
                                    const std::vector<const TrackRow*>& tracks) {
  MusicArtist artist;
  artist.name = std::string(artist_key);
  artist.id = music_short_id(artist_key);
  std::unordered_set<std::string> albums;
  for (const TrackRow* track : tracks) {
    // Image and fallback cover each come from the first track that has one, so the order of
    // `tracks` decides which are shown.
    if (!artist.image && track->artist_image) artist.image = track->artist_image;
    if (!artist.fallback_cover && track->cover) artist.fallback_cover = track->cover;
    // Albums are told apart by album and artist together, and the set counts each pair once.
    albums.insert(music_album_key(*track));
  }
  artist.track_count = tracks.size();
  artist.album_count = albums.size();
  return artist;
}

// Answers albums in the order of the requested ids. An id that no album carries is tried as a full
// id against the groups and translated to its short form; ids that lead nowhere are dropped.
std::vector<MusicAlbum> select_albums_by_ids(const std::vector<std::int64_t>& ids,
                                             const std::vector<MusicAlbum>& albums,
                                             const std::vector<AlbumGroup>& groups) {
  std::vector<MusicAlbum> out;
  std::unordered_set<std::int64_t> taken;
  for (std::int64_t id : ids) {
    std::optional<std::int64_t> candidate;
    if (std::any_of(albums.begin(), albums.end(), [&](const MusicAlbum& a) { return a.id == id; })) {
      candidate = id;
    } else {
      for (const AlbumGroup& group : groups) {
        if (music_stable_id(group.key) == id) {
          candidate = music_short_id(group.key);
          break;
        }
      }
    }
    if (!candidate) continue;
    auto album = std::find_if(albums.begin(), albums.end(),
                              [&](const MusicAlbum& a) { return a.id == *candidate; });
    // The check uses the translated id, so asking for one album by both its full and its short id
    // yields it once.
    if (album == albums.end() || !taken.insert(*candidate).second) continue;
    out.push_back(*album);
  }
  return out;
}

namespace {
// -1, 0, 1: absent before present, texts by bytes.
int compare_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  const int c = a->compare(*b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
}  // namespace

// Sorts by artist, album, track number and name, each deciding only when those before it are
// equal.
bool music_track_order(const TrackRow& a, const TrackRow& b) {
  if (int c = compare_optional(a.artist, b.artist)) return c < 0;
  if (int c = compare_optional(a.album, b.album)) return c < 0;
  if (a.track_no != b.track_no) {
    // A track without a number comes before the numbered ones of its album.
    if (!a.track_no || !b.track_no) return !a.track_no;
    return *a.track_no < *b.track_no;
  }
  return a.name < b.name;
}

// "/m/a.flac" gives "/m", and a bare "a.flac" gives an empty text.
std::string path_directory(std::string_view path) {
  return fs::path(path).parent_path().string();
}

namespace {

// A path text's components, "/" first for an absolute one.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> parts;
  const bool absolute = !text.empty() && text.front() == '/';
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t next = text.find('/', pos);
    if (next == std::string_view::npos) next = text.size();
    if (next > pos) parts.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  if (absolute) parts.insert(parts.begin(), "/");
  return parts;
}

}  // namespace

// Compares text only: doubled or trailing slashes make no difference, but "..", "." and links are
// not resolved.
bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

// Comparing whole components keeps "/music/ab" out of "/music/a", which a plain prefix test would
// let in. A folder lies within itself, and an empty `folder` contains every path.
bool path_within(std::string_view path, std::string_view folder) {
  const std::vector<std::string_view> inner = path_components(path);
  const std::vector<std::string_view> outer = path_components(folder);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

namespace {
bool holds(const std::vector<std::size_t>& positions, std::size_t i) {
  return std::find(positions.begin(), positions.end(), i) != positions.end();
}
}  // namespace

// Each position must be a valid index into `tracks`. Tracks without a path add nothing, and tracks
// in the same folder add it once.
std::set<std::string> album_local_folders(const std::vector<TrackRow>& tracks,
                                          const std::vector<std::size_t>& positions) {
  std::set<std::string> folders;
  for (std::size_t i : positions) {
    if (tracks[i].path) folders.insert(path_directory(*tracks[i].path));
  }
  return folders;
}

std::set<std::string> album_cloud_folders(const std::vector<TrackRow>& tracks,
                                          const std::vector<std::size_t>& positions) {
  std::set<std::string> folders;
  for (std::size_t i : positions) {
    if (tracks[i].parent_id) folders.insert(*tracks[i].parent_id);
  }
  return folders;
}

// `positions` are the album's own tracks and are left out; the answer is whether some other local
// track lies in or below `directory`.
bool local_folder_has_other_tracks(const std::vector<TrackRow>& tracks, std::string_view directory,
                                   const std::vector<std::size_t>& positions) {
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackRow& t = tracks[i];
    if (holds(positions, i) || t.source_type != kLocalSourceType || !t.path) continue;
    // Anywhere below: a folder renamed takes its sub-folders along.
    if (path_within(path_directory(*t.path), directory)) return true;
  }
  return false;
}

bool cloud_folder_has_other_tracks(const std::vector<TrackRow>& tracks, std::string_view parent_id,
                                   const std::vector<std::size_t>& positions) {
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackRow& t = tracks[i];
    if (holds(positions, i) || t.source_type != kCloudSourceType || !t.parent_id) continue;
    // Only the direct parent is compared, so tracks in sub-folders do not count here, unlike in
    // the local check.
    if (*t.parent_id == parent_id) return true;
  }
  return false;
}

}  // namespace zoz::music
