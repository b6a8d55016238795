/*
 * Turns the URI list of a drop into the paths and addresses the pages can use, and builds the
 * event payload for inputs that are not valid UTF-8. An input passes the UTF-8 check before it is
 * accepted; one that fails is escaped into printable text and collected for the caller, who can
 * hand that list to the payload builder. The record tables give the JSON shape of the two events.
 */
#include "platform/dropped_inputs.h"

#include <glib.h>

#include "support/json.h"
#include "support/text.h"

namespace zoz::platform {
namespace {

bool is_web_address(const std::string& uri) {
  std::string lower = support::ascii_lowercase(uri);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

std::vector<std::string> dropped_inputs(const std::vector<std::string>& uris,
                                        std::vector<std::string>* refused) {
  std::vector<std::string> inputs;
  for (const std::string& uri : uris) {
    if (is_web_address(uri)) {
      if (support::is_valid_utf8(uri)) {
        inputs.push_back(uri);
      } else if (refused != nullptr) {
        refused->push_back(refused_input_text(uri));
      }
      continue;
    }
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path != nullptr && local && path[0] != '\0') {
      if (support::is_valid_utf8(path)) {
        inputs.emplace_back(path);
      } else if (refused != nullptr) {
        refused->push_back(refused_input_text(path));
      }
    }
    g_free(path);
    g_free(host);
  }
  return inputs;
}

std::string refused_input_text(std::string_view input) {
  return support::escape_invalid_utf8(input);
}

std::string refused_inputs_payload(const std::vector<std::string>& shown) {
  std::string message;
  for (const std::string& input : shown) {
    if (!message.empty()) message += "\n";
    message += "无法打开“" + input + "”：它的名称不是有效的 UTF-8 文本，已忽略。";
  }
  return support::write_json(support::OrderedJson(RefusedInputs{shown, std::move(message)}));
}

const support::RecordTable<DroppedFiles>& record_table(support::RecordTag<DroppedFiles>) {
  using support::field;
  static const support::RecordTable<DroppedFiles> table(
      "DroppedFiles", {field<&DroppedFiles::type>("type"), field<&DroppedFiles::paths>("paths")});
  return table;
}

const support::RecordTable<RefusedInputs>& record_table(support::RecordTag<RefusedInputs>) {
  using support::field;
  static const support::RecordTable<RefusedInputs> table(
      "RefusedInputs",
      {field<&RefusedInputs::inputs>("inputs"), field<&RefusedInputs::message>("message")});
  return table;
}

}  // namespace zoz::platform
