/*
 * Reads a folder's whole contents page by page, over the open API with a bearer token or over the
 * web API with the hidden-content session's cookie, and caches the list under a key that differs
 * by route. Both loops hand each page to a ListingRun, which gathers the items, moves the offset
 * and decides whether to ask again. The cache is written only after the last page, so a failure
 * midway leaves an earlier entry untouched. Code that changes a folder must invalidate its
 * entries, or the old list is served until it ages out.
 */
#include "cloudqel/cloud_listing.h"

#include <limits>
#include <unordered_set>

#include "cloudqel/cloud_file_caches.h"
#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/hidden_content.h"
#include "cloudqel/token_refresh.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandResult;
using support::fail;
using support::Json;

constexpr const char* kListingLabel = "Qel 云端目录读取失败";
constexpr const char* kHiddenListingLabel = "Qel 隐藏内容目录读取失败";

std::string folder_part(const std::optional<std::string>& parent_id) {
  if (!parent_id || support::trim(*parent_id).empty() || *parent_id == "0") return "root";
  return *parent_id;
}

// The test subtracts instead of adding, so it cannot overflow itself. With a one below the maximum
// and b = 5, it sees 5 > 1 and gives the maximum, where a plain sum would wrap to 3 and restart
// the listing near its beginning.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

// What one listing call carries from page to page.
struct ListingRun {
  // Counts the items received, not those kept, because the service's paging also counts the hidden
  // and repeated ones.
  std::uint64_t offset = 0;
  // Ids taken into the result.
  std::unordered_set<std::string> taken;
  // Every id any page has shown, hidden ones included: a service that
  // repeats a page of hidden items still ends the listing.
  std::unordered_set<std::string> shown;
  std::vector<CloudFileItem> result;

  // Takes one page's items; answers whether another page may follow.
  bool take_page(std::vector<CloudFileItem> items, const Json& body, bool drop_hidden) {
    // The size is taken before the loop below moves items out.
    const std::size_t n = items.size();
    bool fresh = false;
    // The insert stands left of the || so that it runs for each item. With the operands swapped,
    // the first new id would short-circuit the rest and leave them unrecorded.
    for (const auto& item : items) fresh = shown.insert(item.id).second || fresh;
    const std::size_t before = result.size();
    for (auto& item : items) {
      // A dropped item enters `shown` but not `taken`, so a full page of hidden items adds nothing
      // to the result and the open route still goes on to the next page.
      if (drop_hidden && item.is_hidden) continue;
      if (taken.insert(item.id).second) result.push_back(std::move(item));
    }
    // The hidden route counts a page as new when the result grew.
    if (!drop_hidden) fresh = result.size() > before;
    offset = saturating_add(offset, n);
    // A short page is the last one: with 2000 entries the first page brings 1150 and the second
    // 850, which ends the run. The `fresh` test stops a service that ignores the offset and would
    // otherwise be asked forever.
    if (n == 0 || !fresh || n < kListingPageSize) return false;
    // A total, where the answer has one, saves a request when the last page is exactly full: 1150
    // received of 1150 ends here. Without a total the run goes on until a short or stale page.
    auto count = read_listing_count(body);
    return !(count && offset >= *count);
  }
};

support::HttpRequest open_listing_request(const CloudState& state,
                                          const std::optional<std::string>& parent_id,
                                          std::uint64_t offset, const std::string& token) {
  return support::HttpRequest::get(state.services().open_base + "/open/ufile/files",
                                   build_listing_query(parent_id, offset))
      .with_header("Authorization", "Bearer " + token);
}

// If the lock yields no entries, the cache is left as it is and the caller is not told.
template <class Cache>
void empty_cache(Cache& cache) {
  if (auto entries = cache.lock()) (*entries)->clear();
}

}  // namespace

std::string listing_cache_key(const std::optional<std::string>& parent_id, bool hidden) {
  return hidden ? "hidden:" + folder_part(parent_id) : folder_part(parent_id);
}

support::QueryPairs build_listing_query(const std::optional<std::string>& parent_id,
                                        std::uint64_t offset) {
  support::QueryPairs pairs = {{"limit", std::to_string(kListingPageSize)},
                               {"offset", std::to_string(offset)},
                               {"show_dir", "1"},
                               {"stdir", "1"},
                               {"cur", "1"}};
  if (parent_id && !parent_id->empty()) pairs.emplace_back("cid", *parent_id);
  return pairs;
}

support::QueryPairs build_web_listing_query(const std::optional<std::string>& parent_id,
                                            std::uint64_t offset) {
  support::QueryPairs pairs = build_listing_query(parent_id, offset);
  // The exact opposite of the condition in build_listing_query, so the query carries `cid` once,
  // whichever branch supplied it.
  if (!parent_id || parent_id->empty()) pairs.emplace_back("cid", "0");
  pairs.emplace_back("aid", "1");
  pairs.emplace_back("format", "json");
  pairs.emplace_back("record_open_time", "0");
  return pairs;
}

std::optional<std::vector<CloudFileItem>> lookup_cached_listing(CloudState& state,
                                                                const std::string& key,
                                                                bool force_refresh) {
  if (force_refresh) return std::nullopt;
  const std::uint64_t now = support::unix_now_seconds(state.clock());
  auto entries = state.listing_cache.lock();
  if (!entries) return std::nullopt;
  auto found = (*entries)->find(key);
  if (found == (*entries)->end()) return std::nullopt;
  const std::uint64_t stored = found->second.stored_at;
  // If the clock was set back, the stored time lies ahead of now; the age is then 0 rather than a
  // huge wrapped number, and the entry counts as fresh.
  const std::uint64_t age = now > stored ? now - stored : 0;
  if (age >= kCloudFileCacheSeconds) return std::nullopt;
  return found->second.items;
}

void store_cached_listing(CloudState& state, const std::string& key,
                          const std::vector<CloudFileItem>& items) {
  const std::uint64_t now = support::unix_now_seconds(state.clock());
  // Replaces an older entry and restarts its age. A cache that cannot be locked only loses the
  // store; the listing still reaches the caller.
  if (auto entries = state.listing_cache.lock()) (**entries)[key] = CloudListingEntry{items, now};
}

// A forced refresh skips the cache look-up but still stores its result, so later callers get the
// newer list.
CommandResult<std::vector<CloudFileItem>> list_cloud_folder(
    CloudState& state, const std::optional<std::string>& parent_id, std::chrono::nanoseconds gap,
    bool force_refresh) {
  const std::string key = listing_cache_key(parent_id, false);
  if (auto cached = lookup_cached_listing(state, key, force_refresh)) return std::move(*cached);

  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  // One renewal is allowed per listing, not per page; a second expiry answer is returned as the
  // error.
  bool renewed = false;
  ListingRun run;
  while (true) {
    // The request is built anew on each turn, which is how a renewed token and the moved offset
    // get into it.
    auto response =
        send_cloud_request(state, open_listing_request(state, parent_id, run.offset, *token), gap,
                           kListingLabel, true);
    if (!response) return fail(std::move(response).error());
    auto body = read_cloud_response(*response, false, true);
    if (!body) {
      if (body.error().code != "cloud_authorization_expired" || renewed) {
        return fail(std::move(body).error());
      }
      token = ensure_cloud_access_token(state, true);
      if (!token) return fail(std::move(token).error());
      renewed = true;
      // The offset has not moved, so the refused page is asked for again and the pages already
      // gathered are kept.
      continue;
    }
    if (!run.take_page(parse_cloud_listing_items(*body), *body, true)) break;
  }
  store_cached_listing(state, key, run.result);
  return std::move(run.result);
}

CommandResult<std::vector<CloudFileItem>> list_hidden_cloud_folder(
    CloudState& state, const std::optional<std::string>& parent_id, bool force_refresh) {
  const std::string key = listing_cache_key(parent_id, true);
  if (auto cached = lookup_cached_listing(state, key, force_refresh)) return std::move(*cached);

  auto cookie = require_hidden_session(state);
  if (!cookie) return fail(std::move(cookie).error());
  ListingRun run;
  while (true) {
    auto request = support::HttpRequest::get(state.services().web_api_base + "/files",
                                             build_web_listing_query(parent_id, run.offset));
    apply_web_headers(state, request, *cookie);
    auto response = send_cloud_request(state, std::move(request), std::chrono::nanoseconds(0),
                                       kHiddenListingLabel, true);
    if (!response) return fail(std::move(response).error());
    auto body = read_hidden_api_response(*response, kHiddenListingLabel);
    if (!body) return fail(std::move(body).error());
    // False keeps the hidden items, which the open route leaves out.
    if (!run.take_page(parse_cloud_listing_items(*body), *body, false)) break;
  }
  store_cached_listing(state, key, run.result);
  return std::move(run.result);
}

// An empty list of ids means all folders, not none. For {"0"} the keys "root" and "hidden:root"
// go, since one folder may be cached by both routes.
void invalidate_listing_cache(CloudState& state, const std::vector<std::string>& parent_ids) {
  if (auto entries = state.listing_cache.lock()) {
    if (parent_ids.empty()) {
      (*entries)->clear();
    } else {
      for (const auto& id : parent_ids) {
        std::string folder = folder_part(id);
        (*entries)->erase(folder);
        (*entries)->erase("hidden:" + folder);
      }
    }
  }
  // Search results are dropped whichever folders were named. The listing lock has been released by
  // now, so the two locks are not held together.
  empty_cache(state.search_cache);
}

void clear_cloud_file_caches(CloudState& state) {
  empty_cache(state.listing_cache);
  empty_cache(state.search_cache);
}

}  // namespace zoz::cloudqel
