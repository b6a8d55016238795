// Local media's rows of the command table, in table order, defined
// beside the bodies in local_commands.cpp. src/app/command_table.cpp joins
// every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::local {

command::CommandRows command_rows();

}  // namespace zoz::local
