// The online subtitles' rows of the command table, in table order, defined
// beside their bodies in subtitle_commands.cpp. src/app/command_table.cpp
// joins every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::subtitles {

command::CommandRows command_rows();

}  // namespace zoz::subtitles
