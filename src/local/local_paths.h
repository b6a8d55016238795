// Paths as the local catalogue writes them, and the orders it sorts by.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zoz::local {

// The path's bytes as text; sequences that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Absolute, links resolved, each component as the file system stores it;
// nothing when the path does not exist or cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Why a folder whose resolved path is no UTF-8 cannot become a source
// (error "local_source_path_invalid").
inline constexpr const char* kRootNotTextMessage =
    "所选文件夹的路径含有不是 UTF-8 的名称，无法添加";

// An absolute local path: it starts at the root ("/").
bool is_absolute_local_path(std::string_view path);

// Whether the path names, after following links, a regular file with
// something in it: the only kind of file that reads as a medium. A FIFO
// would wait for a writer without end, a device would never end, and an
// empty file holds nothing.
bool is_readable_media_file(const std::filesystem::path& path);

// The full Unicode lower-case form (U+0130 becomes "i̇", a word-final
// capital sigma "ς"); ill-formed bytes become U+FFFD.
std::string unicode_lowercase(std::string_view text);

}  // namespace zoz::local
