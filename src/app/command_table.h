// The single list of the system's commands, joined from the areas' rows.
#pragma once

#include "command/command_row.h"

namespace zoz::app {

// Every row in table order; the list lives as long as the process.
command::CommandRows command_table();

}  // namespace zoz::app
