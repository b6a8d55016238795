// Changes to single tracks of the index, or to all tracks of one album or
// artist, that leave the media files alone: tag edits, removal, durations,
// play reports, the track's cover, the album's cover and the artist's
// image, and the cancel request of the long music jobs. Each edit is one
// read-change-write of the index under the track store's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::music {

// The trimmed address when it begins with "https://" or "http://", else
// "music_cover_invalid".
CommandResult<std::string> check_music_cover_url(std::string_view url);

CommandResult<MusicLibraryState> update_music_track(std::string_view file_id,
                                                    std::string_view title,
                                                    std::string_view artist,
                                                    std::string_view album);
CommandResult<MusicLibraryState> music_remove_track(std::string_view file_id);
CommandResult<void> music_report_play(std::string_view file_id, std::uint64_t position_ms);
CommandResult<void> music_update_duration(std::string_view file_id, std::uint64_t duration_ms);
// The file id is compared as given, without trimming.
CommandResult<MusicLibraryState> set_music_track_cover(std::string_view file_id,
                                                       std::string_view url);
CommandResult<MusicLibraryState> set_music_album_cover(std::int64_t album_id, std::string_view url);
CommandResult<MusicLibraryState> set_music_artist_image(std::int64_t artist_id,
                                                        std::string_view url);
void music_cancel_job(std::atomic<bool>& cancel);

}  // namespace zoz::music
