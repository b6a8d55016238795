// The shell's own commands, "plugin:<facility>|<command>", as both shells
// answer them: the access rules by the calling window's label first, then
// the facility. Arguments are a JSON object:
//   event|emit {event, payload}; event|emit_to {target, event, payload},
//     target a label or {label}; event|listen, event|unlisten {event} ->
//     null (the page keeps its own listeners; every event reaches every
//     page; listening to "zoz://close-requested" makes the page the one
//     that decides whether its window closes);
//   window|<action> {label?} acts on `label` or the calling window;
//     set_title {value}, set_fullscreen {value}, start_resize_dragging
//     {value: edge}; is_maximized, is_fullscreen, is_visible -> boolean;
//   dialog|open {options: {multiple, directory, filters, title,
//     defaultPath}} -> path, list of paths or null; dialog|save {options}
//     -> path or null; dialog|message {message, title, kind, buttons} ->
//     boolean (true for OK/Yes);
//   opener|open_url {url, with?}; opener|reveal_item_in_dir {paths};
//   app|version, app|identifier, app|shell_version -> text;
//   path|basename, dirname, extname {path}; join {paths}; normalize {path};
//     is_absolute {path}.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell.h"

namespace zoz::platform {

// Answers `call` (whose name begins with "plugin:") on the main thread.
void handle_plugin_call(Shell& shell, PageCall call);

// The JSON text of a string, as the pages' calls are answered.
std::string text_json(std::string_view text);

}  // namespace zoz::platform
