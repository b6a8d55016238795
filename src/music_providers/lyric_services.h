// The six lyric services. Each takes the track's duration (optional
// milliseconds), a title and an artist (possibly empty), builds its own
// client, sends its requests one after another through the throttle and
// answers the lyrics it found, possibly none. A service never fails: an
// unreachable service, a reply of another shape or a song without a usable
// lyric costs at most the songs concerned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "music/music_records.h"
#include "music_providers/provider_client.h"
#include "support/json.h"

namespace zoz::music_providers {

using music::MusicLyricSong;
using Duration = std::optional<std::uint64_t>;

inline constexpr const char* kLrclibSource = "LRCLIB";
inline constexpr const char* kQqLyricSource = "QQ音乐";
inline constexpr const char* kKuwoSource = "酷我音乐";
inline constexpr const char* kMiguSource = "咪咕音乐";
inline constexpr const char* kKugouSource = "酷狗音乐";
inline constexpr const char* kNeteaseSource = "网易云音乐";

// The song searches look at the first this many songs they find.
inline constexpr std::size_t kSearchedSongs = 8;

using LyricService = std::vector<MusicLyricSong> (*)(const MusicServices&, Duration,
                                                     std::string_view title,
                                                     std::string_view artist);

// LRCLIB: the exact look-up by artist and title, with the length (whole
// seconds) and the album when known, made only with an artist; when that
// gives nothing, the free-text search, every record of which counts (its
// track's own may stand anywhere among other singers'), the closest length
// first.
std::vector<MusicLyricSong> lrclib_lookup(const MusicServices& services, Duration duration_ms,
                                          std::string_view title, std::string_view artist);
// The same with the album the track belongs to (blank: not known).
std::vector<MusicLyricSong> lrclib_album_lookup(const MusicServices& services, Duration duration_ms,
                                                std::string_view title, std::string_view artist,
                                                std::string_view album);
// One LRCLIB record: the timed lyric, else the plain one; its length
// (seconds) checked against the query's.
std::optional<MusicLyricSong> lrclib_record_to_song(const support::Json& record,
                                                    std::string_view title,
                                                    std::string_view artist,
                                                    Duration duration_ms);

// QQ Music: every fitting song of the first eight with a lyric.
std::vector<MusicLyricSong> qqmusic_lyric_search(const MusicServices& services,
                                                 Duration duration_ms, std::string_view title,
                                                 std::string_view artist);

// Kuwo: the first fitting song whose line list gives a lyric.
std::vector<MusicLyricSong> kuwo_lyric_search(const MusicServices& services,
                                              Duration duration_ms, std::string_view title,
                                              std::string_view artist);
// "[mm:ss.xx]text" of one element of the line list.
std::optional<std::string> kuwo_lrc_line(const support::Json& element);
std::optional<std::string> kuwo_lrclist_to_lrc(const support::Json& list);

// Migu: the first fitting song whose lyric file gives text.
std::vector<MusicLyricSong> migu_lyric_search(const MusicServices& services,
                                              Duration duration_ms, std::string_view title,
                                              std::string_view artist);

// Kugou: every fitting song of the first eight whose first lyric candidate
// downloads.
std::vector<MusicLyricSong> kugou_lyric_search(const MusicServices& services,
                                               Duration duration_ms, std::string_view title,
                                               std::string_view artist);

// NetEase Cloud Music: the first fitting song with a lyric.
std::vector<MusicLyricSong> netease_lyric_search(const MusicServices& services,
                                                 Duration duration_ms, std::string_view title,
                                                 std::string_view artist);

}  // namespace zoz::music_providers
