/*
 * Lists the five session commands, from beginning a login to logging out, as rows of the command
 * table and hands them out through one function; only the first takes an argument.
 */
#include "cloudqel/command_rows.h"

#include "cloudqel/session_commands.h"

namespace zoz::cloudqel {
namespace {

using namespace command;

const CommandRow kRows[] = {
    // The session.
    row<&commands::begin_qel_login>("begin_qel_login", Mode::async, kState, {"forceRefresh"}),
    row<&commands::poll_qel_login>("poll_qel_login", Mode::async, kState),
    row<&commands::restore_qel_session>("restore_qel_session", Mode::async, kState),
    row<&commands::get_qel_session>("get_qel_session", Mode::async, kState),
    row<&commands::logout_qel>("logout_qel", Mode::async, kState),
};

}  // namespace

CommandRows command_rows() {
  return kRows;
}

}  // namespace zoz::cloudqel
