// Reading the cloud service's answers: its JSON envelope, its error codes
// and messages; the small JSON readings every cloud parser shares are the
// lenient readings of support/lenient_json.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/lenient_json.h"

namespace zoz::cloudqel {

struct CloudState;

// The lenient readings of the service's values (support/lenient_json.h).
using support::first_bool;
using support::first_text;
using support::first_unsigned;
using support::json_value_to_bool;
using support::json_value_to_int;
using support::json_value_to_string;
using support::json_value_to_text;
using support::read_unsigned_value;

// Whether the text is empty or all white space.
bool is_blank(std::string_view text);
// The body without any UTF-8 byte order marks before it.
std::string_view skip_byte_order_marks(std::string_view body);

// Whether the envelope reports no failure (`state`, `code`, `errno`,
// `error`); `ignore_state` skips `state`.
bool is_cloud_envelope_ok(const support::Json& value, bool ignore_state);
// The service's error code: the first of code, errno, errCode, err_code,
// error_code holding a text or an integer; none when that is "" or "0".
std::optional<std::string> extract_cloud_error_code(const support::Json& value);
// The service's message (message, else msg, else error), or "Qel 接口请求失败".
std::string extract_cloud_error_message(const support::Json& value);
// Whether a message speaks of the token, authorisation, login or expiry.
bool is_auth_error_message(std::string_view message);

// The member's text, untrimmed, when it is not blank; else the error
// "missing_" + name, "Qel 响应缺少 " + name.
support::CommandResult<std::string> require_json_field(const support::Json& object,
                                                       std::string_view name);
// The first non-blank text under any of the keys, searching depth first.
std::optional<std::string> find_json_key(const support::Json& value,
                                         std::initializer_list<std::string_view> keys);
// The first text under `url`, searching depth first.
std::optional<std::string> find_json_url(const support::Json& value);

// The reader of the open-platform, passport and QR-status APIs: the JSON
// value of a successful answer, else "cloud_network_error",
// "invalid_cloud_response", "cloud_authorization_expired" or
// "cloud_request_failed". `auth_on_status` makes 401 and 403 mean an
// expired authorisation.
support::CommandResult<support::Json> read_cloud_response(const support::HttpResponse& response,
                                                          bool ignore_state, bool auth_on_status);
// The reader of the web API (reached with the account cookie); its failures
// are "cloud_playback_request_failed", never an expired authorisation.
support::CommandResult<support::Json> read_web_api_response(const support::HttpResponse& response);

// Adds Cookie, Referer (the service's web origin) and the browser
// User-Agent to a web-API request.
void apply_web_headers(const CloudState& state, support::HttpRequest& request,
                       std::string_view cookie);

}  // namespace zoz::cloudqel
