// Real renames: an album's one folder (on the disk or in the cloud drive)
// or one track's file, with the index, the folder list and the featured
// lists rewritten to follow. A local track's lyric file of the same name
// (".lrc") moves with it, never replacing one; an album is refused when
// another album's track lies anywhere below its folder.
//
// Every check runs before anything is renamed, and a rename never replaces
// an existing folder or file: one that appears between the check and the
// rename gives "music_file_exists" too. The rename itself (a cloud request
// among them) runs with no store lock held; the stores are then re-read
// and changed each under its own lock, so a scan's merge, a reorder or an
// edit made meanwhile is kept. A local rename writes its intent first
// (rename_intents.h): when the program is killed, or a store cannot be
// written, after the rename, the next start brings the stores in line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

struct MusicRenameIntent;

// The stores brought to a local rename whose file or folder has moved, as
// the intent names it; each may be made again and changes nothing the
// second time. The track as it is stored now (none when it is gone); the
// album's new id.
CommandResult<std::optional<TrackRow>> apply_track_rename(const MusicRenameIntent& intent);
CommandResult<std::int64_t> apply_album_rename(const MusicRenameIntent& intent);

}  // namespace zoz::music
