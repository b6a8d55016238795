// The music scan's checkpoint, `music-scan-checkpoint.json` in the
// application data folder: one for the whole library, written by the scan
// before its walk, at most once a second during it and when its queue runs
// empty, deleted by the scan's successful end and by `music_cancel_scan`.
//
// It is read strictly like the stores (object or array of its seven
// values); content that does not read is never reported: the file is
// deleted and counts as absent. A file that exists but cannot be read is
// "music_scan_checkpoint_read_failed". Saves go through
// its writer's `music-scan-checkpoint.json.<tag>.tmp` with the stores' save errors.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "music/music_errors.h"
#include "music/music_records.h"

namespace zoz::music {

inline constexpr const char* kScanCheckpointFile = "music-scan-checkpoint.json";

struct MusicScanCheckpoint {
  std::optional<std::string> source_filter;  // the one folder's cid; none: all folders
  std::vector<MusicScanRoot> roots;
  std::vector<MusicScanRoot> queue;   // front first
  std::vector<std::string> visited;   // sorted by bytes
  std::vector<TrackRow> tracks;       // in the order found
  std::uint64_t directories = 0;
  std::string current_label;

  friend bool operator==(const MusicScanCheckpoint&, const MusicScanCheckpoint&) = default;
};

bool read_scan_checkpoint(JsonCursor& in, MusicScanCheckpoint& out);
void write_scan_checkpoint(JsonWriter& out, const MusicScanCheckpoint& checkpoint);

CommandResult<std::optional<MusicScanCheckpoint>> load_music_scan_checkpoint();

// Builds the checkpoint from the run's state (the visited keys sorted by
// bytes) and saves it.
CommandResult<void> save_music_scan_state(const std::optional<std::string>& source_filter,
                                          const std::vector<MusicScanRoot>& roots,
                                          const std::deque<MusicScanRoot>& queue,
                                          const std::unordered_set<std::string>& visited,
                                          const std::vector<TrackRow>& tracks,
                                          std::uint64_t directories,
                                          const std::string& current_label);

// Deletes the checkpoint, then the temporary siblings that writers now gone
// left; a missing file is no error, any other failure
// "music_scan_checkpoint_clear_failed" at once.
CommandResult<void> clear_music_scan_checkpoint();

// Same filter, as many roots, each equal (local paths compared component
// by component).
bool scan_checkpoint_matches(const MusicScanCheckpoint& checkpoint,
                             const std::optional<std::string>& source_filter,
                             const std::vector<MusicScanRoot>& roots);

}  // namespace zoz::music
