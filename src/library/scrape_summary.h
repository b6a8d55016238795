// How far a source's entries have been matched against TMDB: the summary
// kept on each source, and the test of whether an entry still needs a
// scrape.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "library/library_records.h"

namespace zoz::library {

// Sets the source's scrapeTotal, scrapedCount, matchedCount, scrapeState
// and scrapeError from the entries whose sourceId is the source's id.
void refresh_source_scrape_summary(LibrarySource& source, const std::vector<LibraryEntry>& entries);

// The same for every source, in one pass over the entries.
void refresh_all_scrape_summaries(std::vector<LibrarySource>& sources,
                                  const std::vector<LibraryEntry>& entries);

// An entry of the source needs a scrape when it is not matched, has no
// usable poster, or is an episode of a series without its episode title.
bool entry_needs_scrape(const LibraryEntry& entry);

// The position of the next entry at or after `start` that belongs to the
// source and needs a scrape.
std::optional<std::size_t> next_entry_needing_scrape(const std::vector<LibraryEntry>& entries,
                                                     std::size_t start, std::string_view source_id);

std::size_t count_matched_entries(const std::vector<LibraryEntry>& entries);

}  // namespace zoz::library
