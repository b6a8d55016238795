// The cover and artist-picture searches on QQ Music, NetEase Cloud Music,
// the iTunes Search API and Deezer. Each service is asked for 8 results; a
// service that cannot be reached or answers another shape contributes
// nothing, and so does an item whose picture is the service's placeholder.
// The combined searches fail only when their client cannot be built
// ("music_cover_client_failed").
#pragma once

#include <string_view>
#include <vector>

#include "music_providers/cover_ranking.h"
#include "music_providers/provider_client.h"
#include "support/command_error.h"

namespace zoz::music_providers {

// An album's cover: QQ Music, NetEase, iTunes and Deezer, ranked.
support::CommandResult<std::vector<MusicCoverCandidate>> search_cover_candidates(
    const MusicServices& services, std::string_view album, std::string_view artist);

// An artist's picture: NetEase and Deezer, ranked.
support::CommandResult<std::vector<MusicCoverCandidate>> search_artist_image_candidates(
    const MusicServices& services, std::string_view name);

// The song searches, unranked. `album_mode`: the candidate's title is the
// album's name, else the song's title. They never fail.
std::vector<MusicCoverCandidate> qqmusic_cover_search(const MusicServices& services,
                                                      std::string_view query,
                                                      std::string_view name,
                                                      std::string_view artist, bool album_mode);
std::vector<MusicCoverCandidate> netease_cover_search(const MusicServices& services,
                                                      std::string_view query,
                                                      std::string_view name,
                                                      std::string_view artist, bool album_mode);

// Deezer's address of a missing picture: its image hash is empty
// ("…/images/artist//1000x1000-000000-80-0-0.jpg"). Such an address is no
// picture, however many answers offer it.
bool is_placeholder_picture(std::string_view address);

}  // namespace zoz::music_providers
