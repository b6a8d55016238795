/*
 * Decides whether a window may run a plugin command and whether an address may be opened. A
 * command text is split into facility and name, then the window's label is checked, then the pair
 * is looked up in a fixed table; whatever isn't listed is refused. The address test is separate
 * and no other function here calls it, so a caller has to ask for it itself.
 */
#include "platform/access_rules.h"

#include <algorithm>
#include <iterator>

namespace zoz::platform {
namespace {

// The capability's table: "<facility>|<command>".
constexpr std::string_view kAllowed[] = {
    "app|bundle_type",
    "app|identifier",
    "app|register_listener",
    "app|remove_listener",
    "app|supports_multiple_windows",
    "app|version",
    "app|shell_version",
    "dialog|message",
    "dialog|open",
    "dialog|save",
    "event|emit",
    "event|emit_to",
    "event|listen",
    "event|unlisten",
    "image|from_bytes",
    "image|from_path",
    "image|new",
    "image|rgba",
    "image|size",
    "menu|append",
    "menu|create_default",
    "menu|insert",
    "menu|is_checked",
    "menu|is_enabled",
    "menu|items",
    "menu|popup",
    "menu|prepend",
    "menu|remove",
    "menu|remove_at",
    "menu|set_accelerator",
    "menu|set_as_app_menu",
    "menu|set_as_help_menu_for_nsapp",
    "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp",
    "menu|set_checked",
    "menu|set_enabled",
    "menu|set_icon",
    "menu|set_text",
    "menu|text",
    "opener|open_url",
    "opener|reveal_item_in_dir",
    "path|basename",
    "path|dirname",
    "path|extname",
    "path|is_absolute",
    "path|join",
    "path|normalize",
    "path|resolve",
    "path|resolve_directory",
    "resources|close",
    "tray|get_by_id",
    "tray|remove_by_id",
    "tray|set_icon",
    "tray|set_icon_as_template",
    "tray|set_icon_with_as_template",
    "tray|set_menu",
    "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path",
    "tray|set_title",
    "tray|set_tooltip",
    "tray|set_visible",
    "webview|get_all_webviews",
    "webview|internal_toggle_devtools",
    "webview|webview_position",
    "webview|webview_size",
    "window|activity_name",
    "window|available_monitors",
    "window|current_monitor",
    "window|cursor_position",
    "window|get_all_windows",
    "window|inner_position",
    "window|inner_size",
    "window|internal_toggle_maximize",
    "window|is_always_on_top",
    "window|is_closable",
    "window|is_decorated",
    "window|is_enabled",
    "window|is_focused",
    "window|is_fullscreen",
    "window|is_maximizable",
    "window|is_maximized",
    "window|is_minimizable",
    "window|is_minimized",
    "window|is_resizable",
    "window|is_visible",
    "window|monitor_from_point",
    "window|outer_position",
    "window|outer_size",
    "window|primary_monitor",
    "window|scale_factor",
    "window|scene_identifier",
    "window|theme",
    "window|title",
    "window|close",
    "window|destroy",
    "window|hide",
    "window|minimize",
    "window|set_focus",
    "window|set_fullscreen",
    "window|set_title",
    "window|show",
    "window|start_dragging",
    "window|start_resize_dragging",
    "window|toggle_maximize",
};

}  // namespace

// Text without the prefix, without a bar, or with nothing on either side of the bar gives nothing.
// The first bar splits, so "a|b|c" after the prefix becomes facility "a" and name "b|c", which
// matches no entry because each entry holds a single bar. The parts are copied, so the result
// doesn't depend on the caller's text.
std::optional<PluginCommand> parse_plugin_command(std::string_view command) {
  if (!command.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = command.substr(kPluginPrefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// Labels are compared whole and with case: "player-4" and "Main" hold no capability. A new window
// that needs plugin commands has to be added here.
bool label_has_capability(std::string_view label) {
  return label == "main" || label == "player-1" || label == "player-2" || label == "player-3";
}

bool capability_allows(const PluginCommand& command) {
  std::string full = command.facility + "|" + command.name;
  // A linear search, because the table isn't sorted: "app|version" stands before
  // "app|shell_version", so a binary search could miss entries.
  return std::find(std::begin(kAllowed), std::end(kAllowed), full) != std::end(kAllowed);
}

// An empty result means allowed; a string is the reason for refusal. A caller that reads "has
// value" as success would turn the rule round.
std::optional<std::string> check_plugin_access(std::string_view label,
                                               const PluginCommand& command) {
  // The dot is for the message only; the lookup joins the same parts with a bar.
  std::string name = command.facility + "." + command.name;
  // The label is tested first, so a window without the capability gets this reason even for a
  // command that isn't in the table.
  if (!label_has_capability(label))
    return name + " not allowed on window \"" + std::string(label) +
           "\": the window holds no capability";
  if (!capability_allows(command)) return name + " not allowed: it is not in the capability";
  return std::nullopt;
}

bool open_url_allowed(std::string_view url) {
  return url.starts_with("mailto:") || url.starts_with("tel:") || url.starts_with("http://") ||
         url.starts_with("https://");
}

}  // namespace zoz::platform
