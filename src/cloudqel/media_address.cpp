/*
 * Turns a pick code into addresses that can be played or downloaded.
 * `resolve_cloud_playback_source` tries the cache, then the web API with the account cookie, then
 * the open platform with an access token, and gathers what it finds in one working list that is
 * stored and answered. `resolve_cloud_media_url` picks one address from that list for a video and
 * asks for a download address for other files. A sign-in failure on the open platform leads to one
 * forced token renewal, not more. The cache, clock and credentials are reached through
 * `CloudState`.
 */
#include "cloudqel/media_address.h"

#include <limits>

#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/play_response.h"
#include "cloudqel/playback_headers.h"
#include "cloudqel/token_refresh.h"
#include "support/media_extensions.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using support::CommandError;
using support::CommandResult;
using support::fail;
using support::Json;

// Applies to each request on its own. One resolve can send two web requests and then the download
// and open-platform ones, so it may take longer than 8 seconds in all.
constexpr auto kRequestTimeout = 8s;

CommandError flagged(std::string_view code, std::string_view message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

CommandError media_url_missing() {
  return flagged("cloud_media_url_missing", "Qel 未返回可播放地址，请检查文件权限或登录状态", true);
}

CommandError media_url_expired() {
  return flagged("cloud_media_url_expired", "Qel 返回的媒体地址已过期，请稍后重试", true);
}

bool has_origin(const CloudVideoSources& sources) {
  for (const auto& source : sources) {
    if (source.is_origin) return true;
  }
  return false;
}

// A source of the working list with the same id is replaced in place; one
// with the same address makes the new source redundant; else it is added.
void merge_source(CloudVideoSources& working, CloudVideoSource source) {
  // The id pass runs over the whole list before addresses are compared. With kept sources (id 1,
  // address x) and (id 2, address y), a new (id 2, address x) replaces the second; comparing
  // addresses first would have dropped it.
  for (auto& kept : working) {
    if (kept.id == source.id) {
      kept = std::move(source);
      return;
    }
  }
  for (const auto& kept : working) {
    if (kept.url == source.url) return;
  }
  working.push_back(std::move(source));
}

// Addresses that are not http or https are never handed on.
CloudVideoSources only_fetchable(CloudVideoSources sources) {
  std::erase_if(sources, [](const CloudVideoSource& s) { return !support::is_http_url(s.url); });
  return sources;
}

std::string query_url(const std::string& base, std::string_view path,
                      const support::QueryPairs& pairs) {
  return base + std::string(path) + "?" + support::form_urlencode(pairs);
}

// Answers from the cache only when the entry is young enough, every address in it is still fresh,
// and it holds an original if one is wanted. A cache whose lock fails counts as a miss.
std::optional<CloudVideoSources> lookup_playback_sources(CloudState& state,
                                                         const std::string& pick_code,
                                                         bool include_origin) {
  // The entry is copied out so that the checks below run without the cache lock.
  std::optional<CachedPlaybackSources> entry;
  if (auto cache = state.playback_source_cache.lock()) {
    auto found = (*cache)->find(pick_code);
    if (found != (*cache)->end()) entry = found->second;
  }
  if (!entry) return std::nullopt;
  auto now = state.clock().monotonic_now();
  // A clock reading not later than the stored time gives age zero instead of a negative span.
  auto age = now > entry->stored_at ? now - entry->stored_at : support::Clock::Duration::zero();
  if (age >= std::chrono::seconds(kPlaybackSourceCacheSeconds)) return std::nullopt;
  std::uint64_t unix_now = support::unix_now_seconds(state.clock());
  for (const auto& source : entry->sources) {
    // One stale address rejects the whole entry, so the caller fetches a complete new set and
    // never gets a thinned one.
    if (!is_media_url_fresh(source.url, unix_now)) return std::nullopt;
  }
  // Works one way only: an entry stored with an original also serves calls that do not want it,
  // since the filter removes it.
  if (include_origin && !entry->has_origin) return std::nullopt;
  return filter_video_sources(entry->sources, include_origin);
}

CloudVideoSources store_and_filter(CloudState& state, const std::string& pick_code,
                                   CloudVideoSources working, bool include_origin) {
  sort_video_sources(working);
  // The flag and the answer must be taken before `working` is moved into the cache. The unfiltered
  // list is what gets stored, so a later call with another `include_origin` can use it.
  bool origin = has_origin(working);
  CloudVideoSources answer = filter_video_sources(working, include_origin);
  store_playback_sources(state, pick_code, std::move(working), origin);
  return answer;
}

}  // namespace

CommandError missing_pick_code_error() {
  return flagged("cloud_file_missing_pick_code", "该云端文件没有可用的播放标识", false);
}

// Looks only at the last path component and takes what follows its last dot: "a/b.tar.gz" gives
// "gz". ".mp4" gives none because its only dot comes first, while "clip." gives an empty
// extension, not none.
std::optional<std::string> cloud_file_extension(std::string_view file_name) {
  std::size_t slash = file_name.find_last_of("/\\");
  std::string_view component =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (component.empty() || component == "..") return std::nullopt;
  std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(component.substr(dot + 1));
}

bool is_cloud_video_file(std::string_view file_name) {
  auto extension = cloud_file_extension(file_name);
  return extension && support::is_valid_utf8(*extension) &&
         support::is_media_video_extension(*extension);
}

// Reads the expiry from the query parameter `t`. The first `t` decides; an address without one
// counts as fresh, and one that cannot be parsed, or whose `t` is not a decimal number, does not.
bool is_media_url_fresh(std::string_view url, std::uint64_t now_seconds) {
  auto parsed = support::parse_url(url);
  if (!parsed) return false;
  std::string_view query = parsed->query;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // After the last pair `start` is put one past the end to stop the loop: for "a=1" (size 3) it
    // becomes 4. An empty query makes one pass and ends as well.
    start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name = support::percent_decode(pair.substr(0, eq), true);
    if (name != "t") continue;
    std::string value =
        eq == std::string_view::npos ? std::string() : support::percent_decode(pair.substr(eq + 1));
    const std::optional<std::uint64_t> expiry = support::parse_decimal_u64(value);
    if (!expiry) return false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The sum is capped at the largest value. Without this it could wrap round to a small number
    // and make an expired address look fresh.
    std::uint64_t limit =
        now_seconds > kMax - kMediaUrlMarginSeconds ? kMax : now_seconds + kMediaUrlMarginSeconds;
    // Strictly greater: an address that expires exactly at now plus the margin is already refused.
    return *expiry > limit;
  }
  return true;
}

std::string default_header_block(const CloudState& state) {
  return format_header_block(default_playback_headers(state.services()));
}

CloudVideoSources filter_video_sources(const CloudVideoSources& sources, bool include_origin) {
  if (include_origin) return sources;
  CloudVideoSources out;
  for (const auto& source : sources) {
    if (!source.is_origin) out.push_back(source);
  }
  return out;
}

// Replaces any earlier entry for the code and restarts its age. If the lock fails nothing is
// stored and no error is raised; the cost is another fetch next time. `has_origin` must match the
// list, because the lookup trusts the flag and does not scan.
void store_playback_sources(CloudState& state, std::string_view pick_code,
                            CloudVideoSources sources, bool has_origin) {
  auto cache = state.playback_source_cache.lock();
  if (!cache) return;
  (**cache)[std::string(pick_code)] =
      CachedPlaybackSources{std::move(sources), state.clock().monotonic_now(), has_origin};
}

void forget_playback_sources(CloudState& state, std::string_view pick_code) {
  // Trimmed in the same way as in `resolve_cloud_media_url`, so a code with spaces around it finds
  // the entry stored through that function. An unknown key erases nothing.
  std::string key(support::trim(pick_code));
  if (auto cache = state.playback_source_cache.lock()) (*cache)->erase(key);
}

// Has three outcomes: an error, an address, or success with no address. The last covers `data`
// that is absent or not an object, and members without an http(s) address; callers treat it
// differently from a failure.
CommandResult<std::optional<std::string>> fetch_cloud_download_url(CloudState& state,
                                                                   std::string_view access_token,
                                                                   std::string_view pick_code) {
  auto request = support::HttpRequest::post_form(state.services().open_base + "/open/ufile/downurl",
                                                 {{"pick_code", std::string(pick_code)}});
  request.with_header("Authorization", "Bearer " + std::string(access_token));
  request.timeout = kRequestTimeout;
  auto response =
      send_cloud_request(state, std::move(request), 250ms, "Qel 文件地址获取失败", true);
  if (!response) return fail(std::move(response).error());
  auto value = read_cloud_response(*response, false, true);
  if (!value) return fail(std::move(value).error());
  const Json* data = support::find_member(*value, "data");
  if (data == nullptr || !data->is_object()) return std::optional<std::string>();
  // The members are searched by value and their keys ignored; the first usable address wins.
  for (const auto& [key, member] : data->items()) {
    auto url = find_json_url(member);
    // An address of another scheme is passed over: only http(s) is fetched.
    if (url && support::is_http_url(*url)) return url;
  }
  return std::optional<std::string>();
}

CommandResult<CloudVideoSources> fetch_open_video_sources(CloudState& state,
                                                          std::string_view access_token,
                                                          std::string_view pick_code) {
  auto request = support::HttpRequest::get(query_url(state.services().open_base, "/open/video/play",
                                                     {{"pick_code", std::string(pick_code)}}));
  request.with_header("Authorization", "Bearer " + std::string(access_token));
  request.timeout = kRequestTimeout;
  auto response =
      send_cloud_request(state, std::move(request), 0ms, "Qel 视频播放地址获取失败", true);
  if (!response) return fail(std::move(response).error());
  auto value = read_cloud_response(*response, false, true);
  if (!value) return fail(std::move(value).error());
  auto sources = only_fetchable(parse_open_video_sources(state.services(), *value));
  // Tested after the filter, so a list with nothing but other schemes is an error too, and a
  // successful result always holds at least one source.
  if (sources.empty()) {
    return fail(flagged("cloud_video_sources_empty",
                        "Qel 未返回可播放清晰度，请检查文件转码状态或会员权限", true));
  }
  return sources;
}

CommandResult<CloudVideoSources> fetch_web_video_sources(CloudState& state, std::string_view cookie,
                                                         std::string_view pick_code, bool local) {
  support::QueryPairs query = {{"pick_code", std::string(pick_code)}, {"share_id", "0"}};
  // Only the `local` parameter separates the two web requests that the playback resolver makes.
  if (local) query.emplace_back("local", "1");
  auto request =
      support::HttpRequest::get(query_url(state.services().web_api_base, "/files/video", query));
  apply_web_headers(state, request, cookie);
  request.timeout = kRequestTimeout;
  auto response = send_cloud_data_request(state, std::move(request));
  if (!response) {
    // The transport's own error is replaced by a fixed text and not passed on.
    return fail(flagged("cloud_network_error", "Qel 播放地址获取失败：网络请求失败", true));
  }
  auto value = read_web_api_response(*response);
  if (!value) return fail(std::move(value).error());
  auto sources = only_fetchable(parse_video_sources(state.services(), *value, cookie));
  if (sources.empty()) {
    return fail(flagged("cloud_video_sources_empty",
                        "Qel 未返回可播放清晰度，请检查文件转码状态或会员权限", true));
  }
  return sources;
}

CommandResult<CloudVideoSources> resolve_cloud_playback_source(CloudState& state,
                                                               std::string_view pick_code_view,
                                                               bool include_origin) {
  if (pick_code_view.empty()) return fail(missing_pick_code_error());
  const std::string pick_code(pick_code_view);
  if (auto cached = lookup_playback_sources(state, pick_code, include_origin)) return *cached;

  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  CloudVideoSources working;

  if (*cookie) {
    if (include_origin) {
      // A failed web request is not reported: the list just stays shorter and the open platform is
      // tried below.
      if (auto local = fetch_web_video_sources(state, **cookie, pick_code, true)) {
        for (auto& source : *local) {
          // The local answer contributes originals only, and the remote one below contributes only
          // the other qualities.
          if (source.is_origin) merge_source(working, std::move(source));
        }
        sort_video_sources(working);
      }
    }
    if (auto remote = fetch_web_video_sources(state, **cookie, pick_code, false)) {
      for (auto& source : *remote) {
        if (!source.is_origin) merge_source(working, std::move(source));
      }
      sort_video_sources(working);
    }
    // Enough was found, so no token is needed. If an original is wanted but missing, the sources
    // gathered so far are kept and the open platform adds to them.
    if (!working.empty() && (!include_origin || has_origin(working))) {
      return store_and_filter(state, pick_code, std::move(working), include_origin);
    }
  }

  bool force = false;
  // Runs at most twice, since `continue` is reached only while `force` is false. If the download
  // request fails sign-in in both rounds, the second failure is passed over and the video request
  // still gets its turn.
  for (;;) {
    auto token = ensure_cloud_access_token(state, force);
    if (!token) {
      // Without a token, the qualities already found through the web API are answered, even when
      // the wanted original is missing.
      if (!working.empty()) {
        return store_and_filter(state, pick_code, std::move(working), include_origin);
      }
      return fail(std::move(token).error());
    }
    // Tested anew in each round: if the original was added before the video request failed
    // sign-in, the second round does not fetch it again.
    if (include_origin && !has_origin(working)) {
      auto download = fetch_cloud_download_url(state, *token, pick_code);
      if (download && *download) {
        append_origin_source(working, **download, default_header_block(state));
      } else if (!download && is_sign_in_failure(download.error()) && !force) {
        force = true;
        continue;
      }
    }
    auto open = fetch_open_video_sources(state, *token, pick_code);
    if (open) {
      for (auto& source : *open) merge_source(working, std::move(source));
      sort_video_sources(working);
    } else if (is_sign_in_failure(open.error()) && !force) {
      force = true;
      continue;
    } else if (working.empty()) {
      // This error surfaces only when nothing at all was gathered; otherwise the partial list is
      // stored and answered.
      return fail(std::move(open).error());
    }
    return store_and_filter(state, pick_code, std::move(working), include_origin);
  }
}

CommandResult<std::string> resolve_cloud_media_url(CloudState& state,
                                                   std::string_view pick_code_view,
                                                   std::string_view file_name) {
  const std::string pick_code(support::trim(pick_code_view));
  if (pick_code.empty()) return fail(missing_pick_code_error());

  // Videos go through the playback sources with the original included, so they can also be
  // answered from the cache. Other files skip it and need a token at once.
  if (is_cloud_video_file(file_name)) {
    auto sources = resolve_cloud_playback_source(state, pick_code, true);
    if (!sources) return fail(std::move(sources).error());
    const CloudVideoSource* widest = nullptr;
    for (const auto& source : *sources) {
      // The greatest width wins, then the greatest height: 1920x1080 beats 1920x800. On a full tie
      // `>=` lets the later source win, so the list order matters.
      if (widest == nullptr || source.width > widest->width ||
          (source.width == widest->width && source.height >= widest->height)) {
        widest = &source;
      }
    }
    if (widest == nullptr) return fail(media_url_missing());
    return widest->url;
  }

  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  bool forced = false;
  bool fetched_again = false;
  // Two separate allowances bound the loop: one forced token and one repeat after a stale address.
  // At most three requests are sent, for example sign-in failure, stale address, final answer.
  for (;;) {
    auto url = fetch_cloud_download_url(state, *token, pick_code);
    if (!url) {
      if (is_sign_in_failure(url.error()) && !forced) {
        forced = true;
        // Replaces the token used by the next round; if the forced renewal fails, its error ends
        // the call.
        token = ensure_cloud_access_token(state, true);
        if (!token) return fail(std::move(token).error());
        continue;
      }
      return fail(std::move(url).error());
    }
    // A successful answer without an address is final; asking again is kept for sign-in failures
    // and stale addresses.
    if (!*url) return fail(media_url_missing());
    if (is_media_url_fresh(**url, support::unix_now_seconds(state.clock())))
      return std::move(**url);
    // A second stale address ends the call with the expired error, so an address that fails the
    // freshness test is never returned from here.
    if (fetched_again) return fail(media_url_expired());
    fetched_again = true;
  }
}

}  // namespace zoz::cloudqel
