// GTK file choosers and message boxes for the desktop shell's dialog
// facility (modal to `parent`, run on the main thread), and the message box
// that answers a page's alert or confirm.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace zoz::platform {

// "open" -> a path, a list of paths (multiple) or null; "save" -> a path or
// null; "message" -> true for OK/Yes. Options as in plugin_calls.h.
support::Result<support::Json, std::string> run_gtk_dialog(GtkWindow* parent, std::string_view kind,
                                                           const support::Json& options);

// A modal message box for a page's alert (`asks` false: one button, 确定)
// or confirm (`asks` true: 取消 and 确定), transient for `parent` and
// destroyed with it, titled `title`, with the page's text. Not shown yet:
// the caller connects "response" (GTK_RESPONSE_OK is 确定; any other is a
// refusal) and shows it, so the loop goes on while it is open. The buttons
// read the same in every locale.
GtkWidget* new_page_message_box(GtkWindow* parent, const std::string& title,
                                const std::string& message, bool asks);

}  // namespace zoz::platform
