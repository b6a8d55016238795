/*
 * Builds the form titles are compared in and the text TMDB is searched with; the second uses the
 * first to recognise two Chinese series titles.
 */
#include "library/tmdb_query.h"

#include "local/local_paths.h"
#include "support/text.h"

namespace zoz::library {

std::string normalize_match_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (support::is_white_space(support::next_code_point(text, pos))) {
      // Leading white space leaves this false and a trailing run is never written, so " The \t
      // Boys " becomes "the boys".
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(' ');
    pending_blank = false;
    joined.append(text.substr(at, pos - at));
  }
  return local::unicode_lowercase(joined);
}

std::string tmdb_search_query(const ParsedReleaseName& parsed) {
  if (parsed.series_hint) {
    const std::string normal = normalize_match_text(parsed.title);
    if (normal == "超女" || normal == "女超人") return "Supergirl";
  }
  return parsed.title;
}

}  // namespace zoz::library
