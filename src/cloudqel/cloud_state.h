// The cloud part of the application state: the signed-in account, the one
// HTTP client of the cloud service, the locks that order changes of the
// authorisation, the pacing gate and the caches.
//
// Lock order: `auth_mutex`, then the lock file `qel-auth.lock`, then
// `session` (held only for short copies, never across a request or a wait).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "cloudqel/cloud_caches.h"
#include "cloudqel/cloud_file_caches.h"
#include "cloudqel/cloud_records.h"
#include "cloudqel/cloud_services.h"
#include "cloudqel/request_limiter.h"
#include "platform/file_lock.h"
#include "platform/secret_store.h"
#include "support/clock.h"
#include "support/command_error.h"
#include "support/fifo_mutex.h"
#include "support/guarded.h"
#include "support/http_client.h"

namespace zoz::cloudqel {

// The browser user agent of every request to the cloud service.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 QelKestrin/0.1";

// Where the cloud state keeps and finds things. The defaults are the
// process's: its secret store and clock, the application data folder, the
// service addresses from the environment. Tests replace them.
struct CloudEnvironment {
  CloudServices services = cloud_services_from_environment();
  platform::SecretStore* secrets = nullptr;  // null: platform::secret_store()
  support::Clock* clock = nullptr;           // null: support::process_clock()
  // Null: support::app_data_dir(), asked anew at each use.
  std::optional<std::filesystem::path> data_dir;
  support::HttpClientOptions http{kBrowserUserAgent, std::chrono::seconds(30),
                                  cloud_ca_file_from_environment()};
  // The time limit of one QR-code status request.
  std::chrono::milliseconds qr_status_timeout = std::chrono::seconds(12);
};

// The signed-in account; changed only under `CloudState::session`.
struct CloudSession {
  // Held while a QR-code login is pending; releasing it releases the lock.
  platform::FileLock auth_lock_file;
  CloudLoginState login_state;
  std::optional<PendingDeviceLogin> pending_login;
  std::optional<TokenState> token;
  // Kept only when it names all four session cookies.
  std::optional<std::string> account_cookie;
  std::optional<UserProfile> profile;
};

struct CloudState {
 private:
  CloudEnvironment environment_;

 public:
  // Signed out, nothing read, in the process's environment.
  CloudState();
  explicit CloudState(CloudEnvironment environment);
  CloudState(const CloudState&) = delete;
  CloudState& operator=(const CloudState&) = delete;

  const CloudServices& services() const { return environment_.services; }
  support::Clock& clock() const;
  platform::SecretStore& secrets() const;
  std::filesystem::path data_dir() const;
  std::chrono::milliseconds qr_status_timeout() const { return environment_.qr_status_timeout; }

  // The one client of the cloud service (copies share its connections).
  const support::HttpClient http;

  support::Guarded<CloudSession> session;
  // Serialises the token refresh and the login, restore and logout commands.
  support::FifoMutex auth_mutex;
  // Keeps the cloud folder scans of the video and music libraries apart.
  support::FifoMutex cloud_scan_mutex;
  CloudRequestLimiter request_limiter;

  CloudListingCache listing_cache;
  CloudSearchCache search_cache;
  CloudCache<CachedPlaybackSources> playback_source_cache;
  CloudCache<CloudCacheEntry> history_cache;
  CloudCache<CachedThumbnail> thumbnail_cache;
  CloudCache<CloudCacheEntry> history_report_cache;
};

using CloudSessionLock = support::Guarded<CloudSession>::Lock;

// The session under its lock, or "cloud_state_unavailable" when a previous
// holder failed while holding it.
support::CommandResult<CloudSessionLock> lock_cloud_state(CloudState& state);

// The start-up restore: replaces the session with what the credential store
// and the profile cache hold, without any network request. Nothing it reads
// can make it fail: what cannot be read is left out, signed out at worst.
// Start-up calls it on the application's one CloudState before any command
// runs.
void restore_saved_cloud_session(CloudState& state);

// The account cookie for a web-API request: the stored one when it passes
// the cookie check (it then replaces the one in memory), else the one in
// memory when it passes, else none. A failed read is not reported.
support::CommandResult<std::optional<std::string>> load_account_cookie(CloudState& state);

}  // namespace zoz::cloudqel
