// The single list of the system's commands, joined from the areas' rows.
#pragma once

#include <span>

#include "command/command_row.h"

namespace zoz::app {

// Every row in table order; the list lives as long as the process.
command::CommandRows command_table();

// Every event the native side sends the pages, with its payload, in the
// order of the command table's areas (the shell's own window events last).
std::span<const command::EventRow> event_table();

}  // namespace zoz::app
