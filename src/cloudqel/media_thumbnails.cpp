/*
 * Finds a picture for a cloud file and brings it to disk. A request is answered from the in-memory
 * thumbnail cache if it can be; otherwise the caller's poster address is used, or for a video the
 * web API is asked with the account cookie. The chosen address is then fetched through the
 * remote-image cache on a blocking task, and the outcome goes into the thumbnail cache under the
 * same key that was looked up.
 */
#include "cloudqel/media_thumbnails.h"

#include "cache/remote_image_cache.h"
#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/playback_headers.h"
#include "support/task_runtime.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using support::Json;

// Set on each request separately, so a video without a usable poster can spend it twice: once
// asking for the address and once fetching the image.
constexpr auto kThumbnailTimeout = 8s;
constexpr const char* kVideoKind = "视频";

// The outer optional says whether a usable entry exists, the inner one is the remembered answer. A
// hit with an empty inner value therefore means that an earlier attempt gave no picture, and the
// caller must not take it for a miss. A cache that cannot be locked counts as a miss.
std::optional<std::optional<std::string>> lookup_thumbnail(CloudState& state,
                                                           const std::string& key) {
  auto cache = state.thumbnail_cache.lock();
  if (!cache) return std::nullopt;
  auto found = (*cache)->find(key);
  if (found == (*cache)->end()) return std::nullopt;
  auto now = state.clock().monotonic_now();
  auto age = now > found->second.stored_at ? now - found->second.stored_at
                                           : support::Clock::Duration::zero();
  // Fractions are cut off: an entry aged 299.9 s counts as 299 and still serves, one aged 300 s
  // does not. The old entry stays in the map until a new answer replaces it.
  if (std::chrono::duration_cast<std::chrono::seconds>(age).count() >= kThumbnailCacheSeconds) {
    return std::nullopt;
  }
  return found->second.image_path;
}

// Failing to lock the cache only loses the memory of this answer; the caller still returns the
// path it has.
void store_thumbnail(CloudState& state, const std::string& key, std::optional<std::string> path) {
  auto cache = state.thumbnail_cache.lock();
  if (!cache) return;
  (**cache)[key] = CachedThumbnail{std::move(path), state.clock().monotonic_now()};
}

// The web API's thumbnail address of a video, or none for any failure.
std::optional<std::string> ask_web_thumbnail(CloudState& state, std::string_view cookie,
                                             const std::string& pick_code) {
  auto request = support::HttpRequest::get(
      state.services().web_api_base + "/files/video?" +
      support::form_urlencode({{"pick_code", pick_code}, {"share_id", "0"}}));
  apply_web_headers(state, request, cookie);
  request.timeout = kThumbnailTimeout;
  auto response = send_cloud_data_request(state, std::move(request));
  if (!response) return std::nullopt;
  auto value = read_web_api_response(*response);
  if (!value) return std::nullopt;
  return find_thumbnail_url(state.services(), *value);
}

}  // namespace

// The objects are the outer loop and the keys the inner one, so a "cover_url" of the data object
// wins over a "thumb_url" inside `file`. An address that is refused does not end the search; the
// next key is tried.
std::optional<std::string> find_thumbnail_url(const CloudServices& services, const Json& response) {
  const Json* data = support::find_member(response, "data");
  if (data == nullptr) data = &response;
  if (!data->is_object()) return std::nullopt;
  std::vector<const Json*> candidates = {data};
  for (const char* key : {"file", "video_info"}) {
    const Json* inner = support::find_member(*data, key);
    if (inner != nullptr && inner->is_object()) candidates.push_back(inner);
  }
  for (const Json* candidate : candidates) {
    for (const char* key : {"thumb_url", "thumb", "video_thumb", "cover_url"}) {
      const Json* member = support::find_member(*candidate, key);
      if (member == nullptr) continue;
      auto text = json_value_to_text(*member);
      if (!text) continue;
      if (auto accepted = upgrade_cloud_url_scheme(services, *text)) return accepted;
    }
  }
  return std::nullopt;
}

support::CommandResult<std::optional<std::string>> get_media_thumbnail(
    CloudState& state, std::string_view pick_code_view, std::string_view kind_view,
    const std::optional<std::string>& poster_url) {
  using Answer = std::optional<std::string>;
  const std::string pick_code(support::trim(pick_code_view));
  if (pick_code.empty()) return Answer();
  const std::string kind(support::trim(kind_view));
  std::optional<std::string> poster;
  if (poster_url) poster = upgrade_cloud_url_scheme(state.services(), support::trim(*poster_url));

  // The unit separator keeps the parts apart, so "ab" with "c" and "a" with "bc" give different
  // keys. A poster address that was refused above gives the same key as no poster at all.
  const std::string key = pick_code + '\x1F' + kind + '\x1F' + poster.value_or("");
  // Looked up before the cloud state is locked, so a remembered answer is given even when that
  // lock would fail.
  if (auto cached = lookup_thumbnail(state, key)) return *cached;
  // What the lock call returns lives only as long as this if statement, so it is not held during
  // the requests below.
  if (auto session = lock_cloud_state(state); !session) return support::fail(session.error());

  std::optional<std::string> image = poster;
  std::optional<std::string> web_cookie;
  if (!image && kind == kVideoKind) {
    auto cookie = load_account_cookie(state);
    if (!cookie) return support::fail(std::move(cookie).error());
    // The early empty answers from here to the download are not stored, so the next call looks for
    // the cookie and the address again.
    if (!*cookie) return Answer();
    image = ask_web_thumbnail(state, **cookie, pick_code);
    if (!image) return Answer();
    web_cookie = std::move(**cookie);
  }
  if (!image) return Answer();

  // Captures the locals by reference, so it must not be kept beyond this call. Any status outside
  // 200 to 299 or a body that was not read in full yields none.
  auto download = [&]() -> std::optional<std::string> {
    auto request = support::HttpRequest::get(*image);
    request.with_header("User-Agent", kBrowserUserAgent);
    // Set only when the address came from the web API; a poster address is fetched without the
    // account cookie.
    if (web_cookie) {
      request.with_header("Cookie", *web_cookie);
      request.with_header("Referer", state.services().web_origin);
    }
    request.timeout = kThumbnailTimeout;
    request.max_body_bytes = cache::kMaxRemoteImageBytes;
    auto response = send_cloud_data_request(state, std::move(request));
    if (!response || response->status < 200 || response->status > 299 || response->body_error) {
      return std::nullopt;
    }
    return std::move(response->body);
  };
  std::optional<std::string> path;
  try {
    auto stored = support::TaskRuntime::shared().run_blocking(
        [&] { return cache::cached_remote_image(*image, download); });
    if (stored) path = support::to_valid_utf8(stored->string());
  } catch (...) {
    // A failed blocking task counts as an image that was not stored.
  }
  store_thumbnail(state, key, path);
  return path;
}

}  // namespace zoz::cloudqel
