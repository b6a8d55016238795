// The browser bridge: the application's handlers behind a loopback HTTP
// server, so that the same pages run in an ordinary browser (end-to-end
// tests, machines without a display). docs/bridge.md describes the
// protocol. It binds 127.0.0.1 only, requires the per-launch token on
// every request and refuses foreign origins and hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace zoz::platform {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  // Receives each line the bridge announces (its address once the pages
  // may load, and every window the program opens); standard output when
  // unset.
  std::function<void(const std::string& line)> announce;
};

// The start line: "ZOZIVEDED_BRIDGE_URL=" and the main page's address.
inline constexpr std::string_view kBridgeUrlPrefix = "ZOZIVEDED_BRIDGE_URL=";
// A window the program opened: "ZOZIVEDED_BRIDGE_WINDOW=" and a JSON object
// {label, title, url}.
inline constexpr std::string_view kBridgeWindowPrefix = "ZOZIVEDED_BRIDGE_WINDOW=";

// Inserted into every page the bridge serves.
inline constexpr std::string_view kBridgePageMarker =
    "<meta name=\"zoziveded-shell\" content=\"bridge\">";

std::unique_ptr<Shell> make_bridge_shell(ShellConfig config, BridgeOptions options);

}  // namespace zoz::platform
