/*
 * Builds the shell configuration in one pass from fixed constants and the assets passed in, once
 * the start-up page is known to be among them.
 */
#include "app/app_context.h"

#include "support/app_data_dir.h"

namespace zoz::app {

// The pieces join into one string, so each directive but the last must end with "; ".
const char* const kContentSecurityPolicy =
    "default-src 'self' zoziveded: asset:; "
    "base-uri 'none'; "
    "object-src 'none'; "
    "frame-ancestors 'none'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "connect-src 'self' http: https: ws: wss:; "
    "img-src 'self' asset: data: blob: https:; "
    "media-src 'self' asset: data: blob: http: https:";

support::Result<platform::ShellConfig, std::string> generate_application_context(
    std::span<const platform::EmbeddedAsset> assets) {
  // Assets are looked up with a leading slash, while the window's page below is named without one.
  if (platform::find_embedded_asset(assets, "/index.html") == nullptr)
    return support::fail(std::string("the embedded front end has no /index.html"));
  platform::ShellConfig config;
  config.product_name = kProductName;
  config.version = kProductVersion;
  config.identifier = support::kApplicationIdentifier;
  platform::WindowOptions main;
  main.label = kMainWindowLabel;
  main.page = "index.html";
  main.title = kProductName;
  main.width = 1280;
  main.height = 780;
  main.min_width = 1080;
  main.min_height = 680;
  // The window starts hidden and stays unseen until it is shown explicitly.
  main.visible = false;
  config.windows.push_back(main);
  config.content_security_policy = kContentSecurityPolicy;
  config.assets = assets;
  return config;
}

}  // namespace zoz::app
