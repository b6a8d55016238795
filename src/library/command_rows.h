// The video library's rows of the command table, in table order, defined
// beside their bodies in library_commands.cpp. src/app/command_table.cpp
// joins every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::library {

command::CommandRows command_rows();

}  // namespace zoz::library
