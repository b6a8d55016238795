/*
 * Counts how far entries have been scraped and writes the result onto their sources, and answers
 * which entries still need work. Both refresh functions fill a Counts and hand it to the same
 * apply step, so one source and many sources follow the same rules. The functions at the end only
 * read the entries.
 */
#include "library/scrape_summary.h"

#include <string>
#include <unordered_map>

#include "library/entry_builder.h"
#include "library/file_classifier.h"

namespace zoz::library {
namespace {

struct Counts {
  std::uint64_t total = 0;
  std::uint64_t scraped = 0;
  std::uint64_t matched = 0;
  std::uint64_t failed = 0;

  void add(const LibraryEntry& entry) {
    ++total;
    // A failed entry counts as scraped too: only a pending one is left out.
    if (entry.scrape_state != kScrapePending) ++scraped;
    if (entry.scrape_state == kScrapeMatched) ++matched;
    if (entry.scrape_state == kScrapeUnmatched || entry.scrape_state == kScrapeError) ++failed;
  }
};

void apply(LibrarySource& source, const Counts& counts) {
  source.scrape_total = counts.total;
  source.scraped_count = counts.scraped;
  source.matched_count = counts.matched;
  // With 5 entries, 5 scraped and 1 failed, the state is "error"; with 4 scraped it is "pending"
  // even when one has failed, and the failure is still told in scrape_error below.
  if (counts.total == 0 || (counts.scraped == counts.total && counts.failed == 0)) {
    source.scrape_state = "ready";
  } else if (counts.scraped < counts.total) {
    source.scrape_state = "pending";
  } else {
    source.scrape_state = "error";
  }
  if (counts.failed > 0) {
    source.scrape_error = std::to_string(counts.failed) + " 个文件未匹配或刮削失败";
  } else {
    source.scrape_error.reset();
  }
}

}  // namespace

void refresh_source_scrape_summary(LibrarySource& source, const std::vector<LibraryEntry>& entries) {
  Counts counts;
  for (const LibraryEntry& entry : entries) {
    if (entry.source_id == source.id) counts.add(entry);
  }
  apply(source, counts);
}

void refresh_all_scrape_summaries(std::vector<LibrarySource>& sources,
                                  const std::vector<LibraryEntry>& entries) {
  // The keys are views into the entries' own ids, so the entries must not change while the map is
  // in use.
  std::unordered_map<std::string_view, Counts> by_source;
  for (const LibraryEntry& entry : entries) by_source[entry.source_id].add(entry);
  for (LibrarySource& source : sources) {
    auto found = by_source.find(source.id);
    // A source without entries gets zero counts, which clears old numbers and makes it "ready".
    apply(source, found == by_source.end() ? Counts{} : found->second);
  }
}

bool entry_needs_scrape(const LibraryEntry& entry) {
  if (entry.scrape_state != kScrapeMatched) return true;
  if (!artwork_is_available(entry.poster_url)) return true;
  // A missing episode title counts only when a season and episode can be read from the entry.
  return entry.kind && *entry.kind == "电视剧" && !entry.episode_title &&
         entry_season_episode(entry).has_value();
}

std::optional<std::size_t> next_entry_needing_scrape(const std::vector<LibraryEntry>& entries,
                                                     std::size_t start, std::string_view source_id) {
  for (std::size_t i = start; i < entries.size(); ++i) {
    if (entries[i].source_id == source_id && entry_needs_scrape(entries[i])) return i;
  }
  return std::nullopt;
}

std::size_t count_matched_entries(const std::vector<LibraryEntry>& entries) {
  std::size_t count = 0;
  for (const LibraryEntry& entry : entries) {
    if (entry.scrape_state == kScrapeMatched) ++count;
  }
  return count;
}

}  // namespace zoz::library
