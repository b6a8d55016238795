/*
 * Builds command failures and turns them into JSON through a table of fields, which is the one
 * place that names the keys.
 */
#include "support/command_error.h"

namespace zoz::support {

CommandError new_flagged_command_error(std::string_view code, std::string_view message,
                                       bool retryable) {
  return CommandError{std::string(code), std::string(message), retryable};
}

const RecordTable<CommandError>& record_table(RecordTag<CommandError>) {
  // Built on the first call and shared by the later ones, so the returned reference stays valid
  // after the call.
  static const RecordTable<CommandError> table("CommandError",
                                               {
                                                   field<&CommandError::code>("code"),
                                                   field<&CommandError::message>("message"),
                                                   field<&CommandError::retryable>("retryable"),
                                               });
  return table;
}

OrderedJson serialize_command_error(const CommandError& error) {
  return OrderedJson(error);
}

}  // namespace zoz::support
