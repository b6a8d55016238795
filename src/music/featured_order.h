// Featured albums and tracks, and the user's explicit orders of albums,
// artists and featured items (music-featured.json). Each command changes
// the featured state under its store's lock and answers the featured view.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::music {

// Removes every entry equal to the item, then inserts it before the first
// entry equal to the target, or at the end without one.
template <class T>
void move_order_item(std::vector<T>& list, const T& item, const std::optional<T>& target) {
  std::erase(list, item);
  if (target) {
    auto at = std::find(list.begin(), list.end(), *target);
    if (at != list.end()) {
      list.insert(at, item);
      return;
    }
  }
  list.push_back(item);
}

// The entries that are current ids (in their order, repeats kept), then
// every current id the list does not hold yet, in display order.
void complete_order_list(std::vector<std::int64_t>& order, const std::vector<std::int64_t>& current);

// A decimal int64: an optional single sign, then digits only, no overflow.
std::optional<std::int64_t> parse_order_id(std::string_view text);

CommandResult<MusicFeatured> music_set_featured_track(std::string_view file_id, bool featured);
CommandResult<MusicFeatured> music_set_featured_album(std::int64_t album_id, bool featured);
// kind "album", "artist", "featured-album" or "featured-track".
CommandResult<MusicFeatured> music_reorder(std::string_view kind, std::string_view item_id,
                                           const std::optional<std::string>& before_id);

}  // namespace zoz::music
