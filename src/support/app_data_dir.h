// The application data folder every subsystem keeps its files beneath.
#pragma once

#include <filesystem>
#include <string>

#include "support/result.h"

namespace zoz::support {

inline constexpr const char* kApplicationIdentifier = "com.zoziveded.desktop";

// The user's roaming application data folder: $APPDATA when set (tests
// point it at a temporary folder), else $XDG_DATA_HOME, else
// ~/.local/share. Fails when none of them gives an absolute path.
Result<std::filesystem::path, std::string> roaming_data_folder();

// The roaming folder joined with the application identifier.
Result<std::filesystem::path, std::string> resolve_app_data_dir();

// Stores the resolved folder in the process-wide cell. Only the first call
// has an effect; returns whether this call set it.
bool set_app_data_dir(const std::filesystem::path& folder);

// The folder in the cell; before the cell is set, the same resolution
// (a relative "com.zoziveded.desktop" when nothing resolves). Never fails.
std::filesystem::path app_data_dir();

}  // namespace zoz::support
