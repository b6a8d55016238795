// The TMDB side of a library test: the loopback TMDB double running, a
// secret store of the test's own installed with no TMDB credential held
// from before, and the services pointed at the double. A test fixture
// takes it as a base and finds `tmdb`, `secrets` and `services` as its own
// members; all is undone when it goes.
#pragma once

#include <chrono>

#include "doubles/tmdb/tmdb_double.h"
#include "library/tmdb_client.h"
#include "library/tmdb_settings.h"
#include "platform/secret_store.h"

namespace zoz::testing {

class TmdbTestSetup {
 protected:
  TmdbTestSetup() {
    tmdb.start();
    platform::set_secret_store(&secrets);
    library::forget_cached_tmdb_credential();
    services.api_base = tmdb.api_base();
    services.image_base = tmdb.image_base();
    // Room for a loaded machine; a test of stalls shortens it.
    services.stall_window = std::chrono::seconds(15);
  }
  ~TmdbTestSetup() {
    tmdb.stop();
    platform::set_secret_store(nullptr);
    library::forget_cached_tmdb_credential();
  }
  TmdbTestSetup(const TmdbTestSetup&) = delete;
  TmdbTestSetup& operator=(const TmdbTestSetup&) = delete;

  doubles::tmdb::TmdbDouble tmdb;
  platform::MemorySecretStore secrets;
  library::TmdbServices services;
};

}  // namespace zoz::testing
