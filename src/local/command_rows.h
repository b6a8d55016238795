// Local media's rows of the command table, in table order.
#pragma once

#include "command/command_row.h"

namespace zoz::local {

command::CommandRows command_rows();

}  // namespace zoz::local
