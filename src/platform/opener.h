// Opening addresses and paths with the system's handlers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.h"

namespace zoz::platform {

// Launches the desktop's handler for the address.
ShellResult open_with_system(std::string_view url);

// Shows the files in the file manager (the FileManager1 D-Bus service),
// else opens the folder of the first one.
ShellResult reveal_in_file_manager(const std::vector<std::string>& paths);

}  // namespace zoz::platform
