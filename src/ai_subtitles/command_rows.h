// The AI subtitles' rows of the command table, in table order.
#pragma once

#include "command/command_row.h"

namespace zoz::ai_subtitles {

command::CommandRows command_rows();

}  // namespace zoz::ai_subtitles
