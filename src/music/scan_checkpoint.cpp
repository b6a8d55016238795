#include "music/scan_checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>

#include "music/albums_artists.h"
#include "music/music_stores.h"
#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::music {
namespace fs = std::filesystem;
namespace {

bool read_roots(JsonCursor& in, std::vector<MusicScanRoot>& out) {
  return read_list(in, out, &read_scan_root);
}
bool read_tracks(JsonCursor& in, std::vector<TrackRow>& out) {
  return read_list(in, out, &read_track);
}
void write_roots(JsonWriter& out, const std::vector<MusicScanRoot>& roots) {
  write_list(out, roots, &write_scan_root);
}
void write_tracks(JsonWriter& out, const std::vector<TrackRow>& tracks) {
  write_list(out, tracks, &write_track);
}

const JsonField<MusicScanCheckpoint> kCheckpointFields[] = {
    {"sourceFilter", kOptional, read_field<&MusicScanCheckpoint::source_filter>,
     write_field<&MusicScanCheckpoint::source_filter>},
    {"roots", kRequired,
     [](JsonCursor& in, MusicScanCheckpoint& c) { return read_roots(in, c.roots); },
     [](JsonWriter& out, const MusicScanCheckpoint& c) { write_roots(out, c.roots); }},
    {"queue", kRequired,
     [](JsonCursor& in, MusicScanCheckpoint& c) { return read_roots(in, c.queue); },
     [](JsonWriter& out, const MusicScanCheckpoint& c) { write_roots(out, c.queue); }},
    {"visited", kRequired, read_field<&MusicScanCheckpoint::visited>,
     write_field<&MusicScanCheckpoint::visited>},
    {"tracks", kRequired,
     [](JsonCursor& in, MusicScanCheckpoint& c) { return read_tracks(in, c.tracks); },
     [](JsonWriter& out, const MusicScanCheckpoint& c) { write_tracks(out, c.tracks); }},
    {"directories", kRequired, read_field<&MusicScanCheckpoint::directories>,
     write_field<&MusicScanCheckpoint::directories>},
    {"currentLabel", kRequired, read_field<&MusicScanCheckpoint::current_label>,
     write_field<&MusicScanCheckpoint::current_label>},
};

fs::path checkpoint_path() { return support::app_data_dir() / kScanCheckpointFile; }

CommandError checkpoint_read_failed() {
  return new_music_error("music_scan_checkpoint_read_failed", "音乐扫描断点读取失败");
}
CommandError checkpoint_clear_failed() {
  return new_music_error("music_scan_checkpoint_clear_failed", "音乐扫描断点无法清除");
}

bool roots_equal(const MusicScanRoot& a, const MusicScanRoot& b) {
  if (a.index() != b.index()) return false;
  if (const auto* local = std::get_if<LocalScanRoot>(&a)) {
    const auto& other = std::get<LocalScanRoot>(b);
    return same_path(local->root, other.root) && same_path(local->current, other.current) &&
           local->label == other.label && local->source_id == other.source_id;
  }
  return std::get<CloudScanRoot>(a) == std::get<CloudScanRoot>(b);
}

}  // namespace

bool read_scan_checkpoint(JsonCursor& in, MusicScanCheckpoint& out) {
  return read_record(in, "MusicScanCheckpoint",
                     std::span<const JsonField<MusicScanCheckpoint>>(kCheckpointFields), out);
}

void write_scan_checkpoint(JsonWriter& out, const MusicScanCheckpoint& checkpoint) {
  write_record(out, std::span<const JsonField<MusicScanCheckpoint>>(kCheckpointFields), checkpoint);
}

CommandResult<std::optional<MusicScanCheckpoint>> load_music_scan_checkpoint() {
  const fs::path path = checkpoint_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<MusicScanCheckpoint>{};
  auto bytes = support::read_file_if_exists(path);
  if (!bytes || !bytes->has_value()) return checkpoint_read_failed();
  MusicScanCheckpoint checkpoint;
  // Text that is not UTF-8 cannot be JSON: unreadable content like any other.
  if (support::is_valid_utf8(**bytes) &&
      read_document(**bytes, checkpoint, &read_scan_checkpoint)) {
    return std::optional<MusicScanCheckpoint>(std::move(checkpoint));
  }
  if (auto cleared = clear_music_scan_checkpoint(); !cleared) return cleared.error();
  return std::optional<MusicScanCheckpoint>{};
}

CommandResult<void> save_music_scan_state(const std::optional<std::string>& source_filter,
                                          const std::vector<MusicScanRoot>& roots,
                                          const std::deque<MusicScanRoot>& queue,
                                          const std::unordered_set<std::string>& visited,
                                          const std::vector<TrackRow>& tracks,
                                          std::uint64_t directories,
                                          const std::string& current_label) {
  // Written field by field from the run's state, without copying the tracks.
  std::vector<std::string> keys(visited.begin(), visited.end());
  std::sort(keys.begin(), keys.end());
  JsonWriter out(JsonWriter::Form::indented);
  out.reserve(tracks.size() * 900 + keys.size() * 64);
  out.begin_object();
  out.key("sourceFilter");
  write_value(out, source_filter);
  out.key("roots");
  write_roots(out, roots);
  out.key("queue");
  out.begin_array();
  for (const MusicScanRoot& entry : queue) write_scan_root(out, entry);
  out.end_array();
  out.key("visited");
  write_value(out, keys);
  out.key("tracks");
  write_tracks(out, tracks);
  out.key("directories");
  out.u64(directories);
  out.key("currentLabel");
  out.string(current_label);
  out.end_object();
  return write_store_text(checkpoint_path(), out.text());
}

CommandResult<void> clear_music_scan_checkpoint() {
  const fs::path path = checkpoint_path();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return checkpoint_clear_failed();
  support::remove_orphaned_siblings(fs::path(path) += ".", ".tmp");
  return {};
}

bool scan_checkpoint_matches(const MusicScanCheckpoint& checkpoint,
                             const std::optional<std::string>& source_filter,
                             const std::vector<MusicScanRoot>& roots) {
  if (checkpoint.source_filter != source_filter) return false;
  if (checkpoint.roots.size() != roots.size()) return false;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots_equal(checkpoint.roots[i], roots[i])) return false;
  }
  return true;
}

}  // namespace zoz::music
