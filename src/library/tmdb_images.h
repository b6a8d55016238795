// The TMDB image cache: posters and backdrops of matched entries stored
// once in "tmdb-cache" of the application data folder, named by the
// SipHash-1-3 of their address, so the library shows them offline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.h"

namespace zoz::library {

inline constexpr const char* kTmdbCacheFolder = "tmdb-cache";
inline constexpr std::uint64_t kMaxTmdbImageBytes = 12582912;     // 12 MiB
inline constexpr std::uint64_t kTmdbCacheLimitBytes = 268435456;  // 256 MiB

std::filesystem::path tmdb_cache_folder();

// "<16 hex digits>.<extension>": the extension of the address's last
// component (before any "?") when it has fewer than 6 ASCII letters and
// digits, else "img".
std::string tmdb_image_file_name(std::string_view address);

// The cached file's path for an http(s) address: downloaded once (1 byte
// to 12 MiB, through the writer's own ".part" sibling), the folder then
// held to 256 MiB. Any failure, and any other address, gives the address
// back; none stays none.
std::optional<std::string> cache_tmdb_image(const std::optional<std::string>& address,
                                            const support::HttpClient& client);

}  // namespace zoz::library
