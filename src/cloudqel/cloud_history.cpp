/*
 * Reads and reports the playback position of a cloud file, keyed by its trimmed pick code. Both
 * directions try the web API first when an account cookie exists; if it is missing or the answer
 * is refused, they go on to the open API with an access token, except for music. Reads fill
 * `history_cache`, and an accepted report erases the entry so that the next read fetches the new
 * position. `history_report_cache` is separate and only limits how often one file is reported.
 */
#include "cloudqel/cloud_history.h"

#include <limits>

#include "cloudqel/cloud_response.h"
#include "cloudqel/cloud_sender.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/playback_headers.h"
#include "cloudqel/token_refresh.h"
#include "support/multipart.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandResult;
using support::fail;
using support::Json;

constexpr const char* kReportLabel = "Qel 播放进度上报失败";
constexpr const char* kReadLabel = "Qel 播放记录获取失败";

// Only the web API requests carry this category; the open API requests below have no such field.
const char* category_of(bool music) { return music ? "3" : "1"; }

// A hit is an entry younger than 300 s (or stored ahead of the clock); the
// outer optional is the miss.
std::optional<std::optional<CloudPlaybackHistory>> lookup_cached_history(
    CloudState& state, const std::string& pick_code) {
  auto entries = state.history_cache.lock();
  // A cache that cannot be locked counts as a miss, and the store and forget helpers then do
  // nothing, so playback history goes on working without it.
  if (!entries) return std::nullopt;
  auto found = (*entries)->find(pick_code);
  if (found == (*entries)->end()) return std::nullopt;
  const auto now = state.clock().monotonic_now();
  // An entry exactly 300 s old is already a miss, one of 299 s is a hit. The first comparison
  // keeps an entry stamped later than `now` as a hit.
  if (now >= found->second.stored_at && now - found->second.stored_at >= kHistoryCacheLifetime) {
    return std::nullopt;
  }
  // A cached "no history" comes back as a filled outer optional that holds none. It is a hit and
  // saves asking the service again.
  return playback_history_from_cache(found->second.value);
}

void store_cached_history(CloudState& state, const std::string& pick_code,
                          const std::optional<CloudPlaybackHistory>& history) {
  auto entries = state.history_cache.lock();
  if (!entries) return;
  (**entries)[pick_code] =
      CloudCacheEntry{playback_history_cache_value(history), state.clock().monotonic_now()};
}

void forget_cached_history(CloudState& state, const std::string& pick_code) {
  if (auto entries = state.history_cache.lock()) (*entries)->erase(pick_code);
}

// The history cache's forgiving reading: a member of another type reads as
// none, like a missing one.
support::DecodeError text_or_empty(const Json& value, std::string& out, const support::ReadScope&) {
  // These readers assign `out` on each path and return no error, so one odd member cannot make the
  // whole cached entry unreadable.
  out = value.is_string() ? value.get<std::string>() : std::string();
  return std::nullopt;
}
support::DecodeError text_or_none(const Json& value, std::optional<std::string>& out,
                                  const support::ReadScope&) {
  out.reset();
  if (value.is_string()) out = value.get<std::string>();
  return std::nullopt;
}
support::DecodeError count_or_zero(const Json& value, std::uint64_t& out,
                                   const support::ReadScope&) {
  // A negative number, a fraction or a number written as text is not an unsigned number and reads
  // as 0.
  out = value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
  return std::nullopt;
}
support::DecodeError count_or_none(const Json& value, std::optional<std::uint64_t>& out,
                                   const support::ReadScope&) {
  out.reset();
  if (value.is_number_unsigned()) out = value.get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

// Written as the answer and as the cache keeps it; read only from the
// cache, where every member may be missing or of another type.
const support::RecordTable<CloudPlaybackHistory>& record_table(
    support::RecordTag<CloudPlaybackHistory>) {
  using H = CloudPlaybackHistory;
  using support::custom_codec;
  using support::field;
  // Needed for the two members that are not optional types; without it a missing `pickCode` or
  // `time` would not be accepted.
  constexpr auto kMayBeAbsent = support::Presence::may_be_absent;
  static const support::RecordTable<H> table(
      "CloudPlaybackHistory",
      {
          field<&H::pick_code>("pickCode", custom_codec<std::string, &text_or_empty>(),
                               kMayBeAbsent),
          field<&H::file_name>("fileName",
                               custom_codec<std::optional<std::string>, &text_or_none>()),
          field<&H::thumb>("thumb", custom_codec<std::optional<std::string>, &text_or_none>()),
          field<&H::time>("time", custom_codec<std::uint64_t, &count_or_zero>(), kMayBeAbsent),
          field<&H::add_time>("addTime",
                              custom_codec<std::optional<std::uint64_t>, &count_or_none>()),
      });
  return table;
}

Json playback_history_cache_value(const std::optional<CloudPlaybackHistory>& history) {
  // Null records that the service was asked and had no history, which differs from having no cache
  // entry.
  if (!history) return nullptr;
  return Json(support::OrderedJson(*history));
}

// Reverses `playback_history_cache_value`: the null stored for no history fails to decode and so
// becomes none again.
std::optional<CloudPlaybackHistory> playback_history_from_cache(const Json& value) {
  CloudPlaybackHistory history;
  // Anything but an object is no history; an object always reads.
  if (support::decode_json_value(value, history)) return std::nullopt;
  return history;
}

// Every other kind, the empty one included, is handled as not music and may use the open API.
bool is_music_kind(std::string_view kind) { return support::trim(kind) == "音乐"; }

std::optional<std::uint64_t> parse_history_number(const Json& value) {
  return read_unsigned_value(value);
}

std::optional<CloudPlaybackHistory> parse_playback_history(const CloudServices& services,
                                                           const Json& answer,
                                                           std::string_view requested) {
  if (!answer.is_object()) return std::nullopt;
  const Json* data = support::find_member(answer, "data");
  // An answer whose `data` is missing or is not an object, such as {"data": []}, means no history
  // rather than an error.
  if (data == nullptr || !data->is_object()) return std::nullopt;
  auto text_of = [data](std::string_view key) -> std::optional<std::string> {
    const Json* member = support::find_member(*data, key);
    return member == nullptr ? std::nullopt : json_value_to_text(*member);
  };
  auto number_of = [data](std::string_view key) -> std::optional<std::uint64_t> {
    const Json* member = support::find_member(*data, key);
    return member == nullptr ? std::nullopt : parse_history_number(*member);
  };

  CloudPlaybackHistory history;
  auto pick_code = text_of("pick_code");
  // The blank test uses a trimmed view, but a code from the answer is kept as it came. The
  // requested code stands in when the answer gives none.
  history.pick_code =
      pick_code && !support::trim(*pick_code).empty() ? *pick_code : std::string(requested);
  history.file_name = text_of("file_name");
  // The thumbnail is kept only if `upgrade_cloud_url_scheme` accepts it; otherwise the field stays
  // none and the rest of the history is still returned.
  if (auto thumb = text_of("thumb"); thumb && upgrade_cloud_url_scheme(services, *thumb)) {
    history.thumb = std::move(thumb);
  }
  // A missing position becomes 0, the start, while a missing `add_time` stays none.
  history.time = number_of("time").value_or(0);
  history.add_time = number_of("add_time");
  return history;
}

// Checks and claims the report slot under one lock, so two threads reporting the same file cannot
// both pass. The stamp is set before the request goes out. A refused call leaves it alone, so
// frequent calls cannot push the next report further away.
bool should_report_history(CloudState& state, const std::string& pick_code) {
  auto entries = state.history_report_cache.lock();
  if (!entries) return true;
  const auto now = state.clock().monotonic_now();
  auto found = (*entries)->find(pick_code);
  if (found != (*entries)->end()) {
    const auto last = found->second.stored_at;
    // A stamp later than `now` also refuses, and testing that first keeps the difference from
    // going negative.
    if (now < last || now - last < kHistoryReportGap) return false;
  }
  (**entries)[pick_code] = CloudCacheEntry{nullptr, now};
  return true;
}

CommandResult<void> report_qel_playback_history(CloudState& state, const std::string& pick_code,
                                                const std::string& kind, std::uint64_t time,
                                                std::optional<bool> watch_end) {
  const std::string code(support::trim(pick_code));
  if (code.empty()) return support::Ok{};
  // Comes after the blank check, so an empty code never takes a slot. A report held back here
  // returns success, and the caller cannot tell it from one that was sent.
  if (!should_report_history(state, code)) return support::Ok{};
  const bool music = is_music_kind(kind);

  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  // A cookie that fails to load has already ended the call; an empty result means there is no web
  // session, and the open API is used instead.
  if (*cookie) {
    auto request = support::HttpRequest::post_form(state.services().web_api_base + "/files/history",
                                                   {{"op", "update"},
                                                    {"pick_code", code},
                                                    {"time", std::to_string(time)},
                                                    {"category", category_of(music)},
                                                    {"share_id", "0"}});
    apply_web_headers(state, request, **cookie);
    auto response = send_cloud_data_request(state, std::move(request));
    // A network failure ends the call here. Only an answer that arrived and was refused leads on
    // to the open API.
    if (!response) return fail(network_error(kReportLabel));
    if (read_web_api_response(*response)) {
      forget_cached_history(state, code);
      return support::Ok{};
    }
  }
  // Music has no open API route, so its report ends here with success, with or without a web
  // session.
  if (music) return support::Ok{};

  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  // `watch_end` is sent only on this route, and an absent value counts as not finished.
  auto request = support::HttpRequest::post_multipart(
                     state.services().open_base + "/open/video/history",
                     {{"pick_code", code},
                      {"time", std::to_string(time)},
                      {"watch_end", watch_end.value_or(false) ? "1" : "0"}})
                     .with_header("Authorization", "Bearer " + *token);
  auto response =
      send_cloud_request(state, std::move(request), std::chrono::nanoseconds(0), kReportLabel, false);
  if (!response) return fail(std::move(response).error());
  auto body = read_cloud_response(*response, false, true);
  if (!body) return fail(std::move(body).error());
  // Without this, a read within the cache lifetime would return the position from before the
  // report.
  forget_cached_history(state, code);
  return support::Ok{};
}

CommandResult<std::optional<CloudPlaybackHistory>> get_qel_playback_history(
    CloudState& state, const std::string& pick_code, const std::string& kind) {
  const std::string code(support::trim(pick_code));
  if (code.empty()) return std::optional<CloudPlaybackHistory>();
  // The hit may itself hold none, so the test is on the outer optional and the inner one is
  // returned as it is.
  if (auto cached = lookup_cached_history(state, code)) return std::move(*cached);
  const bool music = is_music_kind(kind);

  auto cookie = load_account_cookie(state);
  if (!cookie) return fail(std::move(cookie).error());
  if (*cookie) {
    auto request = support::HttpRequest::get(
        state.services().web_api_base + "/files/history",
        {{"pick_code", code}, {"fetch", "one"}, {"category", category_of(music)}, {"share_id", "0"}});
    apply_web_headers(state, request, **cookie);
    auto response = send_cloud_data_request(state, std::move(request));
    if (!response) return fail(network_error(kReadLabel));
    if (auto body = read_web_api_response(*response)) {
      auto history = parse_playback_history(state.services(), *body, code);
      // Stored even when none. The failure paths return before any store, so an error is not
      // remembered and the next read asks again.
      store_cached_history(state, code, history);
      return history;
    }
  }
  // This none is not cached, so the next music read asks the web API again if there is a session.
  if (music) return std::optional<CloudPlaybackHistory>();

  auto token = ensure_cloud_access_token(state, false);
  if (!token) return fail(std::move(token).error());
  auto request = support::HttpRequest::get(state.services().open_base + "/open/video/history",
                                           {{"pick_code", code}})
                     .with_header("Authorization", "Bearer " + *token);
  auto response =
      send_cloud_request(state, std::move(request), std::chrono::nanoseconds(0), kReadLabel, true);
  if (!response) return fail(std::move(response).error());
  auto body = read_cloud_response(*response, false, true);
  if (!body) return fail(std::move(body).error());
  auto history = parse_playback_history(state.services(), *body, code);
  // The same entry is written whichever route answered, so later reads do not depend on the route.
  store_cached_history(state, code, history);
  return history;
}

}  // namespace zoz::cloudqel
