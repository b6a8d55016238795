// The single list of the system's commands.
#pragma once

#include <span>

#include "lib/command.h"

namespace zoz::app {

std::span<const CommandRow> command_table();

}  // namespace zoz::app
