// The playback core's rows of the command table, in table order.
#pragma once

#include "command/command_row.h"

namespace zoz::coreqel {

command::CommandRows command_rows();

}  // namespace zoz::coreqel
