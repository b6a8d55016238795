/*
 * Edits the stored track index by loading it whole, changing rows in memory and saving it whole.
 * The edits share one helper that holds the tracks lock from load to save and skips the save when
 * the change reports an error, so a refused edit leaves the stored index as it was. Most entry
 * points then load the library state afresh and return it, so the caller sees the result of its
 * own edit. Where the featured store is locked too, the tracks lock is taken first.
 */
#include "music/track_edits.h"

#include <algorithm>
#include <set>

#include "music/albums_artists.h"
#include "music/library_state.h"
#include "music/music_stores.h"
#include "music/music_views.h"
#include "support/text.h"

namespace zoz::music {
namespace {

// Maps blank input to none, so an emptied field is stored as absent and not as an empty string.
std::optional<std::string> present(std::string_view text) {
  const std::string_view trimmed = support::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_picture_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

// Loads the index under its lock, lets `change` edit it, saves it and
// answers the library state.
template <class Change>
CommandResult<void> edit_tracks(Change change) {
  MusicStoreLock lock = lock_music_store(MusicStore::tracks);
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  // Returning here skips the save, so whatever `change` did to the rows before failing is
  // discarded with the local copy.
  if (auto changed = change(*tracks); !changed) return changed.error();
  return save_music_tracks(*tracks);
}

template <class Change>
CommandResult<MusicLibraryState> edit_tracks_then_state(Change change) {
  // The lock ends with `edit_tracks`, so the state is loaded after it is released. An error from
  // that load does not undo the edit, which is already saved.
  if (auto edited = edit_tracks(change); !edited) return edited.error();
  return load_music_library_state();
}

// Returns the first match as a pointer into the vector, valid until rows are added or removed;
// null when no row has the id.
TrackRow* find_track(std::vector<TrackRow>& tracks, std::string_view id) {
  auto found = std::find_if(tracks.begin(), tracks.end(),
                            [&](const TrackRow& t) { return t.file_id == id; });
  return found == tracks.end() ? nullptr : &*found;
}

}  // namespace

CommandResult<std::string> check_music_cover_url(std::string_view url) {
  const std::string_view trimmed = support::trim(url);
  if (!is_picture_address(trimmed)) return new_music_error("music_cover_invalid", "封面地址无效");
  return std::string(trimmed);
}

CommandResult<MusicLibraryState> update_music_track(std::string_view file_id,
                                                    std::string_view title,
                                                    std::string_view artist,
                                                    std::string_view album) {
  const std::string_view id = support::trim(file_id);
  return edit_tracks_then_state([&](std::vector<TrackRow>& tracks) -> CommandResult<void> {
    TrackRow* track = find_track(tracks, id);
    if (track == nullptr) return new_music_error("music_track_missing", "音乐库中找不到需要编辑的曲目");
    // All three fields are replaced together: a blank argument clears its field and does not mean
    // "leave as it is".
    track->title = present(title);
    track->artist = present(artist);
    track->artist_display = track->artist;
    track->album = present(album);
    // One of the two is enough here: a title with no artist counts as "tagged", while a row built
    // by the scan needs both. The scan's merge takes this state over from the stored row.
    track->state = !track->title && !track->artist ? "unmatched" : "tagged";
    return {};
  });
}

CommandResult<MusicLibraryState> music_remove_track(std::string_view file_id) {
  const std::string id(support::trim(file_id));
  // Held across both stores, so that no other holder of this lock comes between the index save and
  // the featured save. `edit_tracks` takes the same lock again inside, so this relies on its
  // holder being able to lock it twice.
  MusicStoreLock tracks_lock = lock_music_store(MusicStore::tracks);
  auto edited = edit_tracks([&](std::vector<TrackRow>& tracks) -> CommandResult<void> {
    // Removes each row with this id; a count of zero means that the id is unknown, and nothing is
    // saved.
    if (std::erase_if(tracks, [&](const TrackRow& t) { return t.file_id == id; }) == 0) {
      return new_music_error("music_track_missing", "音乐库中找不到需要移除的曲目");
    }
    return {};
  });
  if (!edited) return edited.error();
  {
    // Runs after the index has been saved, so an error from this block is returned with the track
    // already gone from the index.
    MusicStoreLock featured_lock = lock_music_store(MusicStore::featured);
    auto featured = load_music_featured();
    if (!featured) return featured.error();
    // An id that is not featured is no error; the list is then saved with the same ids.
    std::erase(featured->track_ids, id);
    if (auto saved = save_music_featured(*featured); !saved) return saved.error();
  }
  // The featured lock ended with its block; releasing this one as well lets the state load run
  // with neither held by this function.
  tracks_lock.unlock();
  return load_music_library_state();
}

// Checks only that the track exists: the position is ignored and nothing is written.
CommandResult<void> music_report_play(std::string_view file_id, std::uint64_t /*position_ms*/) {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  if (find_track(*tracks, support::trim(file_id)) == nullptr) {
    return new_music_error("music_track_missing", "音乐库中找不到这首曲目");
  }
  return {};
}

CommandResult<void> music_update_duration(std::string_view file_id, std::uint64_t duration_ms) {
  const std::string_view id = support::trim(file_id);
  return edit_tracks([&](std::vector<TrackRow>& tracks) -> CommandResult<void> {
    TrackRow* track = find_track(tracks, id);
    if (track == nullptr) return new_music_error("music_track_missing", "音乐库中找不到这首曲目");
    // Stored as given, zero included. The scan's builders set no duration, so after a rescan the
    // value survives through the merge.
    track->duration_ms = duration_ms;
    return {};
  });
}

CommandResult<MusicLibraryState> set_music_track_cover(std::string_view file_id,
                                                       std::string_view url) {
  // The address is checked before the index is locked or loaded, so a bad one costs no store
  // access.
  auto address = check_music_cover_url(url);
  if (!address) return address.error();
  return edit_tracks_then_state([&](std::vector<TrackRow>& tracks) -> CommandResult<void> {
    TrackRow* track = find_track(tracks, file_id);
    if (track == nullptr) return new_music_error("music_track_missing", "找不到需要应用封面的歌曲");
    track->cover = *address;
    return {};
  });
}

CommandResult<MusicLibraryState> set_music_album_cover(std::int64_t album_id, std::string_view url) {
  auto address = check_music_cover_url(url);
  if (!address) return address.error();
  return edit_tracks_then_state([&](std::vector<TrackRow>& tracks) -> CommandResult<void> {
    // Collects the matching keys first, then writes to each track that has one of them. Should
    // several keys match the id, the tracks of all of them get the cover. The tracks' own `cover`
    // is left alone.
    std::set<std::string> keys;
    for (const TrackRow& t : tracks) {
      std::string key = music_album_key(t);
      if (id_matches_key(album_id, key)) keys.insert(std::move(key));
    }
    if (keys.empty()) return new_music_error("music_album_missing", "找不到需要应用封面的专辑");
    for (TrackRow& t : tracks) {
      if (keys.contains(music_album_key(t))) t.album_cover = *address;
    }
    return {};
  });
}

CommandResult<MusicLibraryState> set_music_artist_image(std::int64_t artist_id,
                                                        std::string_view url) {
  const std::string_view address = support::trim(url);
  if (!is_picture_address(address)) {
    return new_music_error("music_artist_image_invalid", "艺人图片地址无效");
  }
  return edit_tracks_then_state([&](std::vector<TrackRow>& tracks) -> CommandResult<void> {
    // Read while the tracks lock is held, because the artist list is built from these tracks and
    // the featured order together. An error here ends the edit before anything is saved.
    auto featured = load_music_featured();
    if (!featured) return featured.error();
    const std::vector<MusicArtist> artists =
        build_music_artist_list(tracks, featured->artist_order_ids);
    if (std::none_of(artists.begin(), artists.end(),
                     [&](const MusicArtist& a) { return a.id == artist_id; })) {
      return new_music_error("music_artist_missing", "找不到需要应用图片的艺人");
    }
    // Being in the list is not taken as proof that a row matches: if no track's key fits the id,
    // the edit fails and no save takes place.
    bool changed = false;
    for (TrackRow& t : tracks) {
      if (!id_matches_key(artist_id, music_artist_key(t))) continue;
      t.artist_image = std::string(address);
      changed = true;
    }
    if (!changed) return new_music_error("music_artist_missing", "该艺人没有可更新的曲目");
    return {};
  });
}

// Only sets the flag: it does not wait for the job to stop and does not reset the flag for a later
// run.
void music_cancel_job(std::atomic<bool>& cancel) { cancel.store(true); }

}  // namespace zoz::music
