// The two walks over the six lyric services and the two lyric commands on
// them. `collect_lyric_candidates` asks every service (QQ Music, Migu,
// NetEase, Kuwo, Kugou, LRCLIB) and ranks the pool; `fetch_best_lyric` asks
// LRCLIB, NetEase, QQ Music, Kugou, Migu, Kuwo in turn and stops at the
// first acceptable answer. With a known artist, a service that gave
// nothing usable is asked again with the title alone.
//
// A walk has one deadline (`MusicServices::lookup_deadline`, 20 s) and
// answers by it with what the services that answered gave: services are
// asked in their order, the next when the one before has finished, or
// beside it (through the shared throttle) when one of its requests has
// waited a twelfth of the deadline for its answer, so that silent
// services cost that wait each, not their whole time-outs one after
// another. The fetch takes the first service in its order that gave a
// lyric once all before it have finished (or, at the deadline, the first
// of those that did); the services still asked are then stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "music/music_errors.h"
#include "music/music_records.h"
#include "music_providers/provider_client.h"

namespace zoz::music_providers {

using music::MusicLyricSong;

std::vector<MusicLyricSong> collect_lyric_candidates(const MusicServices& services,
                                                     std::optional<std::uint64_t> duration_ms,
                                                     std::string_view title,
                                                     std::string_view artist);

// `album`: the album the track belongs to, for LRCLIB's exact look-up
// (blank: not known).
std::optional<MusicLyricSong> fetch_best_lyric(const MusicServices& services,
                                               std::optional<std::uint64_t> duration_ms,
                                               std::string_view title, std::string_view artist,
                                               std::string_view album = {});

// The ranked candidates for the trimmed title and artist.
std::vector<MusicLyricSong> music_lyric_candidates(const MusicServices& services,
                                                   std::string_view title,
                                                   std::string_view artist,
                                                   std::optional<std::uint64_t> duration_ms);

// The track's stored lyric unless `force`; else the best fetched lyric
// (the stored one when none is found), stored with the track through the
// music library when the trimmed id is not blank. Blank title, artist or
// duration arguments take the track's own; the track's album goes to
// LRCLIB's exact look-up.
music::CommandResult<std::optional<MusicLyricSong>> music_fetch_lyric(
    const MusicServices& services, std::string_view file_id, std::string_view title,
    std::string_view artist, std::optional<std::uint64_t> duration_ms, bool force);

}  // namespace zoz::music_providers
