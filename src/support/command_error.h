// The failure value of every command and its one conversion into the value
// that rejects a page's call.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"
#include "support/record.h"
#include "support/result.h"

namespace zoz::support {

struct CommandError {
  std::string code;
  std::string message;
  bool retryable = false;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

const RecordTable<CommandError>& record_table(RecordTag<CommandError>);

CommandError new_flagged_command_error(std::string_view code, std::string_view message,
                                       bool retryable);

// {code, message, retryable} in that order; `retryable` is always present.
OrderedJson serialize_command_error(const CommandError& error);

template <class T>
using CommandResult = Result<T, CommandError>;

}  // namespace zoz::support
