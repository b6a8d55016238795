// The lyric of a track: imported from an LRC or TXT file the user picks,
// or applied from a candidate of the lyric services; and the two small
// operations the lyric commands build on (the stored lyric as a song, and
// the choice between a searched and a stored lyric).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::music {

inline constexpr std::uint64_t kMaxLyricFileBytes = 2 * 1024 * 1024;
inline constexpr const char* kImportedLyricSource = "本地导入";
inline constexpr const char* kAppliedLyricSource = "手动应用";
inline constexpr const char* kCachedLyricSource = "本地缓存";

// Checks the extension (lrc or txt) before the file is touched, then that
// it is a regular file (opened without waiting, so a FIFO is refused, not
// waited on) and its size (2 MiB at most), decodes UTF-8 or UTF-16 with a byte-order mark
// strictly, normalises the text and applies it to the track.
CommandResult<MusicLyricSong> import_lyric_file(std::string_view file_id, std::string_view path,
                                                std::string_view title, std::string_view artist,
                                                std::optional<std::uint64_t> duration_ms);

// Stores the song's lyric on the first track of the trimmed id (the source
// as given when it is not blank, else "手动应用") under the track store's
// lock, and answers the song with the track's duration when it has one. A
// lyric without content is "music_lyric_invalid"; an unknown id stores
// nothing and answers the song.
CommandResult<MusicLyricSong> apply_music_lyric(std::string_view file_id, const MusicLyricSong& song);

std::optional<MusicLyricSong> usable_stored_lyric(const TrackRow& track);

// A found song wins; none gives the fallback; an error gives way to a
// stored song.
using LyricOutcome = CommandResult<std::optional<MusicLyricSong>>;
LyricOutcome merge_lyric_results(LyricOutcome primary, LyricOutcome fallback);

// A lyric file's bytes read in the encoding they are in, as
// support::decode_text_file tells it: UTF-16 by its mark (FF FE / FE FF, a
// last odd byte ignored) or its zero bytes, UTF-8, else GBK (GB18030),
// Big5 and the other encodings ICU's detector finds. None when the
// encoding cannot be told, or on an unpaired surrogate.
std::optional<std::string> decode_lyric_bytes(std::string_view bytes);

}  // namespace zoz::music
