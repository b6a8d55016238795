// The rules of every conversation with TMDB: where its web API (version 3)
// and its image server live, how a request is addressed and authenticated,
// the time limits, and the texts a failure turns into.
//
// The credential goes as the query parameter `api_key`, or, for a setting
// whose mode is exactly "v4", as a Bearer token in the Authorization
// header (which the HTTP client keeps to TMDB's origin and never logs).
// Nothing here logs an address: the v3 form carries the key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/lenient_json.h"
#include "support/url.h"

namespace zoz::library {

inline constexpr const char* kDefaultTmdbBase = "https://api.themoviedb.org/3";
inline constexpr const char* kDefaultTmdbImageBase = "https://image.tmdb.org/t/p";
inline constexpr const char* kTmdbUserAgent = "QelKestrin/0.1";

// A search, details or season answer is a few kB to a few hundred; one
// above this is refused (it would cost many times its size once parsed).
inline constexpr std::uint64_t kMaxTmdbAnswerBytes = 4ull << 20;

// Where TMDB is and how long a request may wait. From the environment in
// the program (ZOZIVEDED_TMDB_BASE, ZOZIVEDED_TMDB_IMAGE_BASE,
// ZOZIVEDED_TMDB_CONNECT_TIMEOUT_SECONDS, ZOZIVEDED_TMDB_STALL_SECONDS,
// ZOZIVEDED_TMDB_RATE_FLOOR_SECONDS, ZOZIVEDED_TMDB_DEADLINE_SECONDS);
// tests point it at their double.
struct TmdbServices {
  std::string api_base = kDefaultTmdbBase;
  std::string image_base = kDefaultTmdbImageBase;
  // Search, details and season requests: a connect time-out, an abort when
  // fewer than 1 byte per second arrive for `stall_window`, one when, past
  // the floor's grace, fewer than its rate have arrived on average (a
  // trickle), and a deadline for the whole request, redirects included
  // (an answer is a few kB to a few hundred, in seconds: a trickle just
  // above the floor holds a dialog no longer than this); each answer is
  // capped at kMaxTmdbAnswerBytes.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds stall_window = std::chrono::seconds(60);
  support::RateFloor rate_floor{4096, std::chrono::seconds(60)};
  std::chrono::milliseconds answer_deadline = std::chrono::seconds(60);
  // Set by a scrape: its requests end as soon as it is cancelled.
  support::CancelFlag cancel = nullptr;
  // The image downloads and the key test: 12 s per request.
  std::chrono::milliseconds image_timeout = std::chrono::seconds(12);
};

TmdbServices tmdb_services_from_environment();

// The stored credential and how it travels ("v3", "v4" or none).
struct TmdbSettings {
  std::string api_key;
  bool verified = false;
  std::optional<std::string> auth_mode;

  friend bool operator==(const TmdbSettings&, const TmdbSettings&) = default;
};

// A GET of the API base followed by `path`, authenticated by the settings,
// with the query pairs after `api_key`, its answer capped at
// kMaxTmdbAnswerBytes and ended by the services' cancel flag.
support::HttpRequest tmdb_request(const TmdbServices& services, std::string_view path,
                                  const TmdbSettings& settings, const support::QueryPairs& query);

// The client of search, details and season requests: user agent
// "QelKestrin/0.1", the answer deadline as the total limit, the connect
// time-out, the stall abort and the rate floor of the services.
support::HttpClient tmdb_api_client(const TmdbServices& services);
// The client of image downloads: user agent "QelKestrin/0.1", 12 s.
support::HttpClient tmdb_image_client(const TmdbServices& services);

// "<image base>/<size><path>"; none for an empty path or one longer than
// kMaxImagePathBytes (TMDB's are some 32 bytes).
std::optional<std::string> tmdb_image_url(const TmdbServices& services, std::string_view size,
                                          std::string_view path);
// The same from a JSON value: only a non-empty string counts.
std::optional<std::string> tmdb_image_url(const TmdbServices& services, std::string_view size,
                                          const support::Json* path);

// A refused answer's text: `status_message`, else `message`, when a
// string; else "HTTP <status>".
std::string tmdb_error_text(std::uint16_t status, std::string_view body);

// "movie" or "tv" from a kind text (ASCII case and blanks ignored; 电影,
// 电视, 剧集, 电视剧); none for anything else.
std::optional<std::string> parse_tmdb_kind(std::string_view text);

// TMDB's answers are read by the lenient look-ups of support/lenient_json.h:
// a member of the wrong JSON type counts as absent.
using support::integer_member;
using support::member_of;
using support::string_member;
// The first four bytes of a date text when they end on a character
// boundary.
std::optional<std::string> tmdb_year_of(std::string_view date);

support::CommandError tmdb_error(std::string_view code, std::string_view message, bool retryable);

}  // namespace zoz::library
