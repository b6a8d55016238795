// Whole-file reads and writes of the JSON stores.
//
// Three write disciplines exist, each store's owner picks one: a direct
// write; a temporary sibling renamed over the target; a ".part" sibling
// renamed over the target. The two sibling forms sync the sibling to disk
// before the rename, so an interrupted write leaves the previous file whole.
// A sibling is always created new for its write (never opened through a
// link, never over a file, FIFO or anything else found at its name) at a
// name nobody can foresee, so that writes into folders others can write to
// (the NFO beside a video) go only where they are meant to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/json.h"
#include "support/result.h"

namespace zoz::support {

// A failed file-system step: the operating system's error and the step.
struct FileError {
  std::error_code code;
  std::string step;  // "open", "write", "sync", "rename", "read", "parse"
  std::string detail;

  // "<step> <path>: <system message>", for messages and diagnostics.
  std::string describe() const;
};

// Reads the whole file. A missing file gives nothing, not an error.
Result<std::optional<std::string>, FileError> read_file_if_exists(
    const std::filesystem::path& path);

// Reads a whole JSON file; a missing file reads as the empty value (null).
// A file that is not JSON fails with step "parse".
Result<Json, FileError> read_json_file(const std::filesystem::path& path);

// Writes the bytes straight into the file, creating or truncating it.
Result<void, FileError> write_file_direct(const std::filesystem::path& path,
                                          std::string_view bytes);

// Writes the bytes to `temp` (a sibling of `path`, created by this write:
// anything already at that name fails it with step "open" and is left as
// it is), syncs it and renames it over `path`. On failure the sibling this
// write created is removed and `path` is unchanged.
Result<void, FileError> write_file_through_temp(const std::filesystem::path& path,
                                                std::string_view bytes,
                                                const std::filesystem::path& temp);

// The same through this writer's own temporary sibling (`temp_sibling_path`
// with a new `writer_tag`; a name found taken is drawn again).
Result<void, FileError> write_file_through_temp(const std::filesystem::path& path,
                                                std::string_view bytes);

// Writes the bytes through this writer's own ".part" sibling
// (`part_sibling_path` with a new `writer_tag`) and renames it over `path`.
Result<void, FileError> write_file_through_part(const std::filesystem::path& path,
                                                std::string_view bytes);

// Moves a store file that no longer reads out of the store's way, to
// "<name>.damaged-<UTC time as YYYYMMDD-HHMMSS>" beside it ("-2", "-3" ...
// added while that name is taken: nothing is ever replaced), and syncs the
// folder, so that the store can start anew while what it held stays on
// disk for whoever wants to mend it. Answers the new path.
Result<std::filesystem::path, FileError> set_aside_damaged_file(const std::filesystem::path& path,
                                                                std::uint64_t unix_seconds);

// Sibling names are unique to their writer, so that two writers of one
// store, in one process or in two, never share a file, and cannot be
// foreseen by anyone else. A tag is "<process id>-<random>", the random
// part 64 bits from the kernel's random source in decimal, new at every
// call.
std::string writer_tag();

// The temporary sibling of a target: store.json -> store.json.<tag>.tmp.
// A sibling's name fits the folder's limit (255 bytes as a rule) whatever
// the target's: a name too long for the tag and suffix beside it loses its
// end first (at a character boundary), so a target of 250 bytes still
// has a sibling. The prefix is the sibling's name up to its tag, the one
// the sweep of orphans looks for.
std::filesystem::path temp_sibling_path(const std::filesystem::path& path, std::string_view tag);
std::filesystem::path temp_sibling_prefix(const std::filesystem::path& path);

// The ".part" sibling of a target: the name gains the tag and ".part" after
// its extension (recent-history.json -> recent-history.json.<tag>.part); a
// name without a usable extension gains ".tmp" first (README ->
// README.tmp.<tag>.part). Cut to fit as above.
std::filesystem::path part_sibling_path(const std::filesystem::path& path, std::string_view tag);
std::filesystem::path part_sibling_prefix(const std::filesystem::path& path);

// Removes the siblings "<prefix><pid>-<digits><suffix>" of `prefix`'s folder
// whose writing process is gone (a writer killed between writing and
// renaming leaves one). The two write helpers above do it once per target
// and process, after their first rename.
void remove_orphaned_siblings(const std::filesystem::path& prefix, std::string_view suffix);

// The extension of a file path by the system's one rule: the text after the
// last dot of the file name; none for names without a dot, names that start
// with their only dot (".mp3"), "..", or a path without a file name.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// Test seam: called after the sibling is written and synced, just before
// the rename, with the sibling's path.
using BeforeRenameHook = void (*)(const std::filesystem::path& sibling);
void set_before_rename_hook(BeforeRenameHook hook);

}  // namespace zoz::support
