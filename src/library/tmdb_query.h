// The text a parsed file name is searched by on TMDB, and the normal form
// titles and queries are compared in.
#pragma once

#include <string>
#include <string_view>

#include "library/release_name.h"

namespace zoz::library {

// Words split at runs of Unicode white space, joined by one blank, then
// lower-cased with the full Unicode mapping.
std::string normalize_match_text(std::string_view text);

// The parsed title as parsed; for a series whose title normalises to 超女
// or 女超人, "Supergirl".
std::string tmdb_search_query(const ParsedReleaseName& parsed);

}  // namespace zoz::library
