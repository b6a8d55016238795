// What a file name and its folder say of a library file beyond its title:
// whether it is the film or episode itself or an extra (trailer, featurette,
// ...), its technical facts (resolution, HDR, codecs, edition, a subtitle
// hint), and whether a piece of artwork can be shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "library/library_records.h"

namespace zoz::library {

// A metadata record with only `mediaRole`, `extraType` and `technical` set.
// Extras: the English words (trailer, featurette, sample, "-clip", ...)
// count as whole words where release names put them (joined by "-", "."
// or "_", or as the whole name of the file or a folder), never as a word
// of a title («I Live In A Trailer.mp4»); the Chinese words anywhere; a
// folder whose name begins "extras" holds extras. The technical facts are
// read from "/" + directory + " " + file name, lower-cased in ASCII.
LibraryMetadata classify_library_file(std::string_view file_name, std::string_view directory);

// An extra type as the user typed it: trimmed, at most 80 characters, none
// when blank.
std::optional<std::string> trim_extra_type(std::string_view text);

// True for an address beginning "http://", "https://", "data:" or
// "asset:", and for a path naming a regular file (a link is followed).
bool artwork_is_available(const std::optional<std::string>& reference);

}  // namespace zoz::library
