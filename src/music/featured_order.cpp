/*
 * Changes the stored featured state: which albums and tracks are featured, and the user's explicit
 * orders. The commands first check their input against the library, then hand a small change
 * function to one helper, which loads the state, applies the change and saves it under the store's
 * lock. An error at any of these steps ends the command before anything is written. Once the
 * lock's scope has closed, the helper loads the view that the command answers with.
 */
#include "music/featured_order.h"

#include <unordered_set>

#include "music/albums_artists.h"
#include "music/music_stores.h"
#include "music/music_views.h"
#include "support/text.h"

namespace zoz::music {
namespace {

template <class Change>
CommandResult<MusicFeatured> change_featured(Change change) {
  {
    // The lock spans load, change and save, so another holder of it cannot write in between and
    // have its update overwritten. The block ends before the view is loaded below.
    MusicStoreLock lock = lock_music_store(MusicStore::featured);
    auto featured = load_music_featured();
    if (!featured) return featured.error();
    // The change works on the loaded copy; when it reports an error, that copy is dropped unsaved,
    // so a half-made edit never reaches the store.
    if (auto changed = change(*featured); !changed) return changed.error();
    if (auto saved = save_music_featured(*featured); !saved) return saved.error();
  }
  return load_music_featured_view();
}

template <class Record>
std::vector<std::int64_t> ids_of(const std::vector<Record>& records) {
  std::vector<std::int64_t> ids;
  ids.reserve(records.size());
  for (const Record& r : records) ids.push_back(r.id);
  return ids;
}

}  // namespace

// With order {5, 9, 5} and current {5, 7, 8}, 9 is dropped and the result is {5, 5, 7, 8}. An
// empty order becomes the current list, each id once.
void complete_order_list(std::vector<std::int64_t>& order,
                         const std::vector<std::int64_t>& current) {
  const std::unordered_set<std::int64_t> present(current.begin(), current.end());
  std::erase_if(order, [&](std::int64_t id) { return !present.contains(id); });
  std::unordered_set<std::int64_t> held(order.begin(), order.end());
  for (std::int64_t id : current) {
    if (held.insert(id).second) order.push_back(id);
  }
}

std::optional<std::int64_t> parse_order_id(std::string_view text) {
  return support::parse_decimal_i64(text);
}

CommandResult<MusicFeatured> music_set_featured_track(std::string_view file_id, bool featured) {
  const std::string id(support::trim(file_id));
  if (id.empty()) return new_music_error("music_track_missing", "精选曲目缺少文件标识");
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  // The track must be in the index for removal from the featured list too, not just for adding.
  if (std::none_of(tracks->begin(), tracks->end(),
                   [&](const TrackRow& t) { return t.file_id == id; })) {
    return new_music_error("music_track_missing", "音乐库中找不到需要加入精选的曲目");
  }
  return change_featured([&](FeaturedState& state) -> CommandResult<void> {
    // Erasing comes first in both cases: featuring a track again moves it to the front instead of
    // listing it twice.
    std::erase(state.track_ids, id);
    if (featured) state.track_ids.insert(state.track_ids.begin(), id);
    return {};
  });
}

CommandResult<MusicFeatured> music_set_featured_album(std::int64_t album_id, bool featured) {
  auto albums = load_music_albums();
  if (!albums) return albums.error();
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  // An album of the list by its id; failing that, a key by its full id.
  const std::vector<AlbumGroup> groups = group_music_albums(*tracks);
  std::optional<std::int64_t> short_id;
  std::optional<std::int64_t> full_id;
  if (std::any_of(albums->begin(), albums->end(),
                  [&](const MusicAlbum& a) { return a.id == album_id; })) {
    short_id = album_id;
    // The album list matched the id, but the stored list may hold the same album under its 63-bit
    // form, so that form is looked up as well.
    for (const AlbumGroup& group : groups) {
      if (music_short_id(group.key) == album_id) full_id = music_stable_id(group.key);
    }
  } else {
    for (const AlbumGroup& group : groups) {
      if (music_stable_id(group.key) != album_id) continue;
      short_id = music_short_id(group.key);
      full_id = album_id;
      break;
    }
  }
  if (!short_id) return new_music_error("music_album_missing", "音乐库中找不到需要加入精选的专辑");
  return change_featured([&](FeaturedState& state) -> CommandResult<void> {
    // Either form of the id counts as this album and is removed; only the short form is put back.
    std::erase_if(state.album_ids,
                  [&](std::int64_t id) { return id == *short_id || (full_id && id == *full_id); });
    if (featured) state.album_ids.insert(state.album_ids.begin(), *short_id);
    return {};
  });
}

CommandResult<MusicFeatured> music_reorder(std::string_view kind, std::string_view item_id,
                                           const std::optional<std::string>& before_id) {
  const std::string_view what = support::trim(kind);
  const std::string item(support::trim(item_id));
  std::optional<std::string> target;
  // A blank target counts as none, which sends the item to the end.
  if (before_id && !support::trim(*before_id).empty()) target = std::string(support::trim(*before_id));

  // Filled only for the two kinds whose order covers the whole library. The featured kinds leave
  // it empty and must not be completed from it, since that would erase their whole list.
  std::vector<std::int64_t> current;
  if (what == "album") {
    auto albums = load_music_albums();
    if (!albums) return albums.error();
    current = ids_of(*albums);
  } else if (what == "artist") {
    auto artists = load_music_artists();
    if (!artists) return artists.error();
    current = ids_of(*artists);
  }

  struct NumberKind {
    std::vector<std::int64_t> FeaturedState::*list;
    const char* code;
    const char* item_message;
    const char* target_message;
    bool complete;
  };
  // Stays empty for "featured-track", whose ids are strings, and for an unknown kind; the change
  // function tells those two apart.
  std::optional<NumberKind> number;
  if (what == "album") {
    number = NumberKind{&FeaturedState::album_order_ids, "music_album_missing", "专辑标识无效",
                        "目标专辑标识无效", true};
  } else if (what == "artist") {
    number = NumberKind{&FeaturedState::artist_order_ids, "music_artist_missing", "艺人标识无效",
                        "目标艺人标识无效", true};
  } else if (what == "featured-album") {
    number = NumberKind{&FeaturedState::album_ids, "music_album_missing", "精选专辑标识无效",
                        "目标专辑标识无效", false};
  }
  return change_featured([&](FeaturedState& state) -> CommandResult<void> {
    if (number) {
      const auto id = parse_order_id(item);
      if (!id) return new_music_error(number->code, number->item_message);
      std::optional<std::int64_t> before;
      if (target) {
        before = parse_order_id(*target);
        if (!before) return new_music_error(number->code, number->target_message);
      }
      std::vector<std::int64_t>& list = state.*(number->list);
      // Completing before moving gives the target a place to be found. With a stored order of {}
      // and current {1, 2, 3}, moving 3 before 1 gives {3, 1, 2}; without this step the list would
      // hold only 3.
      if (number->complete) complete_order_list(list, current);
      move_order_item(list, *id, before);
      return {};
    }
    if (what == "featured-track") {
      move_order_item(state.track_ids, item, target);
      return {};
    }
    return new_music_error("music_reorder_kind_invalid", "音乐排序类型无效");
  });
}

}  // namespace zoz::music
