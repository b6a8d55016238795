// zoz_command_rows: prints the joined command table as JSON on standard
// output, for the tests that check the pages' calls against it. One array
// in table order; each row is
//   {"name": ..., "mode": "sync"|"async",
//    "context": the flags it takes among "state", "window", "app", in that order,
//    "keys": its argument keys in decoding order}
// and, with --answers, also
//    "answer": what the command answers: a record by its table's name,
//              "T[]" for a list, "T | null" for an optional one, "null"
//              for none, "string", "boolean", "number", "JSON", "bytes"}
#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_table.h"
#include "support/json.h"

namespace {

using zoz::support::OrderedJson;

OrderedJson context_of(unsigned context) {
  OrderedJson flags = OrderedJson::array();
  if (context & zoz::command::kState) flags.push_back("state");
  if (context & zoz::command::kWindow) flags.push_back("window");
  if (context & zoz::command::kApp) flags.push_back("app");
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  const bool answers = argc > 1 && std::strcmp(argv[1], "--answers") == 0;
  OrderedJson table = OrderedJson::array();
  for (const zoz::command::CommandRow& row : zoz::app::command_table()) {
    OrderedJson keys = OrderedJson::array();
    for (std::size_t i = 0; i < row.key_count; ++i) keys.push_back(std::string(row.keys[i]));
    OrderedJson printed{{"name", std::string(row.name)},
                        {"mode", row.mode == zoz::command::Mode::sync ? "sync" : "async"},
                        {"context", context_of(row.context)},
                        {"keys", std::move(keys)}};
    if (answers) printed["answer"] = row.answer_type();
    table.push_back(std::move(printed));
  }
  const std::string text = zoz::support::write_json(table);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
