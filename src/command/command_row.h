// One row of the command table: what the dispatcher and the table's readers
// need to know of a command. Rows are made with `row<&body>(...)` of
// command/command.h; an area lists its own in its `command_rows()`.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zoz::support {
class RecordLayout;
}  // namespace zoz::support

namespace zoz::command {

struct CommandEnv;
struct Invocation;

enum class Mode { sync, async };

// Context a body takes besides its JSON arguments.
enum ContextFlag : unsigned {
  kNone = 0,
  kState = 1u << 0,
  kWindow = 1u << 1,
  kApp = 1u << 2,
};

struct CommandRow;
using RowRunner = void (*)(Invocation&, const CommandEnv&, const CommandRow&);

struct CommandRow {
  std::string_view name;
  Mode mode;
  unsigned context;
  std::array<std::string_view, 8> keys;
  std::size_t key_count;
  std::size_t arity;  // the body's JSON parameters; equals key_count
  RowRunner run;
  // The name of what the command answers (command.h, answer_type).
  std::string (*answer_type)();
  // The record that answer names, whose fields the table's readers print;
  // null for an answer that names none (command.h, answer_record).
  const support::RecordLayout* (*answer_record)();
};

// An area's rows, in table order.
using CommandRows = std::span<const CommandRow>;

// One event the native side sends the pages: its name and its payload,
// named as an answer is (a record by its table's name, "string[]", "null"
// for none). Rows are made with `event<Payload>(name)` of command/command.h;
// the one list of them is app/command_table.h's event_table().
struct EventRow {
  std::string_view name;
  std::string (*payload_type)();
  const support::RecordLayout* (*payload_record)();
};

}  // namespace zoz::command
