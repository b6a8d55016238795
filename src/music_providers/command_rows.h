// The rows of the lyric and artwork providers, in table order (they follow
// the music library's), defined beside their bodies in
// provider_commands.cpp. src/app/command_table.cpp joins every area's list
// into the one table.
#pragma once

#include "command/command_row.h"

namespace zoz::music_providers {

command::CommandRows command_rows();

}  // namespace zoz::music_providers
