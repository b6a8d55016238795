// The pages' two native lists, each one JSON file in the folder "state" of
// the application data folder: the recent-play history and the search
// history. Files are written whole through a ".part" sibling.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/json.h"

namespace zoz::app {

using support::CommandError;
using support::CommandResult;

inline constexpr const char* kRecentHistoryFile = "recent-history.json";
inline constexpr const char* kSearchHistoryFile = "search-history.json";
// Larger files are not read and larger texts are not written.
inline constexpr std::uint64_t kMaxClientStateBytes = 2 * 1024 * 1024;
// The recent history keeps this many entries, newest first.
inline constexpr std::size_t kMaxRecentEntries = 100;

// The file of one of the two accepted names (exact, same case); any other
// name fails with "client_state_name_invalid", so no page text ever becomes
// a path.
CommandResult<std::filesystem::path> client_state_file(std::string_view name);

// "cloud:" + trimmed pick code, else "local:" + trimmed path, else
// kind:source:title; nothing for a value without an identity.
std::optional<std::string> recent_entry_identity(const support::Json& value);

// A poster that is missing, empty, not a text or one of the built-in
// placeholder pictures.
bool is_placeholder_poster(const support::Json* poster);

// The stored value of that name, or null when there is none.
CommandResult<support::Json> read_client_state(std::string_view name);
// Replaces the stored value of that name.
CommandResult<void> write_client_state(std::string_view name, const support::Json& value);
// Puts the entry first in the recent history, merged with the stored entry
// of the same identity.
CommandResult<void> upsert_recent_history(const support::Json& entry);

}  // namespace zoz::app
