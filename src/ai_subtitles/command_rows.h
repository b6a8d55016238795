// The AI subtitles' rows of the command table, in table order, defined
// beside the bodies in ai_subtitle_commands.cpp. src/app/command_table.cpp joins
// every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::ai_subtitles {

command::CommandRows command_rows();

}  // namespace zoz::ai_subtitles
