// Routes each invocation to its command by exact name and answers it.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "command/command.h"

namespace zoz::command {

inline constexpr std::size_t kMinCommandName = 5;
inline constexpr std::size_t kMaxCommandName = 37;

class CommandDispatcher {
 public:
  // The table must outlive the dispatcher. Rows with the wrong number of
  // keys, names outside 5..37 bytes or duplicate names end the process:
  // they are programming errors that any test run meets.
  CommandDispatcher(std::span<const CommandRow> table, CommandEnv env);

  // True when the name is a command: the invocation then belongs to it and
  // has been answered, or will be by its task. False leaves the invocation
  // unanswered for the shell to reject as not found.
  bool dispatch_command(Invocation& invocation);

  // The row of that name, or null. Allocates nothing and does not hash.
  const CommandRow* find(std::string_view name) const;

 private:
  CommandEnv env_;
  std::array<std::vector<const CommandRow*>, kMaxCommandName - kMinCommandName + 1> by_length_;
};

// What a shell does with every invocation that is not its own: dispatch it,
// and reject an unknown name with "Command <name> not found".
void handle_invocation(CommandDispatcher& dispatcher, Invocation invocation);

}  // namespace zoz::command
