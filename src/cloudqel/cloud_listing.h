// The folder listing's pieces: cache keys, the two queries, and the cache's
// look-up and store. The listing operations themselves are in cloud_files.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_file_item.h"
#include "support/url.h"

namespace zoz::cloudqel {

struct CloudState;

// Entries asked per page.
inline constexpr std::uint64_t kListingPageSize = 1150;

// "root" for none, "", blanks or "0", else the id unchanged; hidden-content
// listings are "hidden:" + that.
std::string listing_cache_key(const std::optional<std::string>& parent_id, bool hidden);

// limit, offset, show_dir, stdir, cur, then `cid` = the id unchanged when
// one is given and is not empty.
support::QueryPairs build_listing_query(const std::optional<std::string>& parent_id,
                                        std::uint64_t offset);
// The same, `cid` "0" when it holds none, then aid, format, record_open_time.
support::QueryPairs build_web_listing_query(const std::optional<std::string>& parent_id,
                                            std::uint64_t offset);

// A copy of the entry while it is younger than 600 s; none with
// `force_refresh`, for a stale entry or a poisoned cache.
std::optional<std::vector<CloudFileItem>> lookup_cached_listing(CloudState& state,
                                                                const std::string& key,
                                                                bool force_refresh);
void store_cached_listing(CloudState& state, const std::string& key,
                          const std::vector<CloudFileItem>& items);

}  // namespace zoz::cloudqel
