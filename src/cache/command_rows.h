// The cache's rows of the command table, in table order.
#pragma once

#include "command/command_row.h"

namespace zoz::cache {

command::CommandRows command_rows();

}  // namespace zoz::cache
