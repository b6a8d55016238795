// The in-memory caches of the cloud file operations: complete folder
// listings by folder key, and search pages by their normalised request.
// Both keep their entries until replaced or emptied and serve them only for
// their first 600 s; each sits behind a mutex of its own, held for one
// look-up, store or removal and never across a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cloudqel/cloud_file_item.h"
#include "support/guarded.h"

namespace zoz::cloudqel {

// A listing or search page is served while it is younger than this.
inline constexpr std::uint64_t kCloudFileCacheSeconds = 600;

struct CloudListingEntry {
  std::vector<CloudFileItem> items;
  std::uint64_t stored_at = 0;  // Unix seconds
};

// Keys: "root" or the folder id; hidden-content listings "hidden:" + that.
using CloudListingCache = support::Guarded<std::unordered_map<std::string, CloudListingEntry>>;

// One page of search results: {items, total, offset, limit}.
struct CloudSearchPage {
  std::vector<CloudFileItem> items;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;

  friend bool operator==(const CloudSearchPage&, const CloudSearchPage&) = default;
};

const support::RecordTable<CloudSearchPage>& record_table(support::RecordTag<CloudSearchPage>);

// A search as the cache tells searches apart: normalised values only, so
// "Foo" and " foo " share an entry.
struct CloudSearchCacheKey {
  std::string query;                     // trimmed, A-Z lowered
  std::optional<std::string> parent_id;  // trimmed; none when absent or blank
  std::optional<std::string> order;
  std::optional<std::string> suffix;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::optional<bool> ascending;
  std::optional<std::uint8_t> file_type;      // 0..16
  std::optional<std::uint8_t> file_category;  // 0..2
  bool files_only = false;
  bool mixed_folders = false;
  bool include_hidden = false;

  friend bool operator==(const CloudSearchCacheKey&, const CloudSearchCacheKey&) = default;
};

struct CloudSearchCacheKeyHash {
  std::size_t operator()(const CloudSearchCacheKey& key) const;
};

struct CloudSearchEntry {
  CloudSearchPage page;
  std::uint64_t stored_at = 0;  // Unix seconds
};

using CloudSearchCache = support::Guarded<
    std::unordered_map<CloudSearchCacheKey, CloudSearchEntry, CloudSearchCacheKeyHash>>;

}  // namespace zoz::cloudqel
