// NFO sidecar files: the XML document the library writes beside a local
// video, and the reader of any NFO (the library's own or another tool's).
//
// The reader takes only what it needs of XML: elements, attributes, text
// with the five predefined entities and numeric character references, and
// CDATA sections as text. Comments, processing instructions and a document
// type without declarations are skipped; a document type that declares
// entities and any other entity reference make the file
// "library_nfo_invalid". Web addresses may stand outside the root element
// (a file may be only one). It never opens anything but the file it was
// given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_records.h"
#include "library/text_bounds.h"
#include "support/command_error.h"

namespace zoz::library {

using support::CommandError;
using support::CommandResult;

// What an NFO file holds for the library.
struct LibraryNfo {
  // The first element's name, ASCII lower-cased; "" without elements.
  // "episodedetails" also for a file of several episodes (roots side by
  // side, or inside an <episodes> root); "movie" or "tvshow" for a file
  // that is only a TMDB address.
  std::string root;
  // For an episode (root "episodedetails") the episode's own title.
  std::optional<std::string> title;
  std::optional<std::string> original_title;
  // <showtitle>: the series an episode belongs to.
  std::optional<std::string> show_title;
  std::optional<std::string> year;
  std::optional<std::string> overview;
  std::optional<double> rating;
  std::optional<std::int64_t> tmdb_id;
  // An episode's own <season> and <episode> (root "episodedetails" only),
  // where they are numbers from 0 to 65535 (-1, which managers write for
  // "not known", is none).
  std::optional<std::uint16_t> season;
  std::optional<std::uint16_t> episode;
  std::vector<std::string> genres;
  std::vector<std::string> studios;
  std::vector<std::string> countries;
  std::vector<std::string> tags;

  friend bool operator==(const LibraryNfo&, const LibraryNfo&) = default;
};

// "&", "<", ">", '"' and "'" as entities.
std::string escape_xml_text(std::string_view text);
// "  <tag>escaped value</tag>"
std::string nfo_element_line(std::string_view tag, std::string_view value);

// "movie", "tvshow" or "episodedetails" for the entry.
std::string nfo_root_for(const LibraryEntry& entry);
// The whole document, ending in a line feed; an episode's <season> and
// <episode> are the entry's numbers (entry_season_episode).
std::string nfo_document(const LibraryEntry& entry);

// An NFO file above this size is refused before it is read: real ones are
// a few kB to a few hundred; a larger one would cost the scan several
// times its size in memory and put its texts into every snapshot.
inline constexpr std::uint64_t kMaxNfoFileBytes = 4ull << 20;
// What is taken of the texts, in characters: titles and list members,
// the plot; and how many members of each list (those of text_bounds.h,
// which TMDB's answers keep too).
inline constexpr std::size_t kMaxNfoNameCharacters = kMaxNameCharacters;
inline constexpr std::size_t kMaxNfoOverviewCharacters = kMaxOverviewCharacters;
inline constexpr std::size_t kMaxNfoListItems = kMaxListItems;

// The document's bytes, read in the encoding XML tells: a byte-order mark
// (UTF-8, UTF-16 LE or BE), else UTF-16 by the zero byte of its first
// character, else the encoding its declaration names (ISO-8859-1 read as
// Windows-1252, GBK and GB2312 as GB18030, others by their names), else
// UTF-8; bytes that are not valid in it are "library_nfo_read_failed"
// ("NFO 文件编码无法识别"). The text is read as media centres and managers
// write it:
// - the score of <ratings> (its default rating, else its first) before a
//   plain <rating>; <plot> before <outline>; the year of <year> or
//   <premiered>, else of <aired>;
// - a file of several episodes (<episodedetails> roots side by side, or
//   inside an <episodes> root) gives the episode whose <season> and
//   <episode> are the numbers `episode_hint` (the file's name) names,
//   else the first;
// - the ids are the record's own members: <uniqueid type="tmdb"> (the type
//   in any letter case), <tmdbid> or <tmdb>, whichever comes first; else,
//   of a film without <uniqueid>s, a plain <id> that is a number. Ids
//   inside the record's own records (<actor>, <set>, <fileinfo> ...) are
//   theirs, never read;
// - an episode's ids are its own: no tmdbId; its <season> and <episode>
//   are its numbers;
// - addresses may stand outside the root element, or make the whole file
//   (a TMDB, IMDb or TVDB page): a TMDB one gives the tmdbId.
CommandResult<LibraryNfo> parse_library_nfo(std::string_view bytes,
                                            std::string_view episode_hint = {});
// Cuts the record's texts and lists to the bounds above.
void bound_nfo_texts(LibraryNfo& nfo);
// Reads and parses the file and bounds its texts: "library_nfo_read_failed"
// when it is no regular file, is larger than kMaxNfoFileBytes or cannot be
// read in its encoding, "library_nfo_invalid" when it is not well-formed.
CommandResult<LibraryNfo> read_library_nfo(const std::string& path);

// The export: the NFO of the entry written beside its local video, through
// a temporary sibling renamed over "<stem>.nfo" (a link there is replaced,
// never followed). Answers the NFO's path.
CommandResult<std::string> export_library_nfo(std::string_view entry_id, bool overwrite);

}  // namespace zoz::library
