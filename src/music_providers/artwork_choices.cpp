/*
 * Finds addresses of covers and artist pictures and, in the automatic choices and the batch,
 * writes them to the music library. The list functions turn an id or a name into a search and
 * return ranked candidates without storing anything. The single-item choices use an address the
 * library already holds, unless forced, and otherwise search and store their pick through the
 * music setters. The batch gathers its picks in two maps while no lock is held, then applies them
 * to a freshly loaded index under the track store's lock.
 */
#include "music_providers/artwork_choices.h"

#include <map>
#include <set>

#include "music/albums_artists.h"
#include "music/music_stores.h"
#include "music/music_views.h"
#include "music/track_edits.h"
#include "music_providers/cover_services.h"
#include "music_providers/reply_readers.h"
#include "support/text.h"

namespace zoz::music_providers {
namespace {

using music::new_music_error;
using music::TrackRow;

bool non_blank(const std::optional<std::string>& text) {
  return text && !support::trim(*text).empty();
}

// The list arrives ranked, so the first hit is also the best: a matched candidate comes before one
// with consensus alone. Returns none when no entry has either flag set.
std::optional<std::string> first_trustworthy(const std::vector<MusicCoverCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    if (candidate.matched || candidate.consensus) return candidate.url;
  }
  return std::nullopt;
}

// The first candidate the cover setters would accept.
std::optional<std::string> first_usable(const std::vector<MusicCoverCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    if (auto url = music::check_music_cover_url(candidate.url)) return *url;
  }
  return std::nullopt;
}

// There are two layers of failure: an error when the list can't be loaded, and a success holding
// none when no artist has the id. Callers therefore test `!artist` before `!*artist`.
music::CommandResult<std::optional<music::MusicArtist>> find_artist(std::int64_t artist_id) {
  auto artists = music::load_music_artists();
  if (!artists) return artists.error();
  for (auto& artist : *artists) {
    if (artist.id == artist_id) return std::optional<music::MusicArtist>(std::move(artist));
  }
  return std::optional<music::MusicArtist>();
}

}  // namespace

Candidates music_artist_image_candidates(const MusicServices& services, std::int64_t artist_id) {
  auto artist = find_artist(artist_id);
  if (!artist) return artist.error();
  if (!*artist) return new_music_error("music_artist_missing", "找不到需要查找图片的艺人");
  return search_artist_image_candidates(services, (*artist)->name);
}

Candidates music_artist_image_candidates_by_name(const MusicServices& services,
                                                 std::string_view name) {
  return search_artist_image_candidates(services, support::trim(name));
}

// Song mode (`false`) makes the two searches title their results by song rather than by album, so
// the ranking compares like with like. A service that fails adds an empty list, and no error
// reaches the caller from here.
Candidates music_track_cover_candidates_by_name(const MusicServices& services,
                                                std::string_view name, std::string_view artist) {
  std::string_view title = support::trim(name);
  std::string_view by = support::trim(artist);
  std::string query = search_text(title, by);
  auto pool = qqmusic_cover_search(services, query, title, by, false);
  for (auto& found : netease_cover_search(services, query, title, by, false)) {
    pool.push_back(std::move(found));
  }
  return rank_cover_candidates(std::move(pool), title, by);
}

Candidates music_cover_candidates_by_name(const MusicServices& services, std::string_view name,
                                          std::string_view artist) {
  return search_cover_candidates(services, support::trim(name), support::trim(artist));
}

Candidates music_cover_candidates(const MusicServices& services, std::int64_t album_id) {
  auto tracks = music::load_music_tracks();
  if (!tracks) return tracks.error();
  auto album = music::find_music_album(*tracks, album_id);
  if (!album) return new_music_error("music_album_missing", "找不到需要查找封面的专辑");
  return search_cover_candidates(services, album->title, album->artist);
}

ChosenAddress music_auto_album_cover(const MusicServices& services, std::int64_t album_id) {
  auto tracks = music::load_music_tracks();
  if (!tracks) return tracks.error();
  auto album = music::find_music_album(*tracks, album_id);
  if (!album) return new_music_error("music_album_missing", "找不到需要补全封面的专辑");
  std::optional<std::string> address;
  // First pass: an album cover on any track of the album wins over a track's own cover, even one
  // on an earlier track. With track 1 holding only cover A and track 2 holding album cover B, B is
  // used.
  for (const auto& track : *tracks) {
    if (music::id_matches_key(album_id, music::music_album_key(track)) &&
        non_blank(track.album_cover)) {
      address = track.album_cover;
      break;
    }
  }
  for (const auto& track : *tracks) {
    // Checked at the top, this skips the whole pass when the first one found an address and ends
    // it right after a hit.
    if (address) break;
    if (music::id_matches_key(album_id, music::music_album_key(track)) && non_blank(track.cover)) {
      address = track.cover;
    }
  }
  if (!address) {
    auto candidates = search_cover_candidates(services, album->title, album->artist);
    if (!candidates) return candidates.error();
    address = first_trustworthy(*candidates);
    if (!address) return std::optional<std::string>();
  }
  auto stored = music::set_music_album_cover(album_id, *address);
  if (!stored) return stored.error();
  return std::optional<std::string>(std::string(support::trim(*address)));
}

ChosenAddress music_auto_track_cover(const MusicServices& services, std::string_view file_id,
                                     bool force) {
  auto tracks = music::load_music_tracks();
  if (!tracks) return tracks.error();
  const TrackRow* track = nullptr;
  for (const auto& row : *tracks) {
    if (row.file_id == file_id) {
      track = &row;
      break;
    }
  }
  if (track == nullptr) return new_music_error("music_track_missing", "找不到需要补全封面的歌曲");
  // Without `force` an existing cover is the answer and nothing is searched or saved; with it the
  // search runs and a trustworthy find replaces the cover.
  if (!force && non_blank(track->cover)) {
    return std::optional<std::string>(std::string(support::trim(*track->cover)));
  }
  std::string title = non_blank(track->title) ? std::string(support::trim(*track->title))
                                              : track->name;
  // A track without an artist searches with an empty one. The ranking then sets no `matched` flag,
  // so only an address offered more than once can be chosen.
  std::string artist(track->artist ? support::trim(*track->artist) : std::string_view());
  std::string query = search_text(title, artist);
  auto pool = qqmusic_cover_search(services, query, title, artist, false);
  for (auto& found : netease_cover_search(services, query, title, artist, false)) {
    pool.push_back(std::move(found));
  }
  auto address = first_trustworthy(rank_cover_candidates(std::move(pool), title, artist));
  if (!address) return std::optional<std::string>();
  auto stored = music::set_music_track_cover(file_id, *address);
  if (!stored) return stored.error();
  return address;
}

ChosenAddress music_auto_artist_image(const MusicServices& services, std::int64_t artist_id) {
  auto artist = find_artist(artist_id);
  if (!artist) return artist.error();
  if (!*artist) return new_music_error("music_artist_missing", "找不到需要补全图片的艺人");
  if (non_blank((*artist)->image)) {
    return std::optional<std::string>(std::string(support::trim(*(*artist)->image)));
  }
  auto candidates = search_artist_image_candidates(services, (*artist)->name);
  if (!candidates) return candidates.error();
  auto address = first_trustworthy(*candidates);
  if (!address) return std::optional<std::string>();
  auto stored = music::set_music_artist_image(artist_id, *address);
  if (!stored) return stored.error();
  return address;
}

const support::RecordTable<MusicEnrichResult>& record_table(support::RecordTag<MusicEnrichResult>) {
  using support::field;
  using E = MusicEnrichResult;
  static const support::RecordTable<E> table(
      "MusicEnrichResult",
      {field<&E::albums_total>("albumsTotal"), field<&E::albums_covered>("albumsCovered"),
       field<&E::artists_total>("artistsTotal"), field<&E::artists_covered>("artistsCovered"),
       field<&E::cancelled>("cancelled")});
  return table;
}

music::CommandResult<MusicEnrichResult> music_enrich_covers(const MusicServices& services,
                                                            std::atomic<bool>& cancel) {
  // Drops a request left over from before this run, for instance one raised after an earlier batch
  // had ended.
  cancel.store(false);
  auto tracks = music::load_music_tracks();
  if (!tracks) return tracks.error();
  MusicEnrichResult result;

  // The choices, by album key and by artist, applied at the end.
  std::map<std::string, std::string> album_covers;
  std::map<std::string, std::string> artist_images;

  auto albums = music::group_music_albums(*tracks);
  result.albums_total = albums.size();
  for (const auto& album : albums) {
    if (cancel.load()) break;
    bool covered = false;
    for (std::size_t position : album.positions) {
      const TrackRow& track = (*tracks)[position];
      // One track with either kind of cover is enough to count the whole album as covered, and it
      // is then left out of `albums_covered`: of 10 albums, 7 with covers and 2 found gives a
      // total of 10 and 2 covered.
      covered = covered || track.album_cover.has_value() || track.cover.has_value();
    }
    if (covered) continue;
    const TrackRow& first = (*tracks)[album.positions.front()];
    auto candidates = search_cover_candidates(services, first.album.value_or(music::kUnknownAlbum),
                                              first.artist.value_or(music::kUnknownArtist));
    if (!candidates) continue;
    auto url = first_usable(*candidates);
    if (!url) continue;
    album_covers[album.key] = std::move(*url);
    ++result.albums_covered;
  }

  std::vector<std::string> artists;
  std::set<std::string> seen;
  for (const auto& track : *tracks) {
    // `insert` reports true only at the first sight of a name, so the list has no duplicates and
    // keeps track order. Names are compared exactly, so two spellings that differ in case are two
    // artists.
    if (track.artist && seen.insert(*track.artist).second) artists.push_back(*track.artist);
  }
  result.artists_total = artists.size();
  for (const auto& name : artists) {
    // The flag isn't cleared between the loops, so a cancel during the albums also stops this one
    // at its first check.
    if (cancel.load()) break;
    bool pictured = false;
    for (const auto& track : *tracks) {
      pictured = pictured || (track.artist == name && track.artist_image.has_value());
    }
    if (pictured) continue;
    auto candidates = search_artist_image_candidates(services, name);
    if (!candidates) continue;
    auto url = first_usable(*candidates);
    if (!url) continue;
    artist_images[name] = std::move(*url);
    ++result.artists_covered;
  }

  {
    // Load, change and save share one lock so that no other holder can write in between and have
    // its edit overwritten. This also runs after a cancel, which keeps the choices made until
    // then.
    auto lock = music::lock_music_store(music::MusicStore::tracks);
    auto current = music::load_music_tracks();
    if (!current) return current.error();
    for (auto& track : *current) {
      if (auto cover = album_covers.find(music::music_album_key(track)); cover != album_covers.end()) {
        track.album_cover = cover->second;
      }
      if (track.artist) {
        if (auto image = artist_images.find(*track.artist); image != artist_images.end()) {
          track.artist_image = image->second;
        }
      }
    }
    auto saved = music::save_music_tracks(*current);
    if (!saved) return saved.error();
  }
  // Reads and clears in one step, so a request can't slip in between the two and be lost unseen.
  result.cancelled = cancel.exchange(false);
  return result;
}

}  // namespace zoz::music_providers
