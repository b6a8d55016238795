// The cloud fixture with the double's media routes and hosts: the service's
// domain is "localhost" (whose subdomains libcurl sends to the loopback
// address) and the client trusts the double's TLS certificate.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cloud_fixture.h"
#include "cloudqel/credentials.h"
#include "doubles/cloud/cloud_drive.h"
#include "doubles/cloud/media_double.h"

namespace zoz::testing {

using doubles::DoubleJson;
using doubles::MediaAnswer;

// A session cookie with the four cookies the client insists on.
inline const std::string kWebCookie = "UID=10_A1_1700000000; CID=c1d; SEID=5e1d; KID=k1d";

class MediaFixture : public CloudFixture {
 public:
  MediaFixture() : drive(cloud), media(cloud) {
    cloud.remember_secret(lease);
    // The remote-image cache lives under the application data folder.
    ::setenv("APPDATA", (dir.path() / "roaming").c_str(), 1);
  }

  cloudqel::CloudEnvironment environment() {
    auto env = CloudFixture::environment();
    env.services.domain = "localhost";
    env.http.ca_file = media.ca_file().string();
    return env;
  }

  std::unique_ptr<cloudqel::CloudState> restore() {
    auto state = std::make_unique<cloudqel::CloudState>(environment());
    cloudqel::restore_saved_cloud_session(*state);
    return state;
  }

  // Signed in through the open platform, and with the web session's cookie
  // when `cookie`.
  std::unique_ptr<cloudqel::CloudState> signed_in(bool cookie) {
    store_signed_in(3600);
    if (cookie) {
      (void)store.write(cloudqel::kAccountCookieEntry, kWebCookie);
      media.set_web_cookie(kWebCookie);
    }
    return restore();
  }

  // An expiry "t" that many seconds after the virtual now.
  std::uint64_t in(std::int64_t seconds) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(now()) + seconds);
  }

  // A media address fresh on the virtual clock for `lifetime` seconds.
  std::string media_address(const std::string& path, std::int64_t lifetime = 86400) {
    return media.media_url(path, in(lifetime));
  }

  static DoubleJson ok(DoubleJson data) {
    return {{"state", true}, {"code", 0}, {"message", ""}, {"data", std::move(data)}};
  }

  // One element of a play answer; it names the lease header its address
  // wants.
  DoubleJson element(const std::string& url, int definition, int width, int height) {
    return {{"url", url},
            {"definition", definition},
            {"width", width},
            {"height", height},
            {"headers", {{"X-Qel-Lease", lease}}}};
  }

  std::size_t open_requests() {
    return cloud.count(doubles::CloudMediaDouble::kPlay) +
           cloud.count(doubles::CloudMediaDouble::kDownload);
  }

  doubles::CloudDrive drive;
  doubles::CloudMediaDouble media;
  // A header value of the play answers that must never be printed.
  const std::string lease = "qelsecret-lease-" + std::to_string(::getpid());
};

}  // namespace zoz::testing
