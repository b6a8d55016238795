// The music folders the user adds and removes, and the library state the
// pages show: the library's name, the folders, counts of the tracks by
// state and the offer to resume an unfinished scan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::music {

inline constexpr const char* kMusicLibraryName = "Qel 云端音乐库";

std::string default_local_folder_label();  // "本地音乐目录"
std::string folder_name_label(std::string_view component);

// The folders, the counts over `tracks` and the resumable scan.
CommandResult<MusicLibraryState> build_music_library_state(const std::vector<TrackRow>& tracks);
// The same over the stored index.
CommandResult<MusicLibraryState> load_music_library_state();

CommandResult<MusicLibraryState> music_get_library();
// Adds a cloud folder at the front (label "Qel 音乐文件夹" when blank), or
// relabels the folder of that cid when the label is not blank.
CommandResult<MusicLibraryState> music_add_folder(std::string_view cid, std::string_view label);
// Adds or updates the local folder "local:<path>" of an existing directory.
CommandResult<MusicLibraryState> music_add_local_folder(std::string_view path,
                                                        std::string_view label);
// Drops every folder of the trimmed cid; its tracks stay in the index.
CommandResult<MusicLibraryState> music_remove_folder(std::string_view cid);

}  // namespace zoz::music
