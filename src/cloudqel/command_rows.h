// The cloud drive client's rows of the command table, in table order,
// defined in session_commands.cpp beside the session's bodies (the media and
// file bodies are in media_commands.cpp and file_commands.cpp).
// src/app/command_table.cpp joins every area's list into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::cloudqel {

command::CommandRows command_rows();

}  // namespace zoz::cloudqel
