/*
 * Answers the music pages from store files read anew on each request, with no cache between calls.
 * The load functions fetch the records and pass store errors on unchanged; the build functions
 * work on records already in memory, so the snapshot can use them on a single read. Albums and
 * artists are not stored: they are grouped from the tracks, get ids derived from their keys, and
 * are then arranged by the explicit orders of the featured store. Album groups refer to tracks by
 * position, so a track list must not be reordered while its groups are in use.
 */
#include "music/music_views.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "music/albums_artists.h"
#include "music/library_state.h"
#include "music/music_stores.h"
#include "support/text.h"

namespace zoz::music {
namespace {

// Full Unicode lower-casing of a whole text.
std::string unicode_lowercase(std::string_view text) {
  // Pure ASCII text skips the trip through UTF-16, which matters because a search lower-cases up
  // to four fields of each track. The cast is needed where char is signed: bytes from 0x80 up
  // would be negative there and pass as ASCII.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return support::ascii_lowercase(text);
  const std::string valid = support::to_valid_utf8(text);
  // UTF-8 never needs more UTF-16 units than it has bytes (one byte gives one unit, four bytes
  // give two), so this size plus the terminator is enough.
  std::u16string wide(valid.size() + 1, u'\0');
  int32_t wide_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                &wide_length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  // When a conversion fails, the search still works with only the ASCII letters folded, rather
  // than failing as a whole.
  if (U_FAILURE(status)) return support::ascii_lowercase(text);
  // Lower-casing can lengthen a text: U+0130, one unit, becomes an i and a combining dot, two
  // units. Hence the spare room.
  std::u16string lowered(static_cast<std::size_t>(wide_length) * 3 + 4, u'\0');
  // ICU functions return at once when the status passed in already holds a failure, so each call
  // starts from a fresh one.
  status = U_ZERO_ERROR;
  const int32_t lowered_length =
      u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                   reinterpret_cast<const UChar*>(wide.data()), wide_length, "", &status);
  if (U_FAILURE(status)) return support::ascii_lowercase(text);
  // One UTF-16 unit becomes at most three UTF-8 bytes: three Chinese characters need 9 bytes and
  // get 13.
  std::string out(static_cast<std::size_t>(lowered_length) * 3 + 4, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length,
              reinterpret_cast<const UChar*>(lowered.data()), lowered_length, &status);
  if (U_FAILURE(status)) return support::ascii_lowercase(text);
  // Cuts off the unused zero bytes. Left on a needle, they would become part of the searched text
  // and it would no longer match.
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

// Positions of the ids in an order list (the first occurrence).
std::unordered_map<std::int64_t, std::size_t> order_positions(
    const std::vector<std::int64_t>& order) {
  std::unordered_map<std::int64_t, std::size_t> positions;
  for (std::size_t i = 0; i < order.size(); ++i) positions.try_emplace(order[i], i);
  return positions;
}

// Listed records come first, in the order of the list. The others all get the rank `order.size()`
// and keep their previous order behind them, because the sort is stable. Example: records 4, 7, 9
// with the order [9, 4] get the ranks 1, 2, 0 and end as 9, 4, 7. Callers therefore apply their
// default sorting before this one.
template <class Record>
void sort_by_order(std::vector<Record>& records, const std::vector<std::int64_t>& order) {
  if (order.empty()) return;
  const auto positions = order_positions(order);
  auto rank = [&](const Record& r) {
    auto found = positions.find(r.id);
    return found == positions.end() ? order.size() : found->second;
  };
  std::stable_sort(records.begin(), records.end(),
                   [&](const Record& a, const Record& b) { return rank(a) < rank(b); });
}

// The group must hold at least one position, since title, artist and id of the artist come from
// its first track. Without an artist on that track the album has none, even if later tracks name
// one.
MusicAlbum album_from_group(const std::vector<TrackRow>& tracks, const AlbumGroup& group) {
  const TrackRow& first = tracks[group.positions.front()];
  MusicAlbum album;
  album.id = music_short_id(group.key);
  album.title = first.album ? *first.album : kUnknownAlbum;
  album.artist = first.artist;
  if (first.artist) album.artist_id = music_short_id(*first.artist);
  for (std::size_t i : group.positions) {
    if (tracks[i].album_cover) {
      album.cover = tracks[i].album_cover;
      break;
    }
  }
  // A separate second pass, so that an album cover on the last track still wins over a plain track
  // cover on the first.
  if (!album.cover) {
    for (std::size_t i : group.positions) {
      if (tracks[i].cover) {
        album.cover = tracks[i].cover;
        break;
      }
    }
  }
  album.fallback_cover = album.cover;
  album.track_count = group.positions.size();
  return album;
}

// Takes the groups ready-made, so that the snapshot groups the tracks once and uses the result for
// both the album list and the featured view.
std::vector<MusicAlbum> albums_of_groups(const std::vector<TrackRow>& tracks,
                                         const std::vector<AlbumGroup>& groups,
                                         const std::vector<std::int64_t>& order) {
  std::vector<MusicAlbum> albums;
  albums.reserve(groups.size());
  for (const AlbumGroup& group : groups) albums.push_back(album_from_group(tracks, group));
  sort_by_order(albums, order);
  return albums;
}

struct Stores {
  std::vector<TrackRow> tracks;
  FeaturedState featured;
};

CommandResult<Stores> load_tracks_and_featured() {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  auto featured = load_music_featured();
  if (!featured) return featured.error();
  return Stores{std::move(*tracks), std::move(*featured)};
}

bool artist_matches(const TrackRow& track, std::int64_t artist_id) {
  return id_matches_key(artist_id, music_artist_key(track));
}

// The featured albums (each at most once) and tracks (the first track of
// each listed id, repeats kept).
MusicFeatured featured_view(const std::vector<TrackRow>& tracks,
                            const std::vector<MusicAlbum>& albums,
                            const std::vector<AlbumGroup>& groups, const FeaturedState& featured) {
  MusicFeatured view;
  view.albums = select_albums_by_ids(featured.album_ids, albums, groups);
  // The keys are views into the tracks' file ids and the values point at the tracks, so nothing is
  // copied until a track is chosen. Of several tracks with the same id, `try_emplace` keeps the
  // first.
  std::unordered_map<std::string_view, const TrackRow*> first;
  for (const TrackRow& track : tracks) first.try_emplace(track.file_id, &track);
  for (const std::string& id : featured.track_ids) {
    // A featured id whose track is no longer in the index is left out of the view without an
    // error; its entry in the store stays.
    if (auto found = first.find(id); found != first.end()) view.tracks.push_back(*found->second);
  }
  return view;
}

}  // namespace

std::vector<MusicAlbum> build_music_album_list(const std::vector<TrackRow>& tracks,
                                               const std::vector<std::int64_t>& order) {
  return albums_of_groups(tracks, group_music_albums(tracks), order);
}

std::vector<MusicArtist> build_music_artist_list(const std::vector<TrackRow>& tracks,
                                                 const std::vector<std::int64_t>& order) {
  // The map has no order of its own, so `keys` remembers in which order the artists first appear.
  // Both hold views, which must stay valid until the artists are built.
  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, std::vector<const TrackRow*>> groups;
  for (const TrackRow& track : tracks) {
    const std::string_view key = music_artist_key(track);
    auto [slot, fresh] = groups.try_emplace(key);
    if (fresh) keys.push_back(key);
    slot->second.push_back(&track);
  }
  std::vector<MusicArtist> artists;
  artists.reserve(keys.size());
  for (std::string_view key : keys) artists.push_back(music_artist_from_group(key, groups[key]));
  // Sorted by name first and by the explicit order second. The other way round, the name sort
  // would undo the explicit order; this way artists outside it stay in name order. Names are
  // compared as they are, without case folding.
  std::stable_sort(artists.begin(), artists.end(),
                   [](const MusicArtist& a, const MusicArtist& b) { return a.name < b.name; });
  sort_by_order(artists, order);
  return artists;
}

// The albums must have been built from these same tracks, because the groups made here are matched
// with them.
MusicFeatured build_music_featured_view(const std::vector<TrackRow>& tracks,
                                        const std::vector<MusicAlbum>& albums,
                                        const FeaturedState& featured) {
  return featured_view(tracks, albums, group_music_albums(tracks), featured);
}

CommandResult<std::vector<MusicAlbum>> load_music_albums() {
  auto stores = load_tracks_and_featured();
  if (!stores) return stores.error();
  return build_music_album_list(stores->tracks, stores->featured.album_order_ids);
}

CommandResult<std::vector<MusicArtist>> load_music_artists() {
  auto stores = load_tracks_and_featured();
  if (!stores) return stores.error();
  return build_music_artist_list(stores->tracks, stores->featured.artist_order_ids);
}

CommandResult<MusicFeatured> load_music_featured_view() {
  // Read before the tracks, unlike in `load_tracks_and_featured`: when both files are unreadable,
  // the error answered is that of the featured store.
  auto featured = load_music_featured();
  if (!featured) return featured.error();
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  return build_music_featured_view(
      *tracks, build_music_album_list(*tracks, featured->album_order_ids), *featured);
}

CommandResult<std::vector<TrackRow>> music_list_tracks(std::optional<std::uint64_t> limit,
                                                       std::optional<std::uint64_t> offset,
                                                       const std::optional<std::string>& search) {
  // A limit of 0 becomes 1 and one of 60,000 becomes 50,000, so a request outside the range is
  // served and not refused.
  const std::uint64_t page =
      std::clamp<std::uint64_t>(limit.value_or(kDefaultTrackPage), 1, kMaxTrackPage);
  const std::uint64_t skip = offset.value_or(0);
  // Lower-cased once, by the same function as the fields, so both sides fold alike. A search of
  // blanks only trims to nothing and filters nothing out.
  const std::string needle = search ? unicode_lowercase(support::trim(*search)) : std::string();
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  // Sorted before filtering and paging, so that the offset counts in the order shown and
  // successive pages join up.
  std::stable_sort(tracks->begin(), tracks->end(), music_track_order);
  std::vector<TrackRow> out;
  std::uint64_t matched = 0;
  for (TrackRow& track : *tracks) {
    if (!needle.empty()) {
      auto has = [&](const std::optional<std::string>& field) {
        return field && unicode_lowercase(*field).find(needle) != std::string::npos;
      };
      if (unicode_lowercase(track.name).find(needle) == std::string::npos && !has(track.title) &&
          !has(track.artist) && !has(track.album)) {
        continue;
      }
    }
    // Counts the matches, not the tracks looked at. With limit 2 and offset 3, matches 0, 1 and 2
    // are skipped, 3 and 4 are returned, and the loop ends without lower-casing the remaining
    // tracks.
    if (matched++ < skip) continue;
    out.push_back(std::move(track));
    if (out.size() >= page) break;
  }
  return out;
}

CommandResult<std::uint64_t> music_count_tracks() {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  return static_cast<std::uint64_t>(tracks->size());
}

CommandResult<std::vector<MusicUnmatchedTrack>> music_list_unmatched() {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  std::vector<MusicUnmatchedTrack> out;
  for (const TrackRow& t : *tracks) {
    if (t.state != "unmatched") continue;
    // The values are given by position, so their order must follow the fields of
    // `MusicUnmatchedTrack`. A track without a parent gets an empty text there.
    out.push_back(
        {t.file_id, t.pick_code, t.name, t.parent_id.value_or(""), kUnmatchedReason, t.size});
  }
  return out;
}

// The tracks come in index order, not in the order of `music_list_tracks`. An id that fits no
// track gives an empty list, not an error.
CommandResult<std::vector<TrackRow>> music_album_tracks(std::int64_t album_id) {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  std::vector<TrackRow> out;
  for (TrackRow& t : *tracks) {
    if (id_matches_key(album_id, music_album_key(t))) out.push_back(std::move(t));
  }
  return out;
}

CommandResult<std::vector<TrackRow>> music_artist_tracks(std::int64_t artist_id) {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  std::vector<TrackRow> out;
  for (TrackRow& t : *tracks) {
    if (artist_matches(t, artist_id)) out.push_back(std::move(t));
  }
  return out;
}

CommandResult<std::vector<MusicAlbum>> music_artist_albums(std::int64_t artist_id) {
  // Only this artist's tracks are grouped, so the count, title and cover of each album come from
  // those tracks, even where the album key also covers tracks by others.
  auto tracks = music_artist_tracks(artist_id);
  if (!tracks) return tracks.error();
  auto featured = load_music_featured();
  if (!featured) return featured.error();
  return build_music_album_list(*tracks, featured->album_order_ids);
}

CommandResult<std::vector<TrackRow>> music_tracks_by_ids(const std::vector<std::string>& ids) {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  // Views into the caller's ids, valid for this call. An id given twice still returns its track
  // once, and unknown ids are ignored.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<TrackRow> out;
  for (TrackRow& t : *tracks) {
    if (wanted.contains(t.file_id)) out.push_back(std::move(t));
  }
  return out;
}

const support::RecordTable<MusicSnapshot>& record_table(support::RecordTag<MusicSnapshot>) {
  using F = MusicSnapshot;
  using support::field;
  // Built on the first call and shared by all later ones. The quoted names are the keys of the
  // JSON text, so renaming one changes what the pages receive.
  static const support::RecordTable<F> table(
      "MusicSnapshot",
      {field<&F::library>("library"), field<&F::tracks>("tracks"), field<&F::albums>("albums"),
       field<&F::artists>("artists"), field<&F::featured>("featured")});
  return table;
}

// The stores are read once for the album, artist, featured and track lists, so these agree with
// each other, which separate calls could not promise if a save came between them.
CommandResult<MusicSnapshot> music_snapshot() {
  auto stores = load_tracks_and_featured();
  if (!stores) return stores.error();
  std::vector<TrackRow>& tracks = stores->tracks;
  auto library = build_music_library_state(tracks);
  if (!library) return library.error();
  const std::vector<AlbumGroup> groups = group_music_albums(tracks);
  std::vector<MusicAlbum> albums =
      albums_of_groups(tracks, groups, stores->featured.album_order_ids);
  std::vector<MusicArtist> artists =
      build_music_artist_list(tracks, stores->featured.artist_order_ids);
  // The view gets its own copies of the tracks, so the sort and the moves below do not disturb it.
  MusicFeatured featured = featured_view(tracks, albums, groups, stores->featured);
  // The groups point into the tracks as the store has them: sorted last.
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const TrackRow& a, const TrackRow& b) { return music_track_order(a, b); });
  return MusicSnapshot{std::move(*library), std::move(tracks), std::move(albums),
                       std::move(artists), std::move(featured)};
}

CommandResult<MusicJsonText> music_get_snapshot() {
  auto snapshot = music_snapshot();
  if (!snapshot) return snapshot.error();
  JsonWriter out;
  // A size estimate to avoid regrowing the buffer: 1,000 tracks, 100 albums and 50 artists reserve
  // 700,000 + 20,000 + 8,000 = 728,000 bytes.
  out.reserve(snapshot->tracks.size() * 700 + snapshot->albums.size() * 200 +
              snapshot->artists.size() * 160);
  support::print_json(out, *snapshot);
  return MusicJsonText{out.take()};
}

}  // namespace zoz::music
