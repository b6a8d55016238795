// The intents of the local renames of the music library, in the journal of
// support/rename_journal.h: before a track's file (with its lyric file) or
// an album's folder is renamed, the whole change is written to
// `music-rename-intents.json` (synced), and struck off once the stores
// follow. A program killed in between finds the intent at its next start:
// when the file or folder is at its new place, a lyric file that had not
// moved yet is moved and the track index, the folders and the featured
// lists are brought to the change; when it is still where it was, nothing
// happened and the intent goes. So a scan after the start finds the tracks
// where the index says, with their lyrics, covers and featured marks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "music/music_errors.h"
#include "support/record.h"
#include "support/rename_journal.h"

namespace zoz::music {

inline constexpr std::string_view kTrackIntent = "track";
inline constexpr std::string_view kAlbumIntent = "album";

// A track's rename ("track": `name` its new file name, `file_id` its id
// before, `sidecars` its lyric file) or an album's ("album": `name` the
// album's new name, `file_ids` its tracks' ids before, the album ids before
// and as the page gave it).
struct MusicRenameIntent {
  std::string kind;
  support::PlannedMove move;
  std::string name;
  std::string file_id;
  std::vector<std::string> file_ids;
  std::int64_t old_album_id = 0;
  std::int64_t given_album_id = 0;
  std::vector<support::PlannedMove> sidecars;

  friend bool operator==(const MusicRenameIntent&, const MusicRenameIntent&) = default;
};

// Stored as {kind, move, name, fileId, fileIds, oldAlbumId, givenAlbumId,
// sidecars}.
const support::RecordTable<MusicRenameIntent>& record_table(support::RecordTag<MusicRenameIntent>);

std::filesystem::path music_rename_intents_path();

// Writes the intent (synced) before anything is renamed; the rename must
// not start when this fails.
CommandResult<void> begin_music_rename_intent(const MusicRenameIntent& intent);
// Strikes the intent off once the stores follow.
void end_music_rename_intent(const MusicRenameIntent& intent);

// At start-up, before anything reads the music library: settles every
// intent a killed program left. Answers one line for each rename it
// finished.
std::vector<std::string> settle_music_rename_intents();

}  // namespace zoz::music
