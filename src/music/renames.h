// Real renames: an album's one folder (on the disk or in the cloud drive)
// or one track's file, with the index, the folder list and the featured
// lists rewritten to follow.
//
// Every check runs before anything is renamed, and a rename never replaces
// an existing folder or file: one that appears between the check and the
// rename gives "music_file_exists" too. The rename itself (a cloud request
// among them) runs with no store lock held; the stores are then re-read
// and changed each under its own lock, so a scan's merge, a reorder or an
// edit made meanwhile is kept. Nothing is rolled back when a store cannot
// be written after the rename: the next scan brings the index in line.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::music {

struct MusicRenameEnv {
  cloudqel::CloudState& cloud;
  // Test seam: called once the folder or file has been renamed, before the
  // stores are rewritten.
  std::function<void()> after_rename;
};

CommandResult<MusicAlbum> music_rename_album(MusicRenameEnv& env, std::int64_t album_id,
                                             std::string_view new_name);
CommandResult<TrackRow> music_rename_track(MusicRenameEnv& env, std::string_view file_id,
                                           std::string_view new_name);

}  // namespace zoz::music
