// What the subtitle commands share: where the services are, the client each
// command call builds, the outcome classes of one request step, and the
// texts a rejected reply gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/http_client.h"
#include "support/json.h"

namespace zoz::subtitles {

inline constexpr const char* kDefaultOpenSubtitlesBase = "https://api.opensubtitles.com/api/v1";
inline constexpr const char* kDefaultAssrtBase = "https://api.assrt.net/v1";
inline constexpr const char* kOpenSubtitlesUserAgent = "QelKestrin/0.1.0";
inline constexpr const char* kAssrtUserAgent = "QelKestrin/0.2.7";

// The services and the limits of their requests.
struct SubtitleServices {
  std::string opensubtitles_base = kDefaultOpenSubtitlesBase;  // ends in /api/v1
  std::string assrt_base = kDefaultAssrtBase;                  // ends in /v1
  // Set-up of each connection.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // A request ends when less than 1 byte per second arrives for this long.
  std::chrono::seconds stall_window = std::chrono::seconds(60);
  // And when, past the floor's grace, less than its rate has arrived on
  // average: a trickle ends too.
  support::RateFloor rate_floor{4096, std::chrono::seconds(60)};
  // And, whatever arrives, when it has taken this long in all, redirects
  // included: a search, detail or download-link reply (at most 8 MiB, a
  // few kB as a rule) within a minute, a subtitle file (at most 12 MiB)
  // within five, so that a trickle just above the floor holds no call
  // longer.
  std::chrono::milliseconds answer_deadline = std::chrono::seconds(60);
  std::chrono::milliseconds file_deadline = std::chrono::minutes(5);
  // Extra certificate authority file (tests with an HTTPS double).
  std::string ca_file = {};
};

// ZOZIVEDED_OPENSUBTITLES_BASE and ZOZIVEDED_ASSRT_BASE (http or https
// addresses; anything else keeps the public address),
// ZOZIVEDED_SUBTITLE_CONNECT_TIMEOUT_SECONDS,
// ZOZIVEDED_SUBTITLE_STALL_SECONDS, ZOZIVEDED_SUBTITLE_RATE_FLOOR_SECONDS
// (the floor's grace), ZOZIVEDED_SUBTITLE_DEADLINE_SECONDS and
// ZOZIVEDED_SUBTITLE_FILE_DEADLINE_SECONDS (whole seconds, at least 1).
SubtitleServices subtitle_services_from_environment();

// A client for one command call: the user agent, the answer deadline as
// its total time limit, the connection and stall limits and the rate
// floor of `services`. The file request sets the file deadline itself.
support::HttpClient make_subtitle_client(const SubtitleServices& services,
                                         std::string_view user_agent);

// The codes and texts of one request step.
struct RequestStep {
  const char* network_code;     // not sent, or no reply
  const char* network_message;
  const char* rejected_code;    // status outside 200-299
  const char* rejected_label;   // for read_rejection_message
  const char* invalid_code;     // body unreadable or not decodable
  const char* invalid_message;
};

// Replies read whole are capped at this size; more is an unreadable body.
inline constexpr std::uint64_t kMaxReplyBytes = 8ull << 20;

// Sends the request and sorts the outcome: the body of a 2xx reply, or the
// step's network, rejected or invalid error (all retryable). A reply whose
// body ran out of time is no unreadable answer but the step's network
// failure, and says so (`timeout_error`: the rejected label and the
// reason). The decode is the caller's: a failed decode is
// `invalid_error(step)`.
support::CommandResult<std::string> send_request_step(const support::HttpClient& client,
                                                      support::HttpRequest request,
                                                      const RequestStep& step);
support::CommandError network_error(const RequestStep& step);
support::CommandError invalid_error(const RequestStep& step);
support::CommandError timeout_error(const RequestStep& step);

// The message of a reply whose status is outside 200-299: the service's
// "message" (or "error", or "error"."message", or "errmsg") text, else the label and
// the status in full-width brackets. `body` is the body as received (null
// when it could not be read); `content_type` the reply's header, whose
// charset decodes the body.
std::string read_rejection_message(std::uint16_t status, const std::string* content_type,
                                   const std::string* body, std::string_view label);

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> http_status_phrase(std::uint16_t status);

// Body bytes as text by the charset a Content-Type declares (UTF-8 when
// none or unknown); undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view body, const std::string* content_type);

// The service's own error text in a value: a string, or an object's
// "message" (else "msg") when it is a string; the fallback when that is
// missing or blank.
std::string provider_error_text(const support::Json& value, std::string fallback);

}  // namespace zoz::subtitles
