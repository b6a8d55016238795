// What every request to the public music services goes through: where the
// services are, the client each search builds, and the one throttle of the
// process that starts those requests at least 250 ms apart.
//
//   auto client = build_music_remote_client(services);
//   auto answer = send_provider_request(*client, services, HttpRequest::get(url, query));
//
// The services' addresses are settings (ZOZIVEDED_<SERVICE>_BASE, read by
// `music_services_from_environment`) with the public addresses as defaults;
// none of these services needs a key. Replies are read whole under an 8 MiB
// cap (`kMaxReplyBytes`); each request has a total limit of 10 s, and the
// requests of one look-up (a lyric walk) end by its deadline as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/clock.h"
#include "support/command_error.h"
#include "support/fifo_mutex.h"
#include "support/http_client.h"
#include "support/json.h"

namespace zoz::music_providers {

inline constexpr const char* kMusicUserAgent = "QelKestrin/0.1 music-remote";
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36";
inline constexpr std::uint64_t kMaxReplyBytes = 8ull << 20;
inline constexpr std::chrono::milliseconds kProviderSpacing{250};

// Starts requests at least `kProviderSpacing` apart, in the order their
// senders arrive. Only the wait and the stored instant are under its lock,
// never an exchange.
class ProviderThrottle {
 public:
  // No clock: the process clock at each use.
  explicit ProviderThrottle(support::Clock* clock = nullptr) : clock_(clock) {}

  // Waits for this sender's turn (first come, first served) and returns the
  // instant at which it may start.
  support::Clock::MonotonicTime wait_turn();
  // Senders queued behind the one whose turn it is (for tests).
  std::size_t waiting() { return mutex_.waiting(); }

 private:
  support::Clock& clock() { return clock_ != nullptr ? *clock_ : support::process_clock(); }

  support::Clock* clock_;
  support::FifoMutex mutex_;
  std::optional<support::Clock::MonotonicTime> last_;
};

// The throttle every music-service request of the process shares.
ProviderThrottle& provider_throttle();

// The base address of every service (no trailing "/").
struct MusicServices {
  std::string lrclib = "https://lrclib.net";                   // API and home page
  std::string qqmusic = "https://c.y.qq.com";                  // web API
  std::string qqmusic_web = "https://y.qq.com";                // web player, the referer
  std::string qqmusic_image = "https://y.gtimg.cn";            // album photos
  std::string kuwo = "https://search.kuwo.cn";                 // keyword search
  std::string kuwo_mobile = "https://m.kuwo.cn";               // song information
  std::string migu = "https://pd.musicapp.migu.cn/MIGUM3.0";   // content API
  std::string migu_app = "https://app.c.nf.migu.cn";           // listening strategy
  std::string migu_web = "https://music.migu.cn";              // web player, the referer
  std::string kugou_search = "https://songsearch.kugou.com";   // song search
  std::string kugou_lyrics = "https://lyrics.kugou.com";       // lyric search and download
  std::string netease = "https://music.163.com";               // web site and its API
  std::string netease_interface = "https://interface.music.163.com";
  std::string itunes = "https://itunes.apple.com";             // iTunes Search API
  std::string deezer = "https://api.deezer.com";
  // The throttle the requests pass; none: the process's.
  ProviderThrottle* throttle = nullptr;
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  // The whole of one lyric look-up, every service it asks included
  // (ZOZIVEDED_LYRIC_SEARCH_DEADLINE_SECONDS).
  std::chrono::milliseconds lookup_deadline = std::chrono::seconds(20);

  // Set by a look-up for the requests it makes: none starts after the
  // deadline and none runs past it; once `cancel` is set, none starts
  // and those in flight end. `in_flight` holds the steady-clock instant
  // (nanoseconds) at which the request now waiting for its answer was
  // sent, 0 while none is.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
  support::CancelFlag cancel = nullptr;
  std::shared_ptr<std::atomic<std::int64_t>> in_flight = nullptr;

  ProviderThrottle& throttle_in_use() const {
    return throttle != nullptr ? *throttle : provider_throttle();
  }
};

// The defaults, each replaced by its ZOZIVEDED_*_BASE variable when that
// holds an http or https address (a trailing "/" dropped), and the
// look-up's deadline by ZOZIVEDED_LYRIC_SEARCH_DEADLINE_SECONDS (whole
// seconds, at least 1).
MusicServices music_services_from_environment();

// A client for one search: the user agent "QelKestrin/0.1 music-remote" and
// the total time limit. Its failure is "music_cover_client_failed"
// (retryable).
support::CommandResult<support::HttpClient> build_music_remote_client(
    const MusicServices& services);
support::CommandError music_cover_client_failed();

// Waits for the turn at the throttle, then sends (a request that cannot be
// built fails after its turn, unsent). The status is the caller's to judge;
// the body is capped at `kMaxReplyBytes` unless the request says otherwise.
// Within a look-up (`services.deadline`, `services.cancel`) a request
// whose time is up or that is no longer wanted fails with `timeout` or
// `cancelled` without being sent, and one sent has at most the time left.
support::HttpResult send_provider_request(const support::HttpClient& client,
                                          const MusicServices& services,
                                          support::HttpRequest request);

// The body of an answer that arrived whole, as UTF-8 text in the charset
// its Content-Type names (UTF-8 when none; bad bytes become U+FFFD); none
// when the request or its body failed.
std::optional<std::string> reply_text(const support::HttpResult& answer);

// The address with `segment` percent-encoded as one path segment ("/", "?",
// "%", CR and LF included) appended.
std::string with_path_segment(std::string_view address, std::string_view segment);

// Sends through the throttle and gives the reply's text (any status), or
// nothing when nothing arrived whole; the JSON form gives nothing as well
// when the text is not one JSON value.
std::optional<std::string> fetch_reply_text(const support::HttpClient& client,
                                            const MusicServices& services,
                                            support::HttpRequest request);
std::optional<support::Json> fetch_reply_json(const support::HttpClient& client,
                                              const MusicServices& services,
                                              support::HttpRequest request);

}  // namespace zoz::music_providers
