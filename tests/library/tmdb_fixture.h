// The TMDB side of a library test: the loopback TMDB double running, a
// secret store of the test's own installed with no TMDB credential held
// from before (`SecretStoreScope`, which other fixtures use alone), and the services pointed at the double. A test fixture
// takes it as a base and finds `tmdb`, `secrets` and `services` as its own
// members; all is undone when it goes.
#pragma once

#include <chrono>

#include "doubles/tmdb/tmdb_double.h"
#include "library/tmdb_client.h"
#include "library/tmdb_settings.h"
#include "platform/secret_store.h"

namespace zoz::testing {

// While this lives, `store` is the process's secret store and no TMDB
// credential read before is held; the fixture declares it after the store.
class SecretStoreScope {
 public:
  explicit SecretStoreScope(platform::SecretStore& store) {
    platform::set_secret_store(&store);
    library::forget_cached_tmdb_credential();
  }
  ~SecretStoreScope() {
    platform::set_secret_store(nullptr);
    library::forget_cached_tmdb_credential();
  }
  SecretStoreScope(const SecretStoreScope&) = delete;
  SecretStoreScope& operator=(const SecretStoreScope&) = delete;
};

class TmdbTestSetup {
 protected:
  TmdbTestSetup() {
    tmdb.start();
    services.api_base = tmdb.api_base();
    services.image_base = tmdb.image_base();
    // Room for a loaded machine; a test of stalls shortens it.
    services.stall_window = std::chrono::seconds(15);
  }
  ~TmdbTestSetup() { tmdb.stop(); }
  TmdbTestSetup(const TmdbTestSetup&) = delete;
  TmdbTestSetup& operator=(const TmdbTestSetup&) = delete;

  doubles::tmdb::TmdbDouble tmdb;
  platform::MemorySecretStore secrets;
  SecretStoreScope secrets_in_use{secrets};
  library::TmdbServices services;
};

}  // namespace zoz::testing
