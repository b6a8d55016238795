// Search of the cloud drive by file name: one page per call, from the open
// API, or from the web API when hidden content is wanted. Pages of ordinary
// searches are cached for 600 s under their normalised request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudqel/cloud_file_caches.h"
#include "cloudqel/cloud_file_item.h"
#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"
#include "support/url.h"

namespace zoz::cloudqel {

struct CloudState;

inline constexpr std::size_t kMaxSearchQueryCharacters = 100;

// The advanced options, each optional. Decoded from an object (unknown keys
// ignored, null meaning absent) or from an array of exactly eight values in
// member order.
struct CloudSearchOptions {
  std::optional<std::string> order;
  std::optional<bool> ascending;
  std::optional<std::uint8_t> file_type;      // only 0..16 is sent
  std::optional<std::uint8_t> file_category;  // only 0..2 is sent
  std::optional<std::string> suffix;
  std::optional<bool> files_only;
  std::optional<bool> mixed_folders;
  std::optional<std::uint64_t> limit;  // clamped to 20..100; absent 100
};

const support::RecordTable<CloudSearchOptions>& record_table(
    support::RecordTag<CloudSearchOptions>);
// The reading by the table, under the name the argument readers share.
support::DecodeError decode_json_value(const support::Json& value, CloudSearchOptions& out);

struct CloudSearchRequest {
  std::string query;  // as the page sent it
  std::optional<std::string> parent_id;
  std::uint64_t offset = 0;
  CloudSearchOptions options;
  bool include_hidden = false;
};

// The whole search: the query's checks, the cache, one request (two after
// a forced token renewal), the page. "cloud_search_query_empty",
// "cloud_search_query_too_long", or the request layer's errors.
support::CommandResult<CloudSearchPage> search_cloud_files(CloudState& state,
                                                           const CloudSearchRequest& request);

std::uint64_t effective_search_limit(const std::optional<std::uint64_t>& limit);
std::optional<std::string> normalise_search_order(const CloudSearchOptions& options);
std::optional<std::string> normalise_search_suffix(const CloudSearchOptions& options);

// The query of both search requests, in the order they are sent.
support::QueryPairs build_search_query(std::string_view trimmed_query,
                                       const std::optional<std::string>& parent_id,
                                       std::uint64_t offset, const CloudSearchOptions& options);
CloudSearchCacheKey build_search_cache_key(std::string_view trimmed_query,
                                           const std::optional<std::string>& parent_id,
                                           std::uint64_t offset, const CloudSearchOptions& options,
                                           bool include_hidden);

std::optional<CloudSearchPage> lookup_cached_search(CloudState& state,
                                                    const CloudSearchCacheKey& key);
void store_cached_search(CloudState& state, const CloudSearchCacheKey& key,
                         const CloudSearchPage& page);

// The search answer's own item reader: it also takes the kind from
// `file_category` and `is_dir`, tries the long key names first, knows
// `thumb_url`, and passes a wrongly typed id on to the next key.
std::vector<CloudFileItem> parse_cloud_search_items(const support::Json& response);
std::optional<CloudFileItem> parse_cloud_search_item(const support::Json& entry);

}  // namespace zoz::cloudqel
