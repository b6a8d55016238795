/*
 * Checks the command table while the dispatcher is built, files its rows by name length, then runs
 * the row whose name matches a call exactly. Sync rows run before dispatch_command returns; async
 * rows run in a spawned task that takes the invocation over. A name with no row leaves the
 * invocation whole, so handle_invocation can still reject it.
 */
#include "command/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zoz::command {
namespace {

[[noreturn]] void bad_table(std::string_view name, const char* what) {
  std::fprintf(stderr, "bad command table: %.*s %s\n", static_cast<int>(name.size()), name.data(),
               what);
  std::abort();
}

}  // namespace

std::string argument_error_text(std::string_view name, std::string_view key,
                                std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += name;
  text += "`: ";
  text += detail;
  return text;
}

CommandError unexpected_failure(std::string_view name, const char* what) {
  std::string message = "命令执行失败：" + std::string(name);
  if (what != nullptr && *what != '\0') {
    message += "：";
    message += what;
  }
  return support::new_flagged_command_error("command_failed", message, false);
}

CommandDispatcher::CommandDispatcher(std::span<const CommandRow> table, CommandEnv env)
    : env_(env) {
  for (const CommandRow& row : table) {
    if (row.name.size() < kMinCommandName || row.name.size() > kMaxCommandName) {
      bad_table(row.name, "name length out of range");
    }
    // Decoding reads one key per body parameter from row.keys, so a count that differs from the
    // body's or exceeds the array must not get through.
    if (row.key_count != row.arity || row.key_count > row.keys.size()) {
      bad_table(row.name, "argument keys do not match the body");
    }
    if (find(row.name) != nullptr) bad_table(row.name, "name repeated");
    // Slot 0 holds five-byte names; a 12-byte name goes to slot 7.
    by_length_[row.name.size() - kMinCommandName].push_back(&row);
  }
}

const CommandRow* CommandDispatcher::find(std::string_view name) const {
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
  for (const CommandRow* row : by_length_[name.size() - kMinCommandName]) {
    if (row->name == name) return row;
  }
  return nullptr;
}

bool CommandDispatcher::dispatch_command(Invocation& invocation) {
  const CommandRow* row = find(invocation.command);
  if (row == nullptr) return false;
  if (row->mode == Mode::sync) {
    row->run(invocation, env_, *row);
    return true;
  }
  // The task may outlive the caller's invocation, so it owns it, and it keeps its own env copy,
  // which the body's context refers to.
  auto owned = std::make_shared<Invocation>(std::move(invocation));
  env_.runtime->spawn([owned, row, env = env_] { row->run(*owned, env, *row); });
  return true;
}

void handle_invocation(CommandDispatcher& dispatcher, Invocation invocation) {
  if (!dispatcher.dispatch_command(invocation)) {
    invocation.reject_with_text("Command " + invocation.command + " not found");
  }
}

}  // namespace zoz::command
