// The music scan: the music folders (local directories and folders of the
// cloud drive) walked breadth-first into the track index, with the event
// "music://scan-progress" for every directory read and at the end, a
// checkpoint that lets a broken-off run resume, two limits (2000
// directories read, 50,000 tracks held), and a cancel request seen at each
// directory boundary. Local directories are known by device and inode, so
// links that lead back are read once; a directory below a music folder
// that cannot be read, and a name that is no UTF-8, are passed over and
// listed in the answer's `skipped`.
//
//   MusicScanEnv env{cancel_flag, scan_running, state.cloud, app};
//   auto result = music_scan_source(env, " cid ");
//
// The scan is one task; it blocks its thread on directory reads and cloud
// listings (call it from a task, never from the main thread). A scan with a
// cloud root holds the cloud-scan lock (`CloudState::cloud_scan_mutex`) for
// its whole walk, as the video library's cloud scan does, and empties the
// cloud file caches when it gets it. The stored index is read after the
// walk and merged under the track store's lock, so edits made during the
// walk are kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "music/music_errors.h"
#include "music/music_records.h"
#include "platform/app_handle.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::music {

inline constexpr std::string_view kMusicScanProgressEvent = "music://scan-progress";
inline constexpr std::uint64_t kMaxScanDirectories = 2000;
inline constexpr std::size_t kMaxScanTracks = 50000;

// Where one run's time went, stage by stage (seconds, added up over the
// run): the benchmark's breakdown. The walk excludes the checkpoint saves
// made during it; a save is its encoding and its write (sibling written,
// synced, renamed over the file, folder synced). The stages follow each
// other and add up to the run; the last save's own times do not.
struct MusicScanTimings {
  double setup = 0;  // folder list, checkpoint load, cloud lock
  double walk = 0;   // directory reads, track building, events
  // The saves' encoding and writing; of the last save's write (beside the
  // merge and the index encoding) only the time the run waited for it.
  double checkpoint_encode = 0;
  double checkpoint_write = 0;
  std::uint64_t checkpoint_saves = 0;
  // music-tracks.json read and parsed, on a thread of its own beside the
  // last save's encoding: the time waited for it after that encoding.
  double index_read = 0;
  double merge = 0;
  double index_encode = 0;
  double index_write = 0;
  double finish = 0;  // the lists freed, checkpoint cleared, last event
  // The last save's own write time, beside the stages above (not in them).
  double last_save_write = 0;
};

struct MusicScanEnv {
  // The music jobs' cancel request (shared with the cover enrichment).
  std::atomic<bool>& cancel;
  // True while a music scan runs.
  std::atomic<bool>& running;
  cloudqel::CloudState& cloud;
  platform::AppHandle& app;
  // Test seam: called after each directory has been read, with the number
  // of directories read so far.
  std::function<void(std::uint64_t directories)> after_directory;
  // Measurement seam: when set, each run adds its stages' times here.
  MusicScanTimings* timings = nullptr;
};

// Sends {phase, current, total, label}; a failure to send is ignored.
void emit_music_scan_progress(platform::AppHandle& app, std::string_view phase,
                              std::uint64_t current, std::uint64_t total, std::string_view label);

// The root a folder's scan starts from: local folders with a root become a
// local entry, every other folder a cloud entry ("root" is the drive's top
// folder); a local folder without a root has none.
std::optional<MusicScanRoot> music_folder_scan_root(const MusicFolder& folder);

// The scan itself, without the running flag (the commands hold it).
CommandResult<MusicScanResult> run_music_scan(MusicScanEnv& env,
                                              const std::optional<std::string>& source_filter);

// The bodies of `music_scan_source` (one folder, by trimmed cid), `music_scan`
// (the unfinished run of the checkpoint, else every folder) and
// `music_cancel_scan`. A scan while another runs is "music_scan_busy".
CommandResult<MusicScanResult> music_scan_source(MusicScanEnv& env, std::string_view source_id);
CommandResult<MusicScanResult> music_scan(MusicScanEnv& env);
CommandResult<void> music_cancel_scan(std::atomic<bool>& cancel);

}  // namespace zoz::music
