// The three store files of the music library in the application data
// folder, and their load and save operations:
//
//   music-tracks.json    the track index, in index order
//   music-folders.json   the music folders, newest first
//   music-featured.json  the featured items and the explicit orders
//
// A missing file reads as the empty value and loading creates nothing
// (except the one-time normalising rewrite of the folder list). A file is
// accepted or refused whole: "music_storage_read_failed" when it cannot be
// read as UTF-8 text, "music_storage_invalid" when it is not one value of
// the file's shape. A save writes the indented form to "<file>.<tag>.tmp"
// (the writer's own sibling), syncs
// it and renames it over the file, so a reader sees the old or the new
// content, never a part.
//
// Each store has its own lock (`lock_music_store`). Every read-change-write
// of a store holds it from the load to the save, so two commands cannot
// lose each other's change; it is never held across a network request.
// When one caller holds several, it takes them in the order tracks,
// folders, featured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::music {

inline constexpr const char* kTracksFile = "music-tracks.json";
inline constexpr const char* kFoldersFile = "music-folders.json";
inline constexpr const char* kFeaturedFile = "music-featured.json";

enum class MusicStore { tracks, folders, featured };
// Re-entrant, so that a holder may call the loads that lock themselves.
using MusicStoreLock = std::unique_lock<std::recursive_mutex>;
MusicStoreLock lock_music_store(MusicStore store);

CommandResult<std::vector<TrackRow>> load_music_tracks();
CommandResult<void> save_music_tracks(const std::vector<TrackRow>& tracks);

// For the scan, the one way out of an index that no longer reads: when
// music-tracks.json holds bytes that are no UTF-8 or text that is no track
// list, it is moved aside to "music-tracks.json.damaged-<time>"
// (support::set_aside_damaged_file) and the scan builds the index anew.
// Answers the name the file now has; none when it reads or is missing. A
// file that cannot be read at all stays ("music_storage_read_failed").
// Every other command keeps refusing such a file and leaves it as it is.
CommandResult<std::optional<std::string>> set_aside_unreadable_music_tracks();

// Loads the folders and normalises them (under the folder store's lock): a folder without addedAt gets its
// 1-based position in the file, then the list is sorted newest first
// (stable); when that filled a value or moved a folder the list is written
// back, and a failure of that write is the load's failure.
CommandResult<std::vector<MusicFolder>> load_music_folders();
CommandResult<void> save_music_folders(const std::vector<MusicFolder>& folders);

CommandResult<FeaturedState> load_music_featured();
CommandResult<void> save_music_featured(const FeaturedState& featured);

// Every entry equal to `old_id` becomes `new_id`; then later repeats of any
// entry are dropped, the first of each kept.
void replace_id_in_list(std::vector<std::string>& list, std::string_view old_id,
                        std::string_view new_id);
void replace_album_id_in_list(std::vector<std::int64_t>& list, std::int64_t old_id,
                              std::int64_t new_id);

// The text forms of the stores, for the checkpoint's reader and the tests.
bool parse_tracks_text(std::string_view text, std::vector<TrackRow>& out,
                       std::string* error = nullptr);
std::string tracks_store_text(const std::vector<TrackRow>& tracks);

// Reads a store file: nothing when it cannot be examined (missing), else
// its text, or "music_storage_read_failed" when it cannot be read whole or
// is not UTF-8.
CommandResult<std::optional<std::string>> read_store_text(const std::filesystem::path& path);

// Writes a store's text through the writer's "<file>.<tag>.tmp" with the
// store errors.
CommandResult<void> write_store_text(const std::filesystem::path& path, std::string_view text);

}  // namespace zoz::music
