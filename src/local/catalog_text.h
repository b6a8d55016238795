// The JSON text of the local catalogue written straight from its records:
// the stores' pretty form and the commands' compact answer. A catalogue of
// 100,000 entries is tens of megabytes of text; building the generic JSON
// value of it first costs more than the scan's own walk of the disk, so
// these writers print the records' field tables straight into text
// (support::print_json), byte for byte what support::write_json and
// write_json_pretty give for the same records.
#pragma once

#include <string>
#include <vector>

#include "local/local_catalog.h"

namespace zoz::local {

// A store's text: the list pretty-printed with a two-space indent.
std::string local_store_text(const std::vector<LocalSource>& sources);
std::string local_store_text(const std::vector<LocalMediaEntry>& entries);

// The compact {"sources":[...],"entries":[...]} of the catalogue commands.
std::string local_catalog_text(const std::vector<LocalSource>& sources,
                               const std::vector<LocalMediaEntry>& entries);

}  // namespace zoz::local
