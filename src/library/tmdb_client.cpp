/*
 * Prepares the exchanges with TMDB: service settings from the environment, authenticated GET
 * requests, HTTP clients with their limits, and small readers for values in the answers. A caller
 * passes the same TmdbServices to tmdb_request and tmdb_api_client and sends the one through the
 * other; artwork goes through tmdb_image_url and tmdb_image_client instead. Nothing here sends a
 * request or keeps state between calls.
 */
#include "library/tmdb_client.h"

#include <cstdlib>
#include <limits>

#include "library/text_bounds.h"
#include "support/environment.h"
#include "support/text.h"

namespace zoz::library {
namespace {

// An unset or blank variable gives the fallback. Trailing slashes are dropped because the paths
// appended later begin with one: "host/3//" becomes "host/3". A lone "/" stays, as the loop stops
// at one character.
std::string base_from_environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr ? std::string(support::trim(value)) : std::string();
  if (text.empty()) text = fallback;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

TmdbServices tmdb_services_from_environment() {
  TmdbServices services;
  services.api_base = base_from_environment("ZOZIVEDED_TMDB_BASE", kDefaultTmdbBase);
  services.image_base = base_from_environment("ZOZIVEDED_TMDB_IMAGE_BASE", kDefaultTmdbImageBase);
  // Each limit is replaced only when its variable yields a value; otherwise the default from
  // TmdbServices stands.
  if (auto connect = support::seconds_from_environment("ZOZIVEDED_TMDB_CONNECT_TIMEOUT_SECONDS")) {
    services.connect_timeout = std::chrono::seconds(*connect);
  }
  if (auto stall = support::seconds_from_environment("ZOZIVEDED_TMDB_STALL_SECONDS")) {
    services.stall_window = std::chrono::seconds(*stall);
  }
  if (auto grace = support::seconds_from_environment("ZOZIVEDED_TMDB_RATE_FLOOR_SECONDS")) {
    // Only the grace period can be set; the rate itself keeps its default.
    services.rate_floor.grace = std::chrono::seconds(*grace);
  }
  if (auto deadline = support::seconds_from_environment("ZOZIVEDED_TMDB_DEADLINE_SECONDS")) {
    services.answer_deadline = std::chrono::seconds(*deadline);
  }
  return services;
}

support::HttpRequest tmdb_request(const TmdbServices& services, std::string_view path,
                                  const TmdbSettings& settings, const support::QueryPairs& query) {
  // The comparison is exact: a missing mode, "v3" and even "V4" all send the key as a query
  // parameter.
  const bool bearer = settings.auth_mode == std::optional<std::string>("v4");
  support::QueryPairs pairs;
  if (!bearer) pairs.emplace_back("api_key", settings.api_key);
  pairs.insert(pairs.end(), query.begin(), query.end());
  // The path is appended as it stands, so it must begin with a slash.
  support::HttpRequest request = support::HttpRequest::get(services.api_base + std::string(path), pairs);
  if (bearer) request.with_header("Authorization", "Bearer " + settings.api_key);
  request.max_body_bytes = kMaxTmdbAnswerBytes;
  // The size cap and the cancel flag travel with the request, while the time limits belong to the
  // client that sends it.
  request.cancel = services.cancel;
  return request;
}

support::HttpClient tmdb_api_client(const TmdbServices& services) {
  support::HttpClientOptions options;
  // Every request to the service names the client, as the key test's do.
  options.user_agent = kTmdbUserAgent;
  options.timeout = services.answer_deadline;
  options.connect_timeout = services.connect_timeout;
  // The cast drops fractions of a second: a window of 1500 ms becomes 1 s, and one below a second
  // becomes 0.
  options.low_speed =
      support::LowSpeedLimit{1, std::chrono::duration_cast<std::chrono::seconds>(services.stall_window)};
  options.rate_floor = services.rate_floor;
  return support::HttpClient(std::move(options));
}

support::HttpClient tmdb_image_client(const TmdbServices& services) {
  support::HttpClientOptions options;
  options.user_agent = kTmdbUserAgent;
  // The short total limit bounds a slow download here, so neither a stall limit nor a rate floor
  // is set.
  options.timeout = services.image_timeout;
  options.connect_timeout = services.connect_timeout;
  return support::HttpClient(std::move(options));
}

std::optional<std::string> tmdb_image_url(const TmdbServices& services, std::string_view size,
                                          std::string_view path) {
  if (path.empty() || path.size() > kMaxImagePathBytes) return std::nullopt;
  // The path brings its own slash: size "w185" and path "/a.jpg" give the base followed by
  // "/w185/a.jpg".
  return services.image_base + "/" + std::string(size) + std::string(path);
}

std::optional<std::string> tmdb_image_url(const TmdbServices& services, std::string_view size,
                                          const support::Json* path) {
  // A title without artwork may carry a JSON null here. The type is checked first because get_ref
  // demands a string.
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return tmdb_image_url(services, size, path->get_ref<const std::string&>());
}

std::string tmdb_error_text(std::uint16_t status, std::string_view body) {
  auto parsed = support::parse_json(body);
  if (parsed) {
    const support::Json* value = support::find_member(*parsed, "status_message");
    // The second name is tried only when the first is absent. A status_message of another type is
    // not passed over for message but leads to the "HTTP 404" form.
    if (value == nullptr) value = support::find_member(*parsed, "message");
    if (value != nullptr && value->is_string()) return value->get<std::string>();
  }
  return "HTTP " + std::to_string(status);
}

std::optional<std::string> parse_tmdb_kind(std::string_view text) {
  // Lowercasing touches ASCII only, so " TV " becomes "tv" while the Chinese words are compared as
  // they are.
  const std::string kind = support::ascii_lowercase(support::trim(text));
  if (kind.empty()) return std::nullopt;
  if (kind == "tv" || kind == "电视" || kind == "剧集" || kind == "电视剧") return "tv";
  if (kind == "movie" || kind == "电影") return "movie";
  return std::nullopt;
}

std::optional<std::string> tmdb_year_of(std::string_view date) {
  // "2019-05-01" gives "2019", and an empty date gives none. Only the length and the character
  // boundaries are checked, not that the bytes are digits.
  if (date.size() < 4) return std::nullopt;
  // A byte after the cut that continues a UTF-8 sequence: no boundary.
  if (date.size() > 4 && (static_cast<unsigned char>(date[4]) & 0xC0) == 0x80) return std::nullopt;
  const std::string year(date.substr(0, 4));
  // Catches what the check of the fifth byte cannot: a text of exactly four bytes that ends inside
  // a character, or malformed bytes.
  if (!support::is_valid_utf8(year)) return std::nullopt;
  return year;
}

support::CommandError tmdb_error(std::string_view code, std::string_view message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

}  // namespace zoz::library
