/*
 * Answers a page's plugin call by parsing its name, checking access, reading its arguments and
 * passing it to the branch for its facility. Window and path commands have functions of their own,
 * and the other facilities are handled inside the dispatcher. Results from the shell go through
 * the answer overloads, which turn them into JSON text for the page's responder. Each branch
 * returns as soon as it has answered, so a call is not answered a second time further down. Names
 * that no branch knows end in a rejection that repeats the command.
 */
#include "platform/plugin_calls.h"

#include <filesystem>

#include "platform/access_rules.h"

namespace zoz::platform {

// Going through the JSON writer escapes quotes and backslashes, so any message or path can be
// embedded: a"b becomes "a\"b" with its outer quotes.
std::string text_json(std::string_view text) {
  return support::write_json(support::Json(std::string(text)));
}

namespace {

using support::Json;

// An absent member and one of another type both give an empty string, so callers cannot tell them
// from a text that was sent empty.
std::string string_member(const Json& args, std::string_view key) {
  const Json* member = support::find_member(args, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// The target window of a window command: `label` or the caller.
std::string target_label(const Json& args, const std::string& caller) {
  std::string label = string_member(args, "label");
  return label.empty() ? caller : label;
}

// Success without a value resolves as null; an error text is rejected as a JSON string, as in the
// other overloads.
void answer(PageResponder& responder, const ShellResult& result) {
  if (result) {
    responder.resolve("null");
  } else {
    responder.reject(text_json(result.error()));
  }
}

void answer(PageResponder& responder, const support::Result<Json, std::string>& result) {
  if (result) {
    responder.resolve(support::write_json(*result));
  } else {
    responder.reject(text_json(result.error()));
  }
}

// The outer test asks whether the call worked and the inner one reads its answer, so a window that
// is not maximized resolves with false instead of rejecting.
void answer(PageResponder& responder, const support::Result<bool, std::string>& result) {
  if (result) {
    responder.resolve(*result ? "true" : "false");
  } else {
    responder.reject(text_json(result.error()));
  }
}

std::string not_available(const PluginCommand& command) {
  return command.facility + "." + command.name + " is not available in this shell";
}

// The window is looked up before the action's name is compared, so a label without a window is
// reported as such even when the action is unknown too.
void window_command(Shell& shell, const PluginCommand& command, const Json& args,
                    const std::string& caller, PageResponder& responder) {
  const std::string label = target_label(args, caller);
  const std::string& name = command.name;
  if (!shell.has_window(label)) {
    responder.reject(text_json("window not found: " + label));
    return;
  }
  const Json* value = support::find_member(args, "value");
  if (name == "show") return answer(responder, shell.show(label));
  if (name == "hide") return answer(responder, shell.hide(label));
  if (name == "set_focus") return answer(responder, shell.set_focus(label));
  if (name == "minimize") return answer(responder, shell.minimize(label));
  if (name == "toggle_maximize" || name == "internal_toggle_maximize")
    return answer(responder, shell.toggle_maximize(label));
  if (name == "is_maximized") return answer(responder, shell.is_maximized(label));
  if (name == "is_fullscreen") return answer(responder, shell.is_fullscreen(label));
  if (name == "is_visible") return answer(responder, support::Result<bool, std::string>(true));
  if (name == "close") return answer(responder, shell.close(label));
  if (name == "destroy") return answer(responder, shell.destroy(label));
  if (name == "start_dragging") return answer(responder, shell.start_dragging(label));
  if (name == "start_resize_dragging")
    return answer(responder, shell.start_resize_dragging(label, string_member(args, "value")));
  if (name == "set_title")
    return answer(responder, shell.set_title(label, string_member(args, "value")));
  if (name == "set_fullscreen") {
    // Unlike the text values above, a missing or wrongly typed value is refused here: the string
    // "true" is rejected, not taken as a boolean.
    if (value == nullptr || !value->is_boolean()) {
      responder.reject(text_json("window.set_fullscreen expects a boolean value"));
      return;
    }
    return answer(responder, shell.set_fullscreen(label, value->get<bool>()));
  }
  responder.reject(text_json(not_available(command)));
}

// Works on the text of the path alone and never touches the disk, so the path need not exist. For
// "/a/b.tar.gz", basename gives "b.tar.gz", dirname "/a" and extname "gz".
void path_command(const PluginCommand& command, const Json& args, PageResponder& responder) {
  namespace fs = std::filesystem;
  fs::path path(string_member(args, "path"));
  const std::string& name = command.name;
  if (name == "basename") return responder.resolve(text_json(path.filename().string()));
  if (name == "dirname") return responder.resolve(text_json(path.parent_path().string()));
  if (name == "extname") {
    std::string extension = path.extension().string();
    // The extension comes with its dot, which is dropped. An empty one must be caught first,
    // because substr(1) on an empty string throws.
    return responder.resolve(text_json(extension.empty() ? "" : extension.substr(1)));
  }
  if (name == "normalize") return responder.resolve(text_json(path.lexically_normal().string()));
  if (name == "is_absolute") return responder.resolve(path.is_absolute() ? "true" : "false");
  if (name == "join") {
    fs::path joined;
    if (const Json* paths = support::find_member(args, "paths"); paths && paths->is_array()) {
      for (const Json& part : *paths) {
        // Appending an absolute part discards what came before it: "/a", "b", "../c" end as
        // "/a/c", but "/a", "/b" end as "/b". Parts that are not strings are skipped.
        if (part.is_string()) joined /= part.get<std::string>();
      }
    }
    return responder.resolve(text_json(joined.lexically_normal().string()));
  }
  responder.reject(text_json(not_available(command)));
}

}  // namespace

// The access check comes before the body is parsed, so a refused call's arguments are never looked
// at. The responder is used by reference, so `call` has to keep holding it until the answer is
// given.
void handle_plugin_call(Shell& shell, PageCall call) {
  PageResponder& responder = *call.responder;
  std::optional<PluginCommand> command = parse_plugin_command(call.command);
  if (!command) {
    responder.reject(text_json("unknown shell command " + call.command));
    return;
  }
  if (auto refusal = check_plugin_access(call.label, *command)) {
    responder.reject(text_json(*refusal));
    return;
  }
  // Stays an empty object when the body is not text, does not parse or is not an object. The
  // branches then see missing members instead of a parse error.
  Json args = Json::object();
  if (const auto* text = std::get_if<std::string>(&call.body)) {
    if (auto parsed = support::parse_json(*text); parsed && parsed->is_object())
      args = std::move(*parsed);
  }
  const std::string& facility = command->facility;
  const std::string& name = command->name;
  const ShellConfig& config = shell.config();

  if (facility == "window") return window_command(shell, *command, args, call.label, responder);
  if (facility == "path") return path_command(*command, args, responder);
  if (facility == "event") {
    std::string event = string_member(args, "event");
    if ((name == "emit" || name == "emit_to") && event.empty()) {
      responder.reject(text_json("event." + name + " needs an event name"));
      return;
    }
    const Json* payload = support::find_member(args, "payload");
    // The payload travels on as JSON text; an absent one is sent as null.
    std::string payload_json = payload != nullptr ? support::write_json(*payload) : "null";
    if (name == "emit") return answer(responder, shell.emit(event, std::move(payload_json)));
    if (name == "emit_to") {
      // A target object makes this first read come out empty, and its label is then taken instead,
      // so "main" and {"label": "main"} reach the same window.
      std::string target = string_member(args, "target");
      if (const Json* object = support::find_member(args, "target"); object && object->is_object())
        target = string_member(*object, "label");
      return answer(responder, shell.emit_to(target, event, std::move(payload_json)));
    }
    // The page keeps its own listeners; the shell only needs to know who
    // takes close requests.
    if (event == kCloseRequestedEvent) shell.set_takes_close_requests(call.label, name == "listen");
    return responder.resolve("null");
  }
  if (facility == "app") {
    if (name == "version") return responder.resolve(text_json(config.version));
    if (name == "identifier") return responder.resolve(text_json(config.identifier));
    if (name == "shell_version")
      return responder.resolve(text_json("zoziveded-shell " + config.version));
    if (name == "supports_multiple_windows") return responder.resolve("true");
  }
  if (facility == "dialog") {
    const Json* options = support::find_member(args, "options");
    // Without an `options` member the arguments themselves serve as the options, which is how
    // message passes its fields.
    return answer(responder, shell.dialog(call.label, name, options ? *options : args));
  }
  if (facility == "opener") {
    if (name == "open_url") {
      std::string url = string_member(args, "url");
      // The access check above saw only the window's label and the command, so the address needs
      // this check of its own.
      if (!open_url_allowed(url)) {
        responder.reject(text_json("opener.open_url not allowed for this address"));
        return;
      }
      return answer(responder, shell.open_url(url));
    }
    std::vector<std::string> paths;
    if (const Json* list = support::find_member(args, "paths"); list && list->is_array()) {
      for (const Json& path : *list) {
        if (path.is_string()) paths.push_back(path.get<std::string>());
      }
    }
    // Also reached when `paths` is missing, is not a list or holds no strings.
    if (paths.empty()) {
      responder.reject(text_json("opener.reveal_item_in_dir needs paths"));
      return;
    }
    return answer(responder, shell.reveal_item_in_dir(paths));
  }
  // Unknown facilities end here, and so do app commands that matched none of the names above.
  responder.reject(text_json(not_available(*command)));
}

}  // namespace zoz::platform
