// The application configuration the shells are built from: identity, the
// main window, the content security policy and the embedded front end.
#pragma once

#include <span>
#include <string>

#include "platform/embedded_assets.h"
#include "platform/shell.h"
#include "support/result.h"

namespace zoz::app {

inline constexpr const char* kProductName = "QelKestrin";
inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kMainWindowLabel = "main";

// One text, directives in the order of the configuration.
extern const char* const kContentSecurityPolicy;

// The configuration: the main window of 1280 x 780 (at least 1080 x 680)
// showing "index.html", the policy, and `assets` as the front end. Fails
// when the front end has no start-up page.
support::Result<platform::ShellConfig, std::string> generate_application_context(
    std::span<const platform::EmbeddedAsset> assets);

// The table generated from the front end's build at build time.
std::span<const platform::EmbeddedAsset> embedded_front_end();

}  // namespace zoz::app
