// A page's own <video> element of a local file in the real desktop window
// (WebKitGTK under a virtual display): the media element asks the asset
// scheme for a byte range of the file, and the scheme answers it with 206
// and the Content-Range of the part; a file outside the asset scope is
// refused.
//
// The element does not play the file, whatever the scheme answers: the
// ranged read seen here is WebCore sniffing the type of an address given
// without one (bytes 0-1445; with a <source type> nothing is read at all).
// Then WebKitGTK's GStreamer player refuses the address by its protocol
// name before it builds a pipeline ("isProtocolAllowed: Requested
// protocol: asset (allowed: no)" under GST_DEBUG=webkitcommon:6), which the
// element reports as MEDIA_ERR_SRC_NOT_SUPPORTED. Allowing the protocol
// (WEBKIT_GST_ALLOWED_URI_PROTOCOLS) only moves the failure: no GStreamer
// source handles "asset" ("No URI handler implemented"), and WebKit's own
// web source, the one element that loads through WebCore and so through an
// application's scheme, takes http, https and blob addresses only
// ("Invalid URI" for this one). The same file, answered by the same
// answer_asset_request over loopback HTTP, seeks and plays in this web
// view; seeking and playing on are checked through the bridge's /asset/
// addresses, in tests/e2e/asset_ranges.test.mjs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "support/json.h"

namespace zoz {
namespace {
using support::Json;

// Loads `src` in a <video> element of the page and answers how the
// element ended: its duration, or its media error's code.
std::string load_video(const std::string& src) {
  return "const video = document.createElement('video');"
         "video.muted = true; video.preload = 'metadata'; document.body.append(video);"
         "const ended = new Promise((resolve) => {"
         "  video.addEventListener('loadedmetadata', () => resolve({duration: video.duration}));"
         "  video.addEventListener('error', () => resolve({error: video.error && "
         "video.error.code}));"
         "});"
         "video.src = " +
         Json(src).dump() + "; const outcome = await ended; video.remove(); return outcome;";
}

// Whether an image of that address loads in the page.
std::string image_loads(const std::string& src) {
  return "return await new Promise((resolve) => { const image = new Image();"
         " image.onload = () => resolve(true); image.onerror = () => resolve(false);"
         " image.src = " +
         Json(src).dump() + "; });";
}

std::string asset_address(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "asset://localhost/";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST(DesktopAssetScheme, AMediaElementReadsALocalFileInByteRanges) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  // The application's cache folder lies in the asset scope.
  const std::filesystem::path folder = home.path() / "cache" / "com.zoziveded.desktop" / "媒体";
  std::filesystem::create_directories(folder);
  const std::filesystem::path video = folder / "片 1.webm";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
      "testsrc=duration=2:size=160x120:rate=5 -c:v libvpx -deadline realtime -cpu-used 16 -an '" +
      video.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto size = std::filesystem::file_size(video);
  const std::filesystem::path outside = home.path() / "outside.png";
  std::filesystem::copy_file(video, outside);

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  platform::DesktopShell* desktop = app.shell.get();
  std::mutex mutex;
  std::vector<platform::DesktopShell::AssetRequestSeen> seen;
  desktop->observe_asset_requests([&](const platform::DesktopShell::AssetRequestSeen& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
  });
  testing::PageDriver driver(*desktop);
  Json loaded;
  Json refused;
  std::thread user;
  platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    user = std::thread([&] {
      driver.until("main",
                   "return typeof window.__ZOZ_SHELL__ === 'object' &&"
                   " !document.getElementById('startup-splash');",
                   [](const Json& ready) { return ready == true; });
      auto outcome = driver.script("main", load_video(asset_address(video)));
      loaded = support::parse_json(outcome.text).value_or(Json(outcome.text));
      refused = support::parse_json(driver.script("main", image_loads(asset_address(outside))).text)
                    .value_or(Json());
      platform::post_to_main([desktop] { desktop->request_exit(0); });
    });
    return support::Ok{};
  };
  EXPECT_EQ(app.shell->run(std::move(hooks)), 0);
  if (user.joinable()) user.join();

  EXPECT_TRUE(loaded.is_object()) << "the element ended its load: " << loaded.dump();
  EXPECT_EQ(refused, false) << "a file outside the scope does not load";

  std::lock_guard lock(mutex);
  const std::string escaped = asset_address(video).substr(std::string("asset://localhost").size());
  int ranged = 0;
  bool outside_refused = false;
  for (const auto& request : seen) {
    if (request.path != escaped) {
      outside_refused = outside_refused || request.status == 403;
      continue;
    }
    if (request.range.empty()) continue;
    ++ranged;
    ASSERT_EQ(request.status, 206) << request.range;
    const std::string first = request.range.substr(6, request.range.find('-') - 6);
    EXPECT_TRUE(request.content_range.starts_with("bytes " + first + "-"))
        << request.range << " -> " << request.content_range;
    EXPECT_TRUE(request.content_range.ends_with("/" + std::to_string(size)))
        << request.content_range;
  }
  EXPECT_GT(ranged, 0) << "the media element asked for byte ranges";
  EXPECT_TRUE(outside_refused);
}

}  // namespace
}  // namespace zoz
