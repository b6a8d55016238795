// What the library keeps of a text or a list that comes from outside (an
// NFO file, a TMDB answer): every snapshot and every store write carries
// it, so a plot of megabytes or a list of thousands would cost each of
// them that much. Real ones stay far within these bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::library {

// In characters (Unicode scalars): titles, names and list members; plots.
inline constexpr std::size_t kMaxNameCharacters = 500;
inline constexpr std::size_t kMaxOverviewCharacters = 10000;
// Members of a list (genres, companies, countries, languages, tags).
inline constexpr std::size_t kMaxListItems = 100;
// An image path of a service: one longer is no path of an image.
inline constexpr std::size_t kMaxImagePathBytes = 500;

// The first `count` characters of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

void bound_text(std::string& text, std::size_t characters);
void bound_text(std::optional<std::string>& text, std::size_t characters);
// At most kMaxListItems members, each at most kMaxNameCharacters.
void bound_list(std::vector<std::string>& list);

}  // namespace zoz::library
