/*
 * Runs one file name through the release-name parser, the classifier and the season and episode
 * reader, and gathers their answers in a single record. The readers get the same trimmed name and
 * none depends on another's result; the classifier also gets the directory. The record table gives
 * the members the names under which they are encoded.
 */
#include "library/file_name_preview.h"

#include "library/file_classifier.h"
#include "library/release_name.h"
#include "library/tmdb_query.h"
#include "support/text.h"

namespace zoz::library {

const support::RecordTable<LibraryFileNamePreview>& record_table(
    support::RecordTag<LibraryFileNamePreview>) {
  using P = LibraryFileNamePreview;
  using support::field;
  static const support::RecordTable<P> table("LibraryFileNamePreview",
                                             {
                                                 field<&P::input>("input"),
                                                 field<&P::match_query>("matchQuery"),
                                                 field<&P::preferred_kind>("preferredKind"),
                                                 field<&P::year>("year"),
                                                 field<&P::season>("season"),
                                                 field<&P::episode>("episode"),
                                                 field<&P::media_role>("mediaRole"),
                                                 field<&P::extra_type>("extraType"),
                                                 field<&P::technical>("technical"),
                                             });
  return table;
}

support::CommandResult<LibraryFileNamePreview> preview_library_file_name(
    std::string_view file_name, const std::optional<std::string>& directory) {
  const std::string_view trimmed = support::trim(file_name);
  if (trimmed.empty()) {
    return support::new_flagged_command_error("library_parse_name_empty", "文件名不能为空", false);
  }
  const ParsedReleaseName parsed = parse_release_name(trimmed);
  // An absent directory becomes a temporary empty string that lives until this statement ends,
  // which is long enough because the call returns a record of its own.
  LibraryMetadata classified = classify_library_file(trimmed, directory ? *directory : "");
  LibraryFileNamePreview preview;
  preview.input = std::string(trimmed);
  preview.match_query = tmdb_search_query(parsed);
  // The hint alone picks the kind; numbers found further down do not change it.
  preview.preferred_kind = parsed.series_hint ? "电视剧" : "电影";
  preview.year = parsed.year;
  // When the name yields no numbers, both members stay empty.
  if (auto numbers = parse_season_episode(trimmed)) {
    preview.season = numbers->first;
    preview.episode = numbers->second;
  }
  preview.media_role = std::move(classified.media_role);
  preview.extra_type = std::move(classified.extra_type);
  preview.technical = std::move(classified.technical);
  return preview;
}

}  // namespace zoz::library
