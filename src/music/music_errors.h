// The music library's failures: the store codes shared by every music store
// and the scan checkpoint, and the constructor of the other music errors.
#pragma once

#include <string_view>

#include "support/command_error.h"

namespace zoz::music {

using support::CommandError;
using support::CommandResult;

// A music error with its code and message, not retryable.
CommandError new_music_error(std::string_view code, std::string_view message);

// The stores' errors (retryable): reading, format, the data folder, encoding,
// the temporary file, the rename onto the target.
CommandError music_storage_read_failed();
CommandError music_storage_invalid();
CommandError music_storage_create_failed();
CommandError music_storage_encode_failed();
CommandError music_storage_write_failed();
CommandError music_storage_commit_failed();

}  // namespace zoz::music
