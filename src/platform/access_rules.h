// The access rules of the shell's own commands ("plugin:<facility>|<name>"):
// one capability granted to the windows "main" and "player-1" to "player-3",
// allowing a fixed list of commands. The system's own commands are not
// subject to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoz::platform {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginCommand {
  std::string facility;  // "window", "event", ...
  std::string name;      // "show", "emit", ...
};

// "plugin:window|show" -> {window, show}; nothing for another form.
std::optional<PluginCommand> parse_plugin_command(std::string_view command);

// True when the window's label holds the capability.
bool label_has_capability(std::string_view label);

// True when the capability allows the command.
bool capability_allows(const PluginCommand& command);

// Nothing when `label` may call `command`; else the refusal text.
std::optional<std::string> check_plugin_access(std::string_view label,
                                               const PluginCommand& command);

// open_url accepts only "mailto:*", "tel:*", "http://*" and "https://*".
bool open_url_allowed(std::string_view url);

}  // namespace zoz::platform
