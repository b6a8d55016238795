// The SubRip (SRT) files of AI subtitles: the cue record, the exact text
// written, the tolerant reader (our own files and the recognition tool's
// output, WebVTT-style timings included) and the replace-through-a-sibling
// write of the cache files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_error.h"

namespace zoz::ai_subtitles {

// Times in milliseconds from the start of the medium. Nothing ties start to
// end: a cue ending before it starts reads and writes unchanged.
struct SrtCue {
  std::string text;  // lines joined by line feeds
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  friend bool operator==(const SrtCue&, const SrtCue&) = default;
};

// "HH:MM:SS,mmm" with at least two hour digits (100 hours: 100:00:00,000).
std::string format_srt_time(std::uint64_t ms);

// One block per cue, "{index}\n{start} --> {end}\n{text}\n\n", numbered
// from 1; line feeds only, no byte-order mark; no cues give "".
std::string format_srt_cues(const std::vector<SrtCue>& cues);

// Every block that parses, in text order. CRLF pairs become LF first and
// blocks are split at blank lines; a block yields a cue when it has a line
// holding " --> " (lines before it are ignored), two times with hours and
// milliseconds, and non-blank text after it. Never fails.
std::vector<SrtCue> parse_srt_cues(std::string_view text);
std::optional<SrtCue> parse_srt_block(std::string_view block);

// "H:M:S,mmm" or "H:M:S.mmm" (more than two digits and values above 59
// allowed, a leading "+" too; the fraction is padded or cut to three
// digits). A time without hours or without a comma or full stop fails.
std::optional<std::uint64_t> parse_subtitle_timestamp(std::string_view text);

// Stores the bytes at `target` through the sibling
// "<name>.tmp-<pid>-<nanoseconds>" renamed over it, so a reader sees the old
// file or the new one, whole. The folder must exist. Fails with
// "ai_subtitle_cache_failed" and `failure_message`; the target is then
// unchanged and no sibling is left.
support::CommandResult<void> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   std::string_view failure_message);

// The largest tool output or cache file read (the cap of downloaded
// subtitles too); a bigger file counts as unreadable.
inline constexpr std::uint64_t kMaxSubtitleFileBytes = 12 * 1024 * 1024;

// The whole file when it is a regular file within the cap and valid UTF-8.
std::optional<std::string> read_subtitle_text(const std::filesystem::path& path);

}  // namespace zoz::ai_subtitles
