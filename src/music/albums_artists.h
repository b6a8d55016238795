// Albums and artists, derived from the track index every time they are
// asked for: their stable ids, the album key, the grouping of tracks into
// albums, the look-ups from an id back to an album, the artist record, the
// selection of albums by ids, the order of every track list, and the folder
// questions of the album rename. All are pure functions of their input.
//
// Ids: `music_stable_id` is SipHash-1-3 (zero key) of the text's bytes and
// one byte 0xFF, with bit 63 cleared: the 63-bit form. Its low 52 bits are
// the 52-bit form, which a page's number holds exactly; the lists show that
// form. An id matches a key when it equals either form of the key's id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "music/music_records.h"

namespace zoz::music {

inline constexpr const char* kUnknownAlbum = "未分类";
inline constexpr const char* kUnknownArtist = "未知艺人";
inline constexpr std::uint64_t kId52Mask = (std::uint64_t{1} << 52) - 1;

std::int64_t music_stable_id(std::string_view text);
// The 52-bit form of the text's stable id.
std::int64_t music_short_id(std::string_view text);
// Whether `id` is either form of the key's stable id.
bool id_matches_key(std::int64_t id, std::string_view key);

// album (or "未分类"), U+001F, artist (or "未知艺人"); a present empty text
// stays empty.
std::string music_album_key(const TrackRow& track);
// artist, or "未知艺人".
std::string_view music_artist_key(const TrackRow& track);

struct AlbumGroup {
  std::string key;
  std::vector<std::size_t> positions;  // the tracks' positions, in index order
};

// One group per album key, sorted by the bytes of the key.
std::vector<AlbumGroup> group_music_albums(const std::vector<TrackRow>& tracks);

struct AlbumIdentity {
  std::string title;   // the first track's album, or "未分类"
  std::string artist;  // the first track's artist, or "未知艺人"
};
std::optional<AlbumIdentity> find_music_album(const std::vector<TrackRow>& tracks,
                                              std::int64_t album_id);

// The next position, at or after `start`, of a track of the album.
std::optional<std::size_t> find_album_track_position(const std::vector<TrackRow>& tracks,
                                                     std::int64_t album_id, std::size_t start);

// An artist from its key and its tracks (index order).
MusicArtist music_artist_from_group(std::string_view artist_key,
                                    const std::vector<const TrackRow*>& tracks);

// The albums named by the ids, in id order, each at most once; an id may be
// the 63-bit form of a current album key.
std::vector<MusicAlbum> select_albums_by_ids(const std::vector<std::int64_t>& ids,
                                             const std::vector<MusicAlbum>& albums,
                                             const std::vector<AlbumGroup>& groups);

// artist, album, track number (absent first), then file name, by bytes.
bool music_track_order(const TrackRow& a, const TrackRow& b);

// The folder questions of the album rename, over the tracks at `positions`.
std::set<std::string> album_local_folders(const std::vector<TrackRow>& tracks,
                                          const std::vector<std::size_t>& positions);
std::set<std::string> album_cloud_folders(const std::vector<TrackRow>& tracks,
                                          const std::vector<std::size_t>& positions);
// Whether a local track not at `positions` lies in the folder or anywhere
// below it.
bool local_folder_has_other_tracks(const std::vector<TrackRow>& tracks, std::string_view directory,
                                   const std::vector<std::size_t>& positions);
bool cloud_folder_has_other_tracks(const std::vector<TrackRow>& tracks, std::string_view parent_id,
                                   const std::vector<std::size_t>& positions);

// The directory of a path text (the path without its last component).
std::string path_directory(std::string_view path);
// Whether two directory texts name the same path component by component.
bool same_path(std::string_view a, std::string_view b);
// Whether a path text is the folder's or lies below it, component by
// component.
bool path_within(std::string_view path, std::string_view folder);

}  // namespace zoz::music
