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
// With --events it prints the event table instead: one array in table
// order of {"name": the event's name, "payload": named as an answer is}.
// With --records it prints every record those answers and payloads name,
// and the records their fields name in turn: one object whose members are
// the records' table names in byte order, each an array in field order of
//   {"key": the field's JSON key,
//    "type": what it is written as: "string", "number", "boolean", "JSON"
//            (any value), a record's table name, "T[]", "T | null"}
// (every field is written, an absent optional as null).
// Two records of one name with different fields are a fault: the program
// says so on standard error and ends with 1.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "command/command.h"
#include "support/json.h"
#include "support/record.h"

namespace {

using zoz::support::OrderedJson;
using zoz::support::RecordLayout;

OrderedJson context_of(unsigned context) {
  OrderedJson flags = OrderedJson::array();
  if (context & zoz::command::kState) flags.push_back("state");
  if (context & zoz::command::kWindow) flags.push_back("window");
  if (context & zoz::command::kApp) flags.push_back("app");
  return flags;
}

OrderedJson command_rows(bool answers) {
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
  return table;
}

OrderedJson event_rows() {
  OrderedJson table = OrderedJson::array();
  for (const zoz::command::EventRow& row : zoz::app::event_table()) {
    table.push_back({{"name", std::string(row.name)}, {"payload", row.payload_type()}});
  }
  return table;
}

// Every record the answers and payloads name, by name; false when two of
// one name differ.
bool records(OrderedJson& out) {
  std::vector<const RecordLayout*> waiting;
  for (const zoz::command::CommandRow& row : zoz::app::command_table()) {
    if (const RecordLayout* layout = row.answer_record()) waiting.push_back(layout);
  }
  for (const zoz::command::EventRow& row : zoz::app::event_table()) {
    if (const RecordLayout* layout = row.payload_record()) waiting.push_back(layout);
  }
  std::map<std::string, OrderedJson> printed;
  std::set<const RecordLayout*> seen;
  while (!waiting.empty()) {
    const RecordLayout* layout = waiting.back();
    waiting.pop_back();
    if (!seen.insert(layout).second) continue;
    OrderedJson fields = OrderedJson::array();
    for (const zoz::support::FieldSpec& field : layout->fields()) {
      fields.push_back({{"key", std::string(field.key)},
                        {"type", zoz::support::written_type(field.codec, waiting)}});
    }
    const std::string name(layout->name());
    auto [at, added] = printed.try_emplace(name, fields);
    if (!added && at->second != fields) {
      std::fprintf(stderr, "two records named %s have different fields\n", name.c_str());
      return false;
    }
  }
  out = OrderedJson::object();
  for (auto& [name, fields] : printed) out[name] = std::move(fields);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string flag = argc > 1 ? argv[1] : "";
  OrderedJson printed;
  if (flag == "--events") {
    printed = event_rows();
  } else if (flag == "--records") {
    if (!records(printed)) return 1;
  } else {
    printed = command_rows(flag == "--answers");
  }
  const std::string text = zoz::support::write_json(printed);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
