/*
 * Builds and runs the GTK dialogs a page can ask for. run_gtk_dialog picks the kind: choosers and
 * message boxes read their settings from a JSON options object, block in gtk_dialog_run until the
 * user answers, destroy the widget and hand the answer back as JSON. The box made by
 * new_page_message_box is different, because it is returned unshown and its caller handles the
 * response. Options that are missing or of the wrong type fall back to defaults and raise no
 * error.
 */
#include "platform/desktop_dialogs.h"

#include "platform/desktop_shell.h"

#include <cctype>
#include <filesystem>

namespace zoz::platform {
namespace {

using support::Json;

// An absent member and one that is not a string both read as the empty string, so callers test
// empty() to learn whether to use a default.
std::string text_option(const Json& options, std::string_view key) {
  const Json* member = support::find_member(options, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// Only a real JSON true counts: a missing member, the number 1 or the string "true" all read as
// false.
bool bool_option(const Json& options, std::string_view key) {
  const Json* member = support::find_member(options, key);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

// A pattern matching the extension in any letter case: "mkv" -> "*.[mM][kK][vV]".
std::string any_case_pattern(const std::string& extension) {
  // Characters that are not letters go in unchanged, so "mp4" gives "*.[mM][pP]4". Glob characters
  // are wrapped in brackets to match themselves: "a?" gives "*.[aA][?]".
  std::string pattern = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Adds one GTK filter for each object in "filters", in the order given. Entries that are not
// objects and extensions that are not strings are skipped; without a "filters" array the chooser
// shows every file.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  const Json* filters = support::find_member(options, "filters");
  if (filters == nullptr || !filters->is_array()) return;
  for (const Json& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(entry, "name").c_str());
    if (const Json* extensions = support::find_member(entry, "extensions");
        extensions && extensions->is_array()) {
      for (const Json& extension : *extensions) {
        if (!extension.is_string()) continue;
        std::string text = extension.get<std::string>();
        // A lone "*" must stay a bare wildcard: any_case_pattern would turn it into "*.[*]", which
        // matches only names ending in a literal star.
        gtk_file_filter_add_pattern(filter, text == "*" ? "*" : any_case_pattern(text).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The shape of the answer follows `multiple`, not the number of files picked: one file chosen in a
// multiple dialog still gives a list of one. GTK hands over ownership of the names, so each string
// is freed, and then the list nodes.
Json chosen_files(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    Json result = name != nullptr ? Json(std::string(name)) : Json(nullptr);
    g_free(name);
    return result;
  }
  Json list = Json::array();
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next) {
    list.push_back(std::string(static_cast<const char*>(item->data)));
    g_free(item->data);
  }
  g_slist_free(names);
  return list;
}

Json run_chooser(GtkWindow* parent, bool save, const Json& options) {
  bool directory = bool_option(options, "directory");
  // Saving always names one file, so "multiple" is ignored there; "directory" is ignored too,
  // because the action below tests `save` first.
  bool multiple = !save && bool_option(options, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_option(options, "title");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.empty() ? (save ? "保存" : "打开") : title.c_str(), parent, action, "取消",
      GTK_RESPONSE_CANCEL, save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  add_filters(chooser, options);
  std::string default_path = text_option(options, "defaultPath");
  if (!default_path.empty()) {
    std::error_code error;
    // An existing folder is opened as the place to start. Otherwise a save splits the path, so
    // "/tmp/out.mkv" opens /tmp with "out.mkv" typed in as the name, and an open preselects the
    // file itself. The error_code overload makes an unreadable path count as not a folder instead
    // of throwing.
    if (std::filesystem::is_directory(default_path, error)) {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else if (save) {
      std::filesystem::path path(default_path);
      if (path.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
  }
  Json result = nullptr;
  // Cancelling or closing the chooser leaves the result null, also when several files could have
  // been picked. The names must be read before the dialog is destroyed.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    result = chosen_files(chooser, multiple);
  gtk_widget_destroy(dialog);
  return result;
}

Json run_message(GtkWindow* parent, const Json& options) {
  std::string kind = text_option(options, "kind");
  std::string buttons = text_option(options, "buttons");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  GtkButtonsType button_set = buttons == "ok_cancel" ? GTK_BUTTONS_OK_CANCEL
                              : buttons == "yes_no"  ? GTK_BUTTONS_YES_NO
                                                     : GTK_BUTTONS_OK;
  // The text goes through "%s" because the parameter is a printf format: a percent sign in the
  // message must not be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, button_set, "%s",
                                             text_option(options, "message").c_str());
  std::string title = text_option(options, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the box by its frame or with Escape gives another response and so counts as false,
  // like Cancel and No.
  return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
}

}  // namespace

GtkWidget* new_page_message_box(GtkWindow* parent, const std::string& title,
                                const std::string& message, bool asks) {
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  if (asks) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  // Makes Enter answer 确定.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  return box;
}

bool show_error_without_window(const std::string& title, const std::string& message) {
  // GTK may not have been initialised yet when this runs, so it is done here. False means there is
  // no display and nothing was shown, which leaves the caller to report the error another way.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  (void)run_message(nullptr, Json{{"kind", "error"}, {"title", title}, {"message", message}});
  return true;
}

support::Result<Json, std::string> run_gtk_dialog(GtkWindow* parent, std::string_view kind,
                                                  const Json& options) {
  if (kind == "open") return run_chooser(parent, false, options);
  if (kind == "save") return run_chooser(parent, true, options);
  if (kind == "message") return run_message(parent, options);
  return support::fail(std::string("dialog.") + std::string(kind) + " is not available");
}

}  // namespace zoz::platform
