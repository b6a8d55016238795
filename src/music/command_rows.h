// The music library's rows of the command table, in table order, defined
// beside their bodies in music_commands.cpp. src/app/command_table.cpp joins
// every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::music {

command::CommandRows command_rows();

}  // namespace zoz::music
