/*
 * Turns settings into an HTTP client and the outcome of each subtitle request into either a body
 * or a flagged error. Limits and addresses go from the environment into SubtitleServices, and from
 * there into the client one command call uses. send_request_step then sends a request, and for a
 * refused one read_rejection_message decodes the body to text with decode_body_text and looks in
 * it for the service's own words. provider_error_text does a similar job on JSON that is already
 * parsed. Nothing is kept between calls here.
 */
#include "subtitles/provider_requests.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "support/environment.h"
#include "support/failure_text.h"
#include "support/http_status.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::subtitles {
namespace {

using support::CommandError;
using support::CommandResult;
using support::fail;

// U+FFFD already encoded as UTF-8, so it can be appended straight to converted output.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Starts from the struct's defaults and replaces a limit only when its variable yields a value, so
// each setting can be overridden alone.
SubtitleServices subtitle_services_from_environment() {
  SubtitleServices services;
  services.opensubtitles_base =
      support::service_base_from_environment("ZOZIVEDED_OPENSUBTITLES_BASE", kDefaultOpenSubtitlesBase);
  services.assrt_base = support::service_base_from_environment("ZOZIVEDED_ASSRT_BASE", kDefaultAssrtBase);
  if (auto connect = support::seconds_from_environment("ZOZIVEDED_SUBTITLE_CONNECT_TIMEOUT_SECONDS")) {
    services.connect_timeout = std::chrono::seconds(*connect);
  }
  if (auto stall = support::seconds_from_environment("ZOZIVEDED_SUBTITLE_STALL_SECONDS")) {
    services.stall_window = std::chrono::seconds(*stall);
  }
  // Only the grace is replaced; the floor's rate of 4096 stays.
  if (auto grace = support::seconds_from_environment("ZOZIVEDED_SUBTITLE_RATE_FLOOR_SECONDS")) {
    services.rate_floor.grace = std::chrono::seconds(*grace);
  }
  if (auto deadline = support::seconds_from_environment("ZOZIVEDED_SUBTITLE_DEADLINE_SECONDS")) {
    services.answer_deadline = std::chrono::seconds(*deadline);
  }
  if (auto deadline = support::seconds_from_environment("ZOZIVEDED_SUBTITLE_FILE_DEADLINE_SECONDS")) {
    services.file_deadline = std::chrono::seconds(*deadline);
  }
  return services;
}

support::HttpClient make_subtitle_client(const SubtitleServices& services,
                                         std::string_view user_agent) {
  support::HttpClientOptions options;
  options.user_agent = std::string(user_agent);
  options.timeout = services.answer_deadline;
  options.ca_file = services.ca_file;
  options.connect_timeout = services.connect_timeout;
  options.low_speed = support::LowSpeedLimit{1, services.stall_window};
  options.rate_floor = services.rate_floor;
  return support::HttpClient(std::move(options));
}

CommandError network_error(const RequestStep& step) {
  return support::new_flagged_command_error(step.network_code, step.network_message, true);
}

CommandError invalid_error(const RequestStep& step) {
  return support::new_flagged_command_error(step.invalid_code, step.invalid_message, true);
}

CommandError timeout_error(const RequestStep& step) {
  return support::new_flagged_command_error(
      step.network_code,
      std::string(step.rejected_label) + "：" +
          std::string(support::http_failure_reason(support::HttpErrorKind::timeout)),
      true);
}

// The order of the checks decides the error class: no reply at all, then the status, then the
// body. The request is taken by value, so the size cap set here does not touch the caller's copy.
CommandResult<std::string> send_request_step(const support::HttpClient& client,
                                             support::HttpRequest request,
                                             const RequestStep& step) {
  request.max_body_bytes = kMaxReplyBytes;
  auto reply = client.send(request);
  if (!reply) return fail(network_error(step));
  if (reply->status < 200 || reply->status > 299) {
    // A refused request stays a rejection even when its body could not be read; the null body
    // makes the message fall back to the label and status.
    const std::string* body = reply->body_error ? nullptr : &reply->body;
    return fail(support::new_flagged_command_error(
        step.rejected_code,
        read_rejection_message(reply->status, reply->header("Content-Type"), body,
                               step.rejected_label),
        true));
  }
  if (reply->body_error) {
    return fail(reply->body_error->is_timeout() ? timeout_error(step) : invalid_error(step));
  }
  return std::move(reply->body);
}

// The first of the three members that exists is the only one examined.
// {"error":{"message":"quota"}} gives "quota", while {"message":5,"error":"x"} gives the label
// with the status, because "message" is present but is no text.
std::string read_rejection_message(std::uint16_t status, const std::string* content_type,
                                   const std::string* body, std::string_view label) {
  // A null body becomes empty text, which does not parse as JSON, so the status line below is the
  // answer.
  std::string text = body != nullptr ? decode_body_text(*body, content_type) : std::string();
  if (auto parsed = support::parse_json(text); parsed && parsed->is_object() && !parsed->empty()) {
    const support::Json* taken = support::find_member(*parsed, "message");
    if (taken == nullptr) taken = support::find_member(*parsed, "error");
    // ASSRT writes its text as "errmsg", whatever status it answers with.
    if (taken == nullptr) taken = support::find_member(*parsed, "errmsg");
    if (taken != nullptr) {
      if (taken->is_string()) return taken->get<std::string>();
      const support::Json* inner = support::find_member(*taken, "message");
      if (taken->is_object() && inner != nullptr && inner->is_string()) {
        return inner->get<std::string>();
      }
    }
  }
  auto phrase = http_status_phrase(status);
  return std::string(label) + "（HTTP " + std::to_string(status) + " " +
         std::string(phrase ? *phrase : "<unknown status code>") + "）";
}

// The support:: qualifier is needed: without it the call would find this function again and
// recurse without end.
std::optional<std::string_view> http_status_phrase(std::uint16_t status) {
  return support::http_status_phrase(status);
}

std::string decode_body_text(std::string_view body, const std::string* content_type) {
  std::string charset = content_type != nullptr ? support::content_type_charset(*content_type) : std::string();
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    return support::to_valid_utf8(body);
  }
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  // iconv_open gives this value for a charset it does not know; there is no converter to close
  // then.
  if (converter == reinterpret_cast<iconv_t>(-1)) return support::to_valid_utf8(body);
  std::string out;
  std::array<char, 4096> buffer{};
  // iconv takes a non-const pointer but only reads the input.
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  // Each round converts at most one buffer and iconv moves `in` and `in_left` past what it used.
  // 10000 plain letters in a single-byte charset take three rounds, of 4096, 4096 and 1808 bytes.
  while (in_left > 0) {
    char* next = buffer.data();
    std::size_t out_left = buffer.size();
    std::size_t done = iconv(converter, &in, &in_left, &next, &out_left);
    // Append before looking at the result: a round that stops on an error may still have converted
    // the bytes ahead of it.
    out.append(buffer.data(), buffer.size() - out_left);
    if (done != static_cast<std::size_t>(-1)) break;
    // The buffer was full, not the input bad; the next round goes on where this one stopped.
    if (errno == E2BIG) continue;
    // An undecodable byte (EILSEQ) or a sequence cut off at the end (EINVAL).
    out += kReplacement;
    if (errno == EINVAL) break;
    // `in` stands at the offending byte, so stepping over it guarantees progress; otherwise the
    // same error would repeat forever. One bad byte between A and B gives A, U+FFFD, B.
    ++in;
    --in_left;
  }
  iconv_close(converter);
  return support::to_valid_utf8(out);
}

// "msg" is tried only when "message" is absent; a "message" that is no string gives the fallback
// at once. Trimming serves just the blank test, and the text is returned with its own spaces.
std::string provider_error_text(const support::Json& value, std::string fallback) {
  const support::Json* candidate = nullptr;
  if (value.is_string()) {
    candidate = &value;
  } else if (value.is_object() && !value.empty()) {
    const support::Json* member = support::find_member(value, "message");
    if (member == nullptr) member = support::find_member(value, "msg");
    if (member == nullptr || !member->is_string()) return fallback;
    candidate = member;
  } else {
    return fallback;
  }
  const auto& text = candidate->get_ref<const std::string&>();
  if (support::trim(text).empty()) return fallback;
  return text;
}

}  // namespace zoz::subtitles
