// The application's own rows of the command table, in table order.
#pragma once

#include "command/command_row.h"

namespace zoz::app {

command::CommandRows command_rows();

}  // namespace zoz::app
