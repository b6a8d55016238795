// GTK file choosers and message boxes for the desktop shell's dialog
// facility (modal to `parent`, run on the main thread).
#pragma once

#include <gtk/gtk.h>

#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace zoz::platform {

// "open" -> a path, a list of paths (multiple) or null; "save" -> a path or
// null; "message" -> true for OK/Yes. Options as in plugin_calls.h.
support::Result<support::Json, std::string> run_gtk_dialog(GtkWindow* parent, std::string_view kind,
                                                           const support::Json& options);

}  // namespace zoz::platform
