// A signed-in cloud state against the cloud double with its drive, on the
// virtual clock of `CloudFixture` (pacing waits cost no real time).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud_fixture.h"
#include "cloudqel/cloud_listing.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/credentials.h"
#include "doubles/cloud/cloud_drive.h"

namespace zoz::testing {

inline constexpr const char* kOpenFiles = "/open-api/open/ufile/files";
inline constexpr const char* kWebFiles = "/web-api/files";
inline constexpr const char* kUpdate = "/open-api/open/ufile/update";
inline constexpr const char* kRefreshRoute = "/passport/open/refreshToken";
inline constexpr const char* kSessionCookie = "UID=7_A1_17; CID=c1d2; SEID=se1d; KID=k1d";

class DriveTest : public ::testing::Test {
 public:
  DriveTest() {
    fixture.store_signed_in(7200);
    state = fixture.restore();
  }

  // The account also has a web session, which the web API accepts.
  void sign_in_web() {
    (void)fixture.store.write(cloudqel::kAccountCookieEntry, kSessionCookie);
    drive.set_cookie(kSessionCookie);
  }

  std::set<std::string> listing_keys() {
    std::set<std::string> keys;
    if (auto entries = state->listing_cache.lock()) {
      for (const auto& [key, entry] : **entries) keys.insert(key);
    }
    return keys;
  }
  std::size_t search_entries() {
    auto entries = state->search_cache.lock();
    return entries ? (*entries)->size() : 0;
  }
  // The names of items, in order.
  static std::vector<std::string> names(const std::vector<cloudqel::CloudFileItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
  }

  CloudFixture fixture;
  doubles::CloudDrive drive{fixture.cloud};
  std::unique_ptr<cloudqel::CloudState> state;
};

}  // namespace zoz::testing
