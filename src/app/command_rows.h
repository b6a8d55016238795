// The application's own rows of the command table, in table order, defined
// beside the bodies in app_commands.cpp. src/app/command_table.cpp joins
// every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::app {

command::CommandRows command_rows();

}  // namespace zoz::app
