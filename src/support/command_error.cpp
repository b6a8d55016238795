#include "support/command_error.h"

namespace zoz::support {

CommandError new_flagged_command_error(std::string_view code, std::string_view message,
                                       bool retryable) {
  return CommandError{std::string(code), std::string(message), retryable};
}

OrderedJson serialize_command_error(const CommandError& error) {
  OrderedJson value = OrderedJson::object();
  value["code"] = error.code;
  value["message"] = error.message;
  value["retryable"] = error.retryable;
  return value;
}

}  // namespace zoz::support
