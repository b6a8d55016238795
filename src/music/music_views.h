// Every read of the track index the music pages make: pages of tracks with
// a text search, the count, the ordered album and artist lists, unmatched
// tracks, the tracks and albums of one album or artist, tracks by file id,
// the featured view and the snapshot of all of it. Each reads the stores
// anew and writes nothing; none raises an error of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::music {

inline constexpr std::uint64_t kDefaultTrackPage = 100;
inline constexpr std::uint64_t kMaxTrackPage = 50000;
inline constexpr const char* kUnmatchedReason = "文件名未解析出艺人和曲名";

// The whole index at once: {library, tracks (in track order), albums,
// artists, featured}.
struct MusicSnapshot {
  MusicLibraryState library;
  std::vector<TrackRow> tracks;
  std::vector<MusicAlbum> albums;
  std::vector<MusicArtist> artists;
  MusicFeatured featured;
};
const support::RecordTable<MusicSnapshot>& record_table(support::RecordTag<MusicSnapshot>);

// The snapshot's compact JSON text, as its command answers it.
struct MusicJsonText {
  std::string text;
};

std::vector<MusicAlbum> build_music_album_list(const std::vector<TrackRow>& tracks,
                                               const std::vector<std::int64_t>& order);
std::vector<MusicArtist> build_music_artist_list(const std::vector<TrackRow>& tracks,
                                                 const std::vector<std::int64_t>& order);
MusicFeatured build_music_featured_view(const std::vector<TrackRow>& tracks,
                                        const std::vector<MusicAlbum>& albums,
                                        const FeaturedState& featured);

CommandResult<std::vector<MusicAlbum>> load_music_albums();
CommandResult<std::vector<MusicArtist>> load_music_artists();
CommandResult<MusicFeatured> load_music_featured_view();

// Tracks in track order, filtered by the lower-cased trimmed search in
// name, title, artist or album; limit 100 by default, clamped to 1..50000.
CommandResult<std::vector<TrackRow>> music_list_tracks(std::optional<std::uint64_t> limit,
                                                       std::optional<std::uint64_t> offset,
                                                       const std::optional<std::string>& search);
CommandResult<std::uint64_t> music_count_tracks();
CommandResult<std::vector<MusicUnmatchedTrack>> music_list_unmatched();
CommandResult<std::vector<TrackRow>> music_album_tracks(std::int64_t album_id);
CommandResult<std::vector<TrackRow>> music_artist_tracks(std::int64_t artist_id);
CommandResult<std::vector<MusicAlbum>> music_artist_albums(std::int64_t artist_id);
// Every track whose fileId is one of the ids (exactly), in index order.
CommandResult<std::vector<TrackRow>> music_tracks_by_ids(const std::vector<std::string>& ids);
CommandResult<MusicSnapshot> music_snapshot();
// The same written out.
CommandResult<MusicJsonText> music_get_snapshot();

}  // namespace zoz::music
