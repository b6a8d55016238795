/*
 * Runs one name search from the raw request to a finished page. The query is trimmed and checked,
 * then the request is reduced to a cache key; an ordinary search tries the cache first, while a
 * hidden-content search goes straight to the web API with the account cookie. Both routes send the
 * same query pairs and feed their body to the same item reader. The key and the pairs are built
 * with the same normalisers, so a change to one of these rules reaches both. The cache in the
 * shared state is used under its lock, which is not held during the request.
 */
#include "cloudqel/cloud_search.h"

#include <initializer_list>

#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/hidden_content.h"
#include "cloudqel/token_refresh.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandResult;
using support::DecodeError;
using support::fail;
using support::Json;

// Each label begins the messages of the network and rate-limit errors of its own route.
constexpr const char* kSearchLabel = "Qel 云端搜索失败";
constexpr const char* kHiddenSearchLabel = "Qel 隐藏内容搜索失败";

DecodeError mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + support::describe_json_value(value) + ", expected " +
         std::string(expected);
}

// The file type and category are bytes, named "u8" when they are not one.
DecodeError decode_byte(const Json& value, std::uint8_t& out, const support::ReadScope&) {
  // Read at 64 bits first, so that 256 is reported as a value out of range and not as a wrong
  // type.
  std::uint64_t wide = 0;
  if (auto error = support::decode_json_value(value, wide)) {
    // An integer that fails the 64-bit unsigned read, such as a negative one, has the right type
    // but a bad value; a string or an object falls through to the type error.
    if (value.is_number_integer() || value.is_number_unsigned()) {
      return "invalid value: " + support::describe_json_value(value) + ", expected u8";
    }
    return mismatch(value, "u8");
  }
  if (wide > 255) {
    return "invalid value: " + support::describe_json_value(value) + ", expected u8";
  }
  out = static_cast<std::uint8_t>(wide);
  return std::nullopt;
}

// ASCII only, and without the dot, so a compound suffix such as "tar.gz" is refused as a whole.
bool is_suffix_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

// Refusals of the query itself carry false in the flag, where the sender's network and rate-limit
// errors carry true.
support::CommandError search_error(std::string_view code, std::string_view message) {
  return support::new_flagged_command_error(code, message, false);
}

// Hidden items are dropped here, after parsing, because the ordinary answer may hold them too. A
// page can therefore have fewer items than its limit, and its offset still counts the service's
// items.
CloudSearchPage form_page(const Json& body, std::uint64_t offset, std::uint64_t limit,
                          bool include_hidden) {
  CloudSearchPage page;
  page.items = parse_cloud_search_items(body);
  page.offset = offset;
  page.limit = limit;
  std::size_t removed = 0;
  if (!include_hidden) {
    removed = std::erase_if(page.items, [](const CloudFileItem& item) { return item.is_hidden; });
  }
  // Once something was removed, the service's count no longer fits the list. With 30 items, 2 of
  // them hidden, and a count of 500, the total becomes 28; with none removed it stays 500, or 30
  // if the answer gives no count.
  if (removed > 0) {
    page.total = page.items.size();
  } else {
    page.total = read_listing_count(body).value_or(page.items.size());
  }
  return page;
}

}  // namespace

const support::RecordTable<CloudSearchPage>& record_table(support::RecordTag<CloudSearchPage>) {
  using P = CloudSearchPage;
  using support::field;
  static const support::RecordTable<P> table(
      "CloudSearchPage", {
                             field<&P::items>("items"),
                             field<&P::total>("total"),
                             field<&P::offset>("offset"),
                             field<&P::limit>("limit"),
                         });
  return table;
}

// Order, suffix, direction, type, category and the two folder switches are not mixed in, so keys
// that differ only in those share a hash and are told apart by the key comparison.
std::size_t CloudSearchCacheKeyHash::operator()(const CloudSearchCacheKey& key) const {
  std::size_t seed = std::hash<std::string>{}(key.query);
  auto mix = [&seed](std::size_t value) {
    // The shifts make the result depend on the order of mixing, so swapping offset and limit does
    // not simply cancel out as it would with a plain XOR.
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<std::string>{}(key.parent_id.value_or("\x01")));
  mix(std::hash<std::uint64_t>{}(key.offset));
  mix(std::hash<std::uint64_t>{}(key.limit));
  mix(key.include_hidden ? 1 : 0);
  return seed;
}

// The order of the fields is also the order of the values in the array form, so moving or
// inserting one changes what existing arrays mean.
const support::RecordTable<CloudSearchOptions>& record_table(
    support::RecordTag<CloudSearchOptions>) {
  using O = CloudSearchOptions;
  using support::field;
  constexpr auto kByte = support::optional_codec<std::uint8_t, &decode_byte>();
  static const support::RecordTable<O> table(
      "CloudSearchOptions",
      {
          field<&O::order>("order"),
          field<&O::ascending>("ascending"),
          field<&O::file_type>("fileType", kByte),
          field<&O::file_category>("fileCategory", kByte),
          field<&O::suffix>("suffix"),
          field<&O::files_only>("filesOnly"),
          field<&O::mixed_folders>("mixedFolders"),
          field<&O::limit>("limit"),
      },
      {.array_form = support::ArrayForm::every_field()});
  return table;
}

DecodeError decode_json_value(const Json& value, CloudSearchOptions& out) {
  // The qualified call reaches the shared reader; an unqualified one with the same arguments would
  // choose this overload and recurse without end.
  return support::decode_json_value<CloudSearchOptions>(value, out);
}

// Absent gives 100, 0 gives 20, 50 stays 50 and 500 gives 100. The cache key, the query and the
// page's own limit field all take this value.
std::uint64_t effective_search_limit(const std::optional<std::uint64_t>& limit) {
  if (!limit) return 100;
  if (*limit <= 20) return 20;
  if (*limit >= 100) return 100;
  return *limit;
}

// An unknown order is dropped without an error, so the request goes out with no "o" pair. Outer
// blanks are forgiven, but the comparison is case-sensitive.
std::optional<std::string> normalise_search_order(const CloudSearchOptions& options) {
  if (!options.order) return std::nullopt;
  std::string_view order = support::trim(*options.order);
  for (std::string_view known : {"user_ptime", "user_utime", "file_name", "file_size"}) {
    if (order == known) return std::string(order);
  }
  return std::nullopt;
}

// " .MKV" becomes "mkv". A suffix that is empty after the dots are stripped, is longer than 16
// bytes or has a character outside the permitted set counts as not given.
std::optional<std::string> normalise_search_suffix(const CloudSearchOptions& options) {
  if (!options.suffix) return std::nullopt;
  std::string_view suffix = support::trim(*options.suffix);
  while (!suffix.empty() && suffix.front() == '.') suffix.remove_prefix(1);
  if (suffix.empty() || suffix.size() > 16) return std::nullopt;
  for (char c : suffix) {
    if (!is_suffix_character(c)) return std::nullopt;
  }
  return support::ascii_lowercase(suffix);
}

support::QueryPairs build_search_query(std::string_view trimmed_query,
                                       const std::optional<std::string>& parent_id,
                                       std::uint64_t offset, const CloudSearchOptions& options) {
  support::QueryPairs pairs = {{"search_value", std::string(trimmed_query)},
                               {"cid", parent_id && !parent_id->empty() ? *parent_id : "0"},
                               {"aid", "1"},
                               {"limit", std::to_string(effective_search_limit(options.limit))},
                               {"offset", std::to_string(offset)}};
  if (auto order = normalise_search_order(options)) pairs.emplace_back("o", *order);
  // Unset and false differ: unset sends no direction at all, false sends "0".
  if (options.ascending) pairs.emplace_back("asc", *options.ascending ? "1" : "0");
  // A byte above 16 decodes without error but is left out here. The number is promoted to int by
  // to_string, so it is written as digits and not as a character.
  if (options.file_type && *options.file_type <= 16) {
    pairs.emplace_back("type", std::to_string(*options.file_type));
  }
  // A usable category wins over the files-only switch: category 1 with the switch on sends fc=1,
  // while category 7 is ignored and the switch then sends fc=2.
  if (options.file_category && *options.file_category <= 2) {
    pairs.emplace_back("fc", std::to_string(*options.file_category));
  } else if (options.files_only.value_or(false)) {
    pairs.emplace_back("fc", "2");
  }
  if (auto suffix = normalise_search_suffix(options)) pairs.emplace_back("suffix", *suffix);
  if (options.mixed_folders.value_or(false)) pairs.emplace_back("fc_mix", "1");
  return pairs;
}

// Options are stored as they take effect, not as they were given, so limits of 5 and 20, or an
// unknown order and none, lead to the same entry.
CloudSearchCacheKey build_search_cache_key(std::string_view trimmed_query,
                                           const std::optional<std::string>& parent_id,
                                           std::uint64_t offset, const CloudSearchOptions& options,
                                           bool include_hidden) {
  CloudSearchCacheKey key;
  // Only the key is lower-cased; the request keeps the user's spelling. "Film" and "film"
  // therefore share one cached page.
  key.query = support::ascii_lowercase(trimmed_query);
  if (parent_id) {
    std::string_view trimmed = support::trim(*parent_id);
    // A blank folder id is left absent, so it matches a request that names no folder.
    if (!trimmed.empty()) key.parent_id = std::string(trimmed);
  }
  key.order = normalise_search_order(options);
  key.suffix = normalise_search_suffix(options);
  key.offset = offset;
  key.limit = effective_search_limit(options.limit);
  key.ascending = options.ascending;
  if (options.file_type && *options.file_type <= 16) key.file_type = options.file_type;
  if (options.file_category && *options.file_category <= 2) {
    key.file_category = options.file_category;
  }
  key.files_only = options.files_only.value_or(false);
  key.mixed_folders = options.mixed_folders.value_or(false);
  key.include_hidden = include_hidden;
  return key;
}

std::optional<CloudSearchPage> lookup_cached_search(CloudState& state,
                                                    const CloudSearchCacheKey& key) {
  const std::uint64_t now = support::unix_now_seconds(state.clock());
  auto entries = state.search_cache.lock();
  // A lock that cannot be had counts as a miss, and the search goes on to the network.
  if (!entries) return std::nullopt;
  auto found = (*entries)->find(key);
  if (found == (*entries)->end()) return std::nullopt;
  const std::uint64_t stored = found->second.stored_at;
  // The subtraction is guarded because the values are unsigned: if the clock was set back, the age
  // is 0 instead of a huge number. An entry stored at 1000 is used at 1599 and refused at 1600. It
  // is not erased, only overwritten by the next store.
  if ((now > stored ? now - stored : 0) >= kCloudFileCacheSeconds) return std::nullopt;
  return found->second.page;
}

// Replaces both page and time of an existing entry, so its age starts again. If the lock fails,
// the page is simply not cached.
void store_cached_search(CloudState& state, const CloudSearchCacheKey& key,
                         const CloudSearchPage& page) {
  const std::uint64_t now = support::unix_now_seconds(state.clock());
  if (auto entries = state.search_cache.lock()) {
    (**entries)[key] = CloudSearchEntry{page, now};
  }
}

std::optional<CloudFileItem> parse_cloud_search_item(const Json& entry) {
  if (!entry.is_object() || entry.empty()) return std::nullopt;
  // An entry with none of the kind keys is taken as a file.
  bool folder = false;
  if (auto kind = first_text(entry, {"file_category", "fc", "is_dir"})) folder = *kind == "0";
  // "cid" is accepted as an id for folders only. In a file's entry it is read below as the parent:
  // fc "1", fid "7", cid "3" gives id 7 in folder 3.
  auto id = folder ? first_text(entry, {"cid", "file_id", "fid", "id"})
                   : first_text(entry, {"file_id", "fid", "id"});
  // Without an id the entry is dropped, whereas a missing name is replaced by the placeholder.
  if (!id) return std::nullopt;

  CloudFileItem item;
  item.id = std::move(*id);
  item.item_type = folder ? "folder" : "file";
  item.name = first_text(entry, {"file_name", "fn", "name"}).value_or(kUnnamedCloudFile);
  item.size = first_unsigned(entry, {"file_size", "fs", "size"});
  item.parent_id = first_text(entry, {"parent_id", "pid", "cid"});
  item.path = first_text(entry, {"path", "file_path", "parent_path", "dp"});
  item.updated_at = first_text(entry, {"user_utime", "upt", "utime"});
  item.pick_code = first_text(entry, {"pick_code", "pc"});
  item.thumbnail = first_text(entry, {"v_img", "thumb", "thumb_url", "u"});
  item.is_starred = first_bool(entry, {"star", "is_starred", "is_star", "m"}).value_or(false);
  if (const Json* hidden = support::find_member(entry, "hdf")) {
    item.is_hidden = json_value_to_bool(*hidden).value_or(false);
  }
  return item;
}

// Accepts the list directly under "data" or one level deeper, in "data" inside "data". Another
// shape gives an empty list, not an error, and unusable entries are skipped singly.
std::vector<CloudFileItem> parse_cloud_search_items(const Json& response) {
  std::vector<CloudFileItem> items;
  const Json* data = support::find_member(response, "data");
  if (data != nullptr && data->is_object()) data = support::find_member(*data, "data");
  if (data == nullptr || !data->is_array()) return items;
  for (const Json& entry : *data) {
    if (auto item = parse_cloud_search_item(entry)) items.push_back(std::move(*item));
  }
  return items;
}

CommandResult<CloudSearchPage> search_cloud_files(CloudState& state,
                                                  const CloudSearchRequest& request) {
  std::string_view query = support::trim(request.query);
  if (query.empty()) {
    return fail(search_error("cloud_search_query_empty", "请输入要搜索的网盘文件名"));
  }
  // Characters are counted, not bytes, so 100 Chinese characters pass although they take 300 bytes
  // in UTF-8.
  if (support::utf8_length(query) > kMaxSearchQueryCharacters) {
    return fail(search_error("cloud_search_query_too_long", "搜索内容不能超过 100 个字符"));
  }
  const CloudSearchCacheKey key = build_search_cache_key(query, request.parent_id, request.offset,
                                                         request.options, request.include_hidden);
  // Pages with hidden content are neither read from the cache nor stored in it.
  if (!request.include_hidden) {
    if (auto cached = lookup_cached_search(state, key)) return std::move(*cached);
  }
  const std::uint64_t limit = effective_search_limit(request.options.limit);
  const support::QueryPairs pairs =
      build_search_query(query, request.parent_id, request.offset, request.options);

  Json body;
  if (request.include_hidden) {
    auto cookie = require_hidden_session(state);
    if (!cookie) return fail(std::move(cookie).error());
    auto http = support::HttpRequest::get(state.services().web_api_base + "/files/search", pairs);
    apply_web_headers(state, http, *cookie);
    auto response = send_cloud_request(state, std::move(http), std::chrono::nanoseconds(0),
                                       kHiddenSearchLabel, true);
    if (!response) return fail(std::move(response).error());
    auto read = read_hidden_api_response(*response, kHiddenSearchLabel);
    if (!read) return fail(std::move(read).error());
    body = std::move(*read);
  } else {
    auto token = ensure_cloud_access_token(state, false);
    if (!token) return fail(std::move(token).error());
    // The request is rebuilt on each pass because its header holds the token. Only an expired
    // authorization leads to a second pass, with a forced renewal; a second expiry is returned as
    // the error, so the loop ends.
    for (bool retried = false;;) {
      auto http =
          support::HttpRequest::get(state.services().open_base + "/open/ufile/search", pairs)
              .with_header("Authorization", "Bearer " + *token);
      auto response = send_cloud_request(state, std::move(http), std::chrono::nanoseconds(0),
                                         kSearchLabel, true);
      if (!response) return fail(std::move(response).error());
      auto read = read_cloud_response(*response, false, true);
      if (read) {
        body = std::move(*read);
        break;
      }
      if (read.error().code != "cloud_authorization_expired" || retried) {
        return fail(std::move(read).error());
      }
      retried = true;
      token = ensure_cloud_access_token(state, true);
      if (!token) return fail(std::move(token).error());
    }
  }

  CloudSearchPage page = form_page(body, request.offset, limit, request.include_hidden);
  // Reached only after a successful read, so failures are not cached. The stored page is already
  // filtered and can be returned as it is.
  if (!request.include_hidden) store_cached_search(state, key, page);
  return page;
}

}  // namespace zoz::cloudqel
