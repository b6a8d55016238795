// What the music scan makes of what it finds, and how it merges that with
// the stored index at the end of a run.
//
// A local audio file or an audio item of a cloud listing becomes a
// `TrackRow` whose artist, title and track number come from the file name
// and whose album is the folder's name. The merge keeps what the user or
// later steps gave a stored track (tags, covers, lyrics, durations,
// states) and refreshes the file facts; the run's scope decides which
// stored tracks go.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudqel/cloud_file_item.h"
#include "music/music_records.h"

namespace zoz::music {

// None for a name without an audio extension or a file whose metadata
// cannot be read (links followed).
std::optional<TrackRow> build_local_track(const std::string& path, std::string_view label);
// The same from metadata already read.
std::optional<TrackRow> build_local_track(const std::string& path, std::string_view label,
                                          const struct stat& metadata);
// Whether the name's extension makes it a candidate at all (before any
// metadata is read).
bool has_audio_extension(std::string_view name);

// None unless the item is a "file" with a pick code and an audio extension.
std::optional<TrackRow> build_cloud_track(const cloudqel::CloudFileItem& item,
                                          std::string_view label);

// Gives each collected track the values the stored track of the same
// fileId holds (the last of them, when several share it). Answers, for
// each collected track, whether that changed it.
std::vector<bool> merge_stored_track_fields(std::vector<TrackRow>& collected,
                                            const std::vector<TrackRow>& stored);

// The collected tracks, then every stored track whose fileId is neither
// collected nor already appended: the index after a stopped run.
std::vector<TrackRow> union_with_stored_tracks(std::vector<TrackRow> collected,
                                               const std::vector<TrackRow>& stored);

struct MergedIndex {
  std::vector<TrackRow> tracks;
  MusicScanResult result;
  // The collected tracks come first in `tracks`, in their order; for each
  // of them, whether the merge changed it (a track it did not change is
  // the one collected, value for value).
  std::vector<bool> changed;
};

// The whole end of a run: the stored fields merged in, the final list by
// the run's scope (stopped: nothing removed; one folder: the other
// folders' tracks kept; all folders: exactly what was collected) and the
// counts. Stored local tracks below a directory of `unreadable` (path
// texts of directories the run could not read) are kept in every scope:
// a folder that cannot be read now has not lost its songs.
MergedIndex merge_scanned_tracks(std::vector<TrackRow> collected,
                                 const std::vector<TrackRow>& stored,
                                 const std::optional<std::string>& source_filter, bool stopped,
                                 const std::vector<std::string>& unreadable = {});

}  // namespace zoz::music
