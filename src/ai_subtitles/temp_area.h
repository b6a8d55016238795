// The temporary AI area "cache/ai-subtitles": the job folders a failed
// cloud window leaves behind with its "diagnostic.txt", kept under a bound
// by deleting the oldest first, and the size measure used for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zoz::ai_subtitles {

inline constexpr std::uint64_t kAiTempCacheBound = 10 * 1024 * 1024;
inline constexpr const char* kDiagnosticFileName = "diagnostic.txt";

struct TempJobFolder {
  std::filesystem::file_time_type write_time;
  std::uint64_t size_bytes = 0;
  std::filesystem::path path;
};

// The total length of every file at or beneath `path` (links followed,
// each folder visited once); 0 for what cannot be read. Saturates.
std::uint64_t directory_size(const std::filesystem::path& path);

// True when `path` is a folder (a link to one counts) holding a regular
// file "diagnostic.txt".
bool is_diagnostic_folder(const std::filesystem::path& path);

// The diagnostic folders directly inside `area`, in listing order.
std::vector<TempJobFolder> diagnostic_job_folders(const std::filesystem::path& area);

// Deletes diagnostic folders, oldest first, until together they take at
// most `bound` bytes; returns the bytes freed. Never fails.
std::uint64_t prune_ai_subtitle_temp_cache(const std::filesystem::path& area, std::uint64_t bound);

// a + b, saturating at 2^64 - 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace zoz::ai_subtitles
