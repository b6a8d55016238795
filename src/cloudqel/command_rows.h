// The cloud drive client's rows of the command table, in table order,
// defined beside the bodies in cloudqel_commands.cpp.
// src/app/command_table.cpp joins every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::cloudqel {

command::CommandRows command_rows();

}  // namespace zoz::cloudqel
