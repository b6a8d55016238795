// The library's sources and entries as the page changes them, at once:
// adding and removing sources, removing entries, storing the group order
// and answering the snapshot. Each reads the stores it changes under their locks and answers
// a fresh snapshot (the group order answers the keys it stored).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_snapshot.h"

namespace zoz::library {

// A cloud folder by its id (absent or blank: the drive's root,
// "cloudqel:root"), labelled by the trimmed name or "QelLumo根目录". An id
// already there keeps its first name.
CommandResult<LibrarySnapshot> add_cloud_library_source(const std::optional<std::string>& parent_id,
                                                        std::string_view name);

// A local folder by its canonical path; "local_source_missing" when the path
// does not resolve, "local_source_not_directory" when it is no folder.
CommandResult<LibrarySnapshot> add_local_library_source(std::string_view path);

// Drops the source, its entries and its cloud scan checkpoint.
CommandResult<LibrarySnapshot> remove_library_source(std::string_view source_id);

// Drops the entries and recounts every source's summary;
// "library_entries_missing" for an empty list.
CommandResult<LibrarySnapshot> remove_library_entries(const std::vector<std::string>& entry_ids);

// The keys trimmed, blank, over-long (2,048 bytes) and repeated ones left
// out, at most 10,000; stores and answers them.
CommandResult<std::vector<std::string>> save_library_group_order(
    const std::vector<std::string>& group_keys);

// The kept keys, without storing them.
std::vector<std::string> clean_group_keys(const std::vector<std::string>& group_keys);

CommandResult<LibrarySnapshot> get_library_snapshot();

}  // namespace zoz::library
