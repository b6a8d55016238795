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
#include <string_view>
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
  // The keys of what the run has dealt with, sorted by bytes: a cloud
  // folder's id (or "root"), a local directory's "inode:<device>:<inode>",
  // and what it passed over, "unreadable:<path>" (a directory that could
  // not be read) and "refused:<the path's bytes in hexadecimal>" (a name
  // that is no UTF-8).
  std::vector<std::string> visited;
  std::vector<TrackRow> tracks;       // in the order found
  std::uint64_t directories = 0;
  std::string current_label;

  friend bool operator==(const MusicScanCheckpoint&, const MusicScanCheckpoint&) = default;
};

bool read_scan_checkpoint(JsonCursor& in, MusicScanCheckpoint& out);
void write_scan_checkpoint(JsonWriter& out, const MusicScanCheckpoint& checkpoint);

CommandResult<std::optional<MusicScanCheckpoint>> load_music_scan_checkpoint();

// Tracks written once each, as `write_track` writes one alone in the
// indented form, one after another: a scan writes each track it collects
// once and places the texts in every checkpoint it saves and in the index
// (JsonWriter::written indents them to their place), instead of writing
// every track anew for each of them.
class WrittenTracks {
 public:
  void add(const TrackRow& track);
  std::size_t size() const { return ends_.size(); }
  // All the texts' bytes together.
  std::size_t bytes() const { return out_.text().size(); }
  std::string_view operator[](std::size_t index) const;

 private:
  JsonWriter out_{JsonWriter::Form::indented};
  std::vector<std::size_t> ends_;  // where each track's text ends
};

// The checkpoint's text for the run's state (the visited keys sorted by
// bytes; the tracks already written), and the save of such a text;
// `save_music_scan_state` is the two.
std::string music_scan_state_text(const std::optional<std::string>& source_filter,
                                  const std::vector<MusicScanRoot>& roots,
                                  const std::deque<MusicScanRoot>& queue,
                                  const std::unordered_set<std::string>& visited,
                                  const WrittenTracks& tracks, std::uint64_t directories,
                                  const std::string& current_label);
CommandResult<void> write_music_scan_checkpoint(std::string_view text);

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
