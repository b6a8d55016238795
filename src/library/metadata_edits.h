// The metadata editor: one edit of one or several entries with the locks
// the user chose, and the custom artwork of entries.
//
// Both read-modify-write `library.json` under the entries' lock; a failed
// call leaves it as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_snapshot.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::library {

// The edit form's values, as the page sends them.
struct LibraryMetadataUpdate {
  std::string title;
  std::string original_title;
  std::string year;
  std::string kind;
  std::string overview;
  std::optional<double> rating;
  std::vector<std::string> genres;
  std::string director;
  std::vector<std::string> cast;
  std::string certification;
  std::string collection_name;
  std::vector<std::string> production_companies;
  std::vector<std::string> countries;
  std::string original_language;
  std::vector<std::string> languages;
  std::vector<std::string> tags;
  std::string media_role;
  std::string extra_type;
  std::vector<std::string> locked_fields;
};

// The command argument: required texts (null is no text), optional lists
// (absent: empty) and an optional rating; other keys are ignored. Its
// members are read in declared order, so the first bad one is the one
// told.
const support::RecordTable<LibraryMetadataUpdate>& record_table(
    support::RecordTag<LibraryMetadataUpdate>);
support::DecodeError decode_json_value(const support::Json& value, LibraryMetadataUpdate& out);

// The 17 lock names an edit sets or clears.
const std::vector<std::string>& edit_lock_names();

// Trimmed, non-empty, cut to `max_chars` code points, the first of texts
// equal in Unicode lower case kept, at most `max_items`.
std::vector<std::string> normalize_text_list(const std::vector<std::string>& texts,
                                             std::size_t max_items, std::size_t max_chars);

support::CommandResult<LibrarySnapshot> update_library_metadata(
    const std::vector<std::string>& entry_ids, const LibraryMetadataUpdate& update);

// A custom poster or backdrop copied into the remote-image cache, the
// entries pointed at it and locked on it.
support::CommandResult<LibrarySnapshot> set_library_artwork(
    const std::vector<std::string>& entry_ids, std::string_view image_path,
    const std::optional<std::string>& artwork_kind);

// An NFO file written beside the entry's video becomes the entry's NFO, as
// the next scan would find it; an entry that is gone is passed over.
support::Result<void, support::CommandError> remember_written_nfo(std::string_view entry_id,
                                                                  const std::string& nfo_path);

// The artwork taken away and unlocked; a poster falls back to the sidecar.
support::CommandResult<LibrarySnapshot> clear_library_artwork(
    const std::vector<std::string>& entry_ids, std::string_view artwork_kind);

}  // namespace zoz::library
