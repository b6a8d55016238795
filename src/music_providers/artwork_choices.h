// The artwork choices: the candidate lists the pages offer (by library id
// or by name), the automatic choices for one album, track or artist, and
// the batch that gives every album without a cover a cover and every
// artist without a picture a picture.
//
// The single-item choices take only a trustworthy candidate (matched, or
// offered more than once); the batch takes the first candidate whose
// address is http or https. The batch searches on a copy of the index and,
// at its end, re-reads the index under the track store's lock and applies
// only what it chose, so edits made while it ran survive.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "music/music_errors.h"
#include "music_providers/cover_ranking.h"
#include "music_providers/provider_client.h"
#include "support/record.h"

namespace zoz::music_providers {

using Candidates = music::CommandResult<std::vector<MusicCoverCandidate>>;

Candidates music_artist_image_candidates(const MusicServices& services, std::int64_t artist_id);
Candidates music_artist_image_candidates_by_name(const MusicServices& services,
                                                 std::string_view name);
Candidates music_track_cover_candidates_by_name(const MusicServices& services,
                                                std::string_view name, std::string_view artist);
Candidates music_cover_candidates_by_name(const MusicServices& services, std::string_view name,
                                          std::string_view artist);
Candidates music_cover_candidates(const MusicServices& services, std::int64_t album_id);

// The address now in use, or none when no trustworthy candidate exists.
using ChosenAddress = music::CommandResult<std::optional<std::string>>;
ChosenAddress music_auto_album_cover(const MusicServices& services, std::int64_t album_id);
ChosenAddress music_auto_track_cover(const MusicServices& services, std::string_view file_id,
                                     bool force);
ChosenAddress music_auto_artist_image(const MusicServices& services, std::int64_t artist_id);

struct MusicEnrichResult {
  std::uint64_t albums_total = 0;
  std::uint64_t albums_covered = 0;
  std::uint64_t artists_total = 0;
  std::uint64_t artists_covered = 0;
  bool cancelled = false;

  friend bool operator==(const MusicEnrichResult&, const MusicEnrichResult&) = default;
};
const support::RecordTable<MusicEnrichResult>& record_table(support::RecordTag<MusicEnrichResult>);

// `cancel` is cleared at the start, read before each album and artist, and
// read and cleared after the final save.
music::CommandResult<MusicEnrichResult> music_enrich_covers(const MusicServices& services,
                                                            std::atomic<bool>& cancel);

}  // namespace zoz::music_providers
