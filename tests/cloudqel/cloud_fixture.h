// A cloud state wired to the loopback cloud double, an in-memory credential
// store, a temporary application data folder and a virtual clock whose
// sleeps advance it at once (pacing and back-offs cost no real time).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "cloudqel/cloud_state.h"
#include "cloudqel/credentials.h"
#include "common/temp_dir.h"
#include "doubles/cloud/cloud_double.h"
#include "platform/secret_store.h"
#include "support/clock.h"

namespace zoz::testing {

// The passport's token refresh, as the double records it.
inline const std::string kRefresh = "/passport/open/refreshToken";

// What a session holds, copied out of its lock.
struct SessionView {
  cloudqel::CloudLoginState login_state;
  std::optional<cloudqel::TokenState> token;
  std::optional<std::string> account_cookie;
  std::optional<cloudqel::UserProfile> profile;
  bool pending_login = false;
  bool holds_lock_file = false;
};

inline SessionView view(cloudqel::CloudState& state) {
  auto locked = cloudqel::lock_cloud_state(state);
  const cloudqel::CloudSession& s = **locked;
  return {s.login_state,          s.token, s.account_cookie, s.profile, s.pending_login.has_value(),
          s.auth_lock_file.held()};
}

class CloudFixture {
 public:
  CloudFixture() {
    cloud.start();
    ::setenv("ZOZIVEDED_OPEN_APP_ID", doubles::CloudDouble::kAppId, 1);
  }

  cloudqel::CloudEnvironment environment() {
    cloudqel::CloudEnvironment env;
    env.services.passport_base = cloud.passport_base();
    env.services.qr_status_base = cloud.qr_status_base();
    env.services.open_base = cloud.open_base();
    env.services.web_api_base = cloud.web_api_base();
    env.services.web_origin = cloud.web_origin();
    env.secrets = &store;
    env.clock = &clock;
    env.data_dir = dir.path() / "app";
    env.http.timeout = std::chrono::seconds(5);
    env.qr_status_timeout = std::chrono::milliseconds(300);
    return env;
  }

  // A fresh cloud state, as start-up would restore it.
  std::unique_ptr<cloudqel::CloudState> restore() {
    auto state = std::make_unique<cloudqel::CloudState>(environment());
    cloudqel::restore_saved_cloud_session(*state);
    return state;
  }

  std::uint64_t now() { return support::unix_now_seconds(clock); }

  // Stores a token pair the double accepts, expiring `lifetime` seconds
  // from the virtual now (negative: already expired).
  cloudqel::TokenState store_signed_in(std::int64_t lifetime) {
    auto tokens = cloud.issue_tokens();
    cloudqel::TokenState token{
        tokens.access_token, tokens.refresh_token,
        static_cast<std::uint64_t>(static_cast<std::int64_t>(now()) + lifetime)};
    (void)store.write(cloudqel::kTokenStateEntry, cloudqel::serialize_token_state(token));
    (void)store.write(cloudqel::kRefreshTokenEntry, token.refresh_token);
    return token;
  }

  std::optional<std::string> entry(std::string_view name) {
    auto entries = store.entries();
    auto found = entries.find(std::string(name));
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }

  TempDir dir;
  platform::MemorySecretStore store;
  support::VirtualClock clock{true};
  doubles::CloudDouble cloud;
};

}  // namespace zoz::testing
