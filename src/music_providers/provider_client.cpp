/*
 * Carries a provider request from its turn in the queue to a decoded reply. fetch_reply_json
 * builds on fetch_reply_text, which passes the request to send_provider_request and its answer to
 * reply_text; a refusal, a failed transfer and an unreadable reply all end as an empty optional.
 * Requests sharing a throttle leave one at a time, while the deadline, the cancel flag and the
 * in-flight mark come from the MusicServices passed in. Copies of that struct share the flag and
 * the mark through pointers, which is how a walk on another thread stops a request or sees how
 * long it has waited.
 */
#include "music_providers/provider_client.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <unicode/unistr.h>

#include "music_providers/reply_readers.h"
#include "support/environment.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::music_providers {

// The mutex stays locked during the sleep, so concurrent callers queue on it and leave one by one.
// If the spacing were 100 ms, three simultaneous first calls would return at about 0, 100 and 200
// ms.
support::Clock::MonotonicTime ProviderThrottle::wait_turn() {
  std::lock_guard lock(mutex_);
  support::Clock& time = clock();
  if (last_) {
    auto now = time.monotonic_now();
    // A clock reading not later than the last turn counts as no time elapsed, so the sleep never
    // exceeds one full spacing.
    auto elapsed = now > *last_ ? now - *last_ : support::Clock::Duration::zero();
    if (elapsed < kProviderSpacing) time.sleep_for(kProviderSpacing - elapsed);
  }
  // Read again after the sleep, so that the next gap is measured from when this caller really
  // left.
  last_ = time.monotonic_now();
  return *last_;
}

ProviderThrottle& provider_throttle() {
  // Never destroyed: tasks may still send while the process exits.
  static auto* throttle = new ProviderThrottle();
  return *throttle;
}

namespace {

// Why a look-up's request is not sent, if it is not.
std::optional<support::HttpError> lookup_refusal(const MusicServices& services) {
  // Cancellation is tested first: a look-up both cancelled and out of time reports cancelled.
  if (services.cancel && services.cancel->load()) {
    return support::HttpError{support::HttpErrorKind::cancelled, "the look-up has its answer"};
  }
  if (services.deadline && std::chrono::steady_clock::now() >= *services.deadline) {
    return support::HttpError{support::HttpErrorKind::timeout, "the look-up's time is up"};
  }
  return std::nullopt;
}

}  // namespace

MusicServices music_services_from_environment() {
  MusicServices s;
  s.lrclib = support::service_base_from_environment("ZOZIVEDED_LRCLIB_BASE", s.lrclib);
  s.qqmusic = support::service_base_from_environment("ZOZIVEDED_QQMUSIC_BASE", s.qqmusic);
  s.qqmusic_web = support::service_base_from_environment("ZOZIVEDED_QQMUSIC_WEB_BASE", s.qqmusic_web);
  s.qqmusic_image = support::service_base_from_environment("ZOZIVEDED_QQMUSIC_IMAGE_BASE", s.qqmusic_image);
  s.kuwo = support::service_base_from_environment("ZOZIVEDED_KUWO_BASE", s.kuwo);
  s.kuwo_mobile = support::service_base_from_environment("ZOZIVEDED_KUWO_MOBILE_BASE", s.kuwo_mobile);
  s.migu = support::service_base_from_environment("ZOZIVEDED_MIGU_BASE", s.migu);
  s.migu_app = support::service_base_from_environment("ZOZIVEDED_MIGU_APP_BASE", s.migu_app);
  s.migu_web = support::service_base_from_environment("ZOZIVEDED_MIGU_WEB_BASE", s.migu_web);
  s.kugou_search = support::service_base_from_environment("ZOZIVEDED_KUGOU_SEARCH_BASE", s.kugou_search);
  s.kugou_lyrics = support::service_base_from_environment("ZOZIVEDED_KUGOU_LYRICS_BASE", s.kugou_lyrics);
  s.netease = support::service_base_from_environment("ZOZIVEDED_NETEASE_BASE", s.netease);
  s.netease_interface =
      support::service_base_from_environment("ZOZIVEDED_NETEASE_INTERFACE_BASE", s.netease_interface);
  s.itunes = support::service_base_from_environment("ZOZIVEDED_ITUNES_BASE", s.itunes);
  s.deezer = support::service_base_from_environment("ZOZIVEDED_DEEZER_BASE", s.deezer);
  // Without a readable value the default deadline stays. The walk's patience follows from it: 24
  // seconds over six services gives 24 / (2 * 6) = 2 seconds.
  if (auto seconds = support::seconds_from_environment("ZOZIVEDED_LYRIC_SEARCH_DEADLINE_SECONDS")) {
    s.lookup_deadline = std::chrono::seconds(*seconds);
  }
  return s;
}

support::CommandError music_cover_client_failed() {
  return support::new_flagged_command_error("music_cover_client_failed", "封面搜索服务初始化失败",
                                            1);
}

support::CommandResult<support::HttpClient> build_music_remote_client(
    const MusicServices& services) {
  support::HttpClientOptions options;
  options.user_agent = kMusicUserAgent;
  // Applies to requests that set no limit of their own; send_provider_request reads it back when
  // fitting a request into the time left.
  options.timeout = services.timeout;
  // Building a client allocates its options only; the connection pool is
  // the process's.
  return support::HttpClient(std::move(options));
}

support::HttpResult send_provider_request(const support::HttpClient& client,
                                          const MusicServices& services,
                                          support::HttpRequest request) {
  // Only the library's default limit is replaced; any other limit set by the caller stands.
  if (request.max_body_bytes == support::kDefaultMaxBodyBytes) {
    request.max_body_bytes = kMaxReplyBytes;
  }
  // Checked before the throttle so that a finished look-up takes no turn, and again after it
  // because the wait may outlast the deadline or the flag may be set meanwhile.
  if (auto refused = lookup_refusal(services)) return *refused;
  services.throttle_in_use().wait_turn();
  if (auto refused = lookup_refusal(services)) return *refused;
  if (services.deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(*services.deadline - steady_clock::now());
    const milliseconds own = request.timeout.value_or(client.options().timeout);
    // The shorter limit wins: with 3 s left, an own limit of 10 s becomes 3 s and one of 2 s
    // stays. A request without a limit takes the time left. The cast drops fractions, so 0.4 ms
    // left would become 0 and is raised to 1 ms.
    if (own == support::kNoTimeLimit || left < own) request.timeout = std::max(left, milliseconds(1));
  }
  // A cancel flag already on the request takes precedence over the look-up's.
  if (!request.cancel) request.cancel = services.cancel;
  // Marked only after the throttle's wait, so walk_services measures patience on the service's
  // answer and not on the queue. The value is in steady_clock ticks, and 0 means nothing is in
  // flight.
  if (services.in_flight) {
    services.in_flight->store(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  auto answer = client.send(request);
  if (services.in_flight) services.in_flight->store(0);
  return answer;
}

std::optional<std::string> reply_text(const support::HttpResult& answer) {
  // A body that broke off midway is dropped whole, so no caller gets a truncated lyric or JSON
  // text.
  if (!answer || answer->body_error) return std::nullopt;
  const std::string& body = answer->body;
  const std::string* type = answer->header("Content-Type");
  std::string charset = type != nullptr ? support::content_type_charset(*type) : std::string();
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    return support::to_valid_utf8(body);
  }
  icu::UnicodeString text(body.data(), static_cast<std::int32_t>(body.size()), charset.c_str());
  // ICU marks the string bogus when it can't convert, as with an unknown charset name; the bytes
  // are then read as UTF-8.
  if (text.isBogus()) return support::to_valid_utf8(body);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Appends the segment percent-encoded and adds no slash, so the address must already end with one.
// "a/b" becomes "a%2Fb" and stays a single segment.
std::string with_path_segment(std::string_view address, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(address);
  for (unsigned char c : segment) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      // The byte is unsigned, which keeps both indexes within 0 to 15: 0xC3 gives 12 and 3, hence
      // "%C3". A multi-byte UTF-8 character is encoded byte by byte.
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

std::optional<std::string> fetch_reply_text(const support::HttpClient& client,
                                            const MusicServices& services,
                                            support::HttpRequest request) {
  return reply_text(send_provider_request(client, services, std::move(request)));
}

// Callers can't tell a refused or failed request from a reply that doesn't parse; the lyric
// searches treat both as nothing found.
std::optional<support::Json> fetch_reply_json(const support::HttpClient& client,
                                              const MusicServices& services,
                                              support::HttpRequest request) {
  auto text = fetch_reply_text(client, services, std::move(request));
  if (!text) return std::nullopt;
  return parse_reply_json(*text);
}

}  // namespace zoz::music_providers
