/*
 * Sends requests with a limited number of attempts, in two variants that share the retry statuses
 * and the growing wait. Each attempt first sets a copy of the request aside, and the presence of
 * that copy decides whether another attempt may follow. The API variant waits at the shared
 * limiter before each attempt and obeys the server's requested delay, while the data variant uses
 * the fixed waits alone. Both block the calling thread while they wait.
 */
#include "cloudqel/cloud_sender.h"

#include <optional>

#include "cloudqel/cloud_state.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Counts the first attempt too, so there are at most two repeats.
constexpr std::size_t kAttempts = 3;

bool is_retried_status(std::uint16_t status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Attempts count from 0: the first failure waits 300 ms and the second 600 ms, so three failed
// attempts spend 900 ms in these waits.
nanoseconds backoff(std::size_t attempt) {
  return milliseconds(300) * static_cast<long>(attempt + 1);
}

support::CommandError rate_limited(std::string_view label, std::string_view explanation) {
  return support::new_flagged_command_error(
      "cloud_rate_limited", std::string(label) + "：" + std::string(explanation), true);
}

// Retry-After trimmed of ASCII white space at both ends.
std::string_view trim_ascii(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

support::CommandError network_error(std::string_view label) {
  return support::new_flagged_command_error("cloud_network_error",
                                            std::string(label) + "：网络请求失败", true);
}

support::CommandResult<nanoseconds> check_rate_limit(const support::HttpResponse& response,
                                                     std::size_t attempt, std::string_view label) {
  // Other retried statuses, such as 503, take the plain backoff, and their Retry-After is not
  // looked at.
  if (response.status != 429) return backoff(attempt);
  const std::string* header = response.header("Retry-After");
  if (header == nullptr) return nanoseconds(std::chrono::seconds(1));
  // A header with bytes outside printable ASCII and tab is treated like a missing one and waits 1
  // s. Printable text that is no decimal number, such as the HTTP date form, fails instead.
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return nanoseconds(std::chrono::seconds(1));
  }
  const std::optional<std::uint64_t> seconds = support::parse_decimal_u64(trim_ascii(*header));
  if (!seconds) return support::fail(rate_limited(label, "服务端要求稍后重试，请稍后再操作"));
  // A delay of 10 is waited out, while 11 ends the request at once with the number in the message,
  // so the caller is not blocked for long.
  if (*seconds > 10) {
    return support::fail(
        rate_limited(label, "服务端要求等待 " + std::to_string(*seconds) + " 秒，请稍后再操作"));
  }
  return nanoseconds(std::chrono::seconds(*seconds));
}

support::CommandResult<support::HttpResponse> send_cloud_request(CloudState& state,
                                                                 support::HttpRequest request,
                                                                 nanoseconds gap,
                                                                 std::string_view label,
                                                                 bool retry) {
  const std::size_t attempts = retry ? kAttempts : 1;
  std::optional<support::HttpRequest> current(std::move(request));
  for (std::size_t i = 0; i < attempts; ++i) {
    state.request_limiter.admit(state.clock(), gap);
    bool last = i + 1 == attempts;
    std::optional<support::HttpRequest> next;
    // No copy is made on the last attempt or for a request that cannot be copied; such a request
    // is sent once, even when retry is asked for.
    if (!last && current->can_copy()) next = *current;
    auto answer = state.http.send(*current);
    if (!answer) {
      if (next) {
        state.clock().sleep_for(backoff(i));
        current = std::move(next);
        continue;
      }
      return support::fail(network_error(label));
    }
    // Without a copy a 429 or 5xx is handed back as an ordinary answer, so callers must still
    // check the status after the last attempt.
    if (next && is_retried_status(answer->status)) {
      auto delay = check_rate_limit(*answer, i, label);
      if (!delay) return support::fail(std::move(delay).error());
      state.clock().sleep_for(*delay);
      current = std::move(next);
      continue;
    }
    return std::move(*answer);
  }
  // The loop goes on only with a copy, and returns on its last attempt.
  return support::fail(network_error(label));
}

support::HttpResult send_cloud_data_request(CloudState& state, support::HttpRequest request) {
  // The empty sinks select the buffered send below.
  return send_cloud_data_request_streaming(state, std::move(request), {}, {});
}

support::HttpResult send_cloud_data_request_streaming(CloudState& state,
                                                      support::HttpRequest request,
                                                      const support::HeadSink& head,
                                                      const support::BodySink& sink) {
  std::optional<support::HttpRequest> current(std::move(request));
  for (std::size_t i = 0;; ++i) {
    bool last = i + 1 == kAttempts;
    std::optional<support::HttpRequest> next;
    if (!last && current->can_copy()) next = *current;
    // The head callback is passed on only together with a body sink.
    auto answer =
        sink ? state.http.send_streaming(*current, sink, head) : state.http.send(*current);
    // When attempts run out, the last result is returned unchanged, be it a transport failure or a
    // retried status. A 429 waits the plain backoff here.
    bool again = next && (!answer || is_retried_status(answer->status));
    if (!again) return answer;
    state.clock().sleep_for(backoff(i));
    current = std::move(next);
  }
}

}  // namespace zoz::cloudqel
