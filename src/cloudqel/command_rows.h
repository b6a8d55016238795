// The cloud drive client's rows of the command table, in table order.
#pragma once

#include "command/command_row.h"

namespace zoz::cloudqel {

command::CommandRows command_rows();

}  // namespace zoz::cloudqel
