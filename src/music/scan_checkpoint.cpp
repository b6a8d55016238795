/*
 * Saves the state of a music scan as JSON, loads it back, and tells whether it belongs to the scan
 * about to run. Two writers produce the format: the record table for a whole MusicScanCheckpoint,
 * and music_scan_state_text straight from the scan's own containers. Loading goes through the
 * table, so keys and value forms must agree between the two. Content that cannot be read is
 * deleted and answered as no checkpoint.
 */
#include "music/scan_checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "music/albums_artists.h"
#include "music/music_stores.h"
#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::music {
namespace fs = std::filesystem;
namespace {

// The scan roots in a list: their own reading and writing (a tagged
// variant, music_records.h), in text and, for a `Json` value, through
// text.
bool scan_roots(const support::FieldCodec&, JsonCursor& in, void* member) {
  return read_list(in, *static_cast<std::vector<MusicScanRoot>*>(member), &read_scan_root);
}
void print_roots(const support::FieldCodec&, const void* member, support::JsonWriter& out) {
  out.begin_array();
  for (const MusicScanRoot& root : *static_cast<const std::vector<MusicScanRoot>*>(member)) {
    print_scan_root(out, root);
  }
  out.end_array();
}
support::DecodeError read_roots(const support::FieldCodec& self, const support::Json& value,
                                void* member, const support::ReadScope&) {
  // Passing through text lets one root reader serve both forms, so they cannot drift apart.
  const std::string text = support::write_json(value);
  JsonCursor in(text);
  if (!scan_roots(self, in, member)) return in.error();
  return std::nullopt;
}
void write_roots(const support::FieldCodec& self, const void* member, support::OrderedJson& out) {
  JsonWriter text;
  print_roots(self, member, text);
  out = support::OrderedJson::parse(text.text());
}
// Serves the fields "roots" and "queue". The functions above cast the untyped member to this very
// vector type, so the codec must not be attached to a field of another type.
constexpr support::Codec<std::vector<MusicScanRoot>> kRootsCodec{
    support::FieldCodec{&read_roots, &write_roots, nullptr, &scan_roots, &print_roots}};

fs::path checkpoint_path() { return support::app_data_dir() / kScanCheckpointFile; }

CommandError checkpoint_read_failed() {
  return new_music_error("music_scan_checkpoint_read_failed", "音乐扫描断点读取失败");
}
CommandError checkpoint_clear_failed() {
  return new_music_error("music_scan_checkpoint_clear_failed", "音乐扫描断点无法清除");
}

// The alternatives are compared first, because std::get throws on a variant that holds the other
// one. For local roots the paths go through same_path, while label and source id must be equal as
// text.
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

const support::RecordTable<MusicScanCheckpoint>& record_table(
    support::RecordTag<MusicScanCheckpoint>) {
  using C = MusicScanCheckpoint;
  using support::field;
  // A key or its place changed here has to be changed in music_scan_state_text too, which writes
  // the same members by hand.
  static const support::RecordTable<C> table("MusicScanCheckpoint",
                                             {
                                                 field<&C::source_filter>("sourceFilter"),
                                                 field<&C::roots>("roots", kRootsCodec),
                                                 field<&C::queue>("queue", kRootsCodec),
                                                 field<&C::visited>("visited"),
                                                 field<&C::tracks>("tracks"),
                                                 field<&C::directories>("directories"),
                                                 field<&C::current_label>("currentLabel"),
                                             },
                                             kMusicRecordOptions);
  return table;
}

bool read_scan_checkpoint(JsonCursor& in, MusicScanCheckpoint& out) {
  return support::scan_json(in, out);
}

void write_scan_checkpoint(JsonWriter& out, const MusicScanCheckpoint& checkpoint) {
  support::print_json(out, checkpoint);
}

CommandResult<std::optional<MusicScanCheckpoint>> load_music_scan_checkpoint() {
  const fs::path path = checkpoint_path();
  struct stat st {};
  // No file to look at is the normal case without an interrupted scan: a success with an empty
  // optional.
  if (::stat(path.c_str(), &st) != 0) return std::optional<MusicScanCheckpoint>{};
  auto bytes = support::read_file_if_exists(path);
  // The file was there a moment ago, so failing to read it, or finding it gone, is an error, and
  // nothing is deleted.
  if (!bytes || !bytes->has_value()) return checkpoint_read_failed();
  MusicScanCheckpoint checkpoint;
  // Text that is not UTF-8 cannot be JSON: unreadable content like any other.
  if (support::is_valid_utf8(**bytes) &&
      read_document(**bytes, checkpoint, &read_scan_checkpoint)) {
    return std::optional<MusicScanCheckpoint>(std::move(checkpoint));
  }
  // Removes the unreadable file so that the next load does not meet it again. The caller sees an
  // error only when the removal fails.
  if (auto cleared = clear_music_scan_checkpoint(); !cleared) return cleared.error();
  return std::optional<MusicScanCheckpoint>{};
}

void WrittenTracks::add(const TrackRow& track) {
  // Values at the writer's top level, one after another: no separators.
  write_track(out_, track);
  // Records where this track's text ends; the next one begins at the same offset.
  ends_.push_back(out_.text().size());
}

// With ends at 120 and 250, track 1 starts at 120 and is 130 bytes long. The index must be below
// size(). The view points into the writer's buffer, so it must not be kept across a later add.
std::string_view WrittenTracks::operator[](std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(out_.text()).substr(begin, ends_[index] - begin);
}

// The members in the order of the checkpoint's table, as print_json writes
// them (the golden checkpoint file holds this text).
std::string music_scan_state_text(const std::optional<std::string>& source_filter,
                                  const std::vector<MusicScanRoot>& roots,
                                  const std::deque<MusicScanRoot>& queue,
                                  const std::unordered_set<std::string>& visited,
                                  const WrittenTracks& tracks, std::uint64_t directories,
                                  const std::string& current_label) {
  // An unordered set has no fixed order; sorting makes equal states give equal text. The keys are
  // views into the set, so no path is copied.
  std::vector<std::string_view> keys(visited.begin(), visited.end());
  std::sort(keys.begin(), keys.end());
  JsonWriter out(JsonWriter::Form::indented);
  // A size estimate to avoid regrowing the buffer. With 400000 track bytes, 1000 tracks, 500
  // visited and 10 queued it reserves 400000 + 64000 + 32000 + 2560 + 4096 = 502656 bytes; a low
  // guess costs only another allocation.
  out.reserve(tracks.bytes() + tracks.size() * 64 + visited.size() * 64 + queue.size() * 256 +
              4096);
  out.begin_object();
  out.key("sourceFilter");
  out.optional_string(source_filter);
  out.key("roots");
  out.begin_array();
  for (const MusicScanRoot& root : roots) print_scan_root(out, root);
  out.end_array();
  out.key("queue");
  out.begin_array();
  for (const MusicScanRoot& root : queue) print_scan_root(out, root);
  out.end_array();
  out.key("visited");
  out.begin_array();
  for (std::string_view key : keys) out.string(key);
  out.end_array();
  out.key("tracks");
  out.begin_array();
  // The tracks go in as text already made, so a caller that keeps its WrittenTracks between saves
  // formats each track just once.
  for (std::size_t i = 0; i < tracks.size(); ++i) out.written(tracks[i]);
  out.end_array();
  out.key("directories");
  out.u64(directories);
  out.key("currentLabel");
  out.string(current_label);
  out.end_object();
  return out.take();
}

CommandResult<void> write_music_scan_checkpoint(std::string_view text) {
  return write_store_text(checkpoint_path(), text);
}

CommandResult<void> save_music_scan_state(const std::optional<std::string>& source_filter,
                                          const std::vector<MusicScanRoot>& roots,
                                          const std::deque<MusicScanRoot>& queue,
                                          const std::unordered_set<std::string>& visited,
                                          const std::vector<TrackRow>& tracks,
                                          std::uint64_t directories,
                                          const std::string& current_label) {
  // Formats the full track list on each call, for callers that hold plain rows and no
  // WrittenTracks.
  WrittenTracks written;
  for (const TrackRow& track : tracks) written.add(track);
  return write_music_scan_checkpoint(music_scan_state_text(source_filter, roots, queue, visited,
                                                           written, directories, current_label));
}

CommandResult<void> clear_music_scan_checkpoint() {
  const fs::path path = checkpoint_path();
  // A file already gone counts as cleared, so this can be called again or without a checkpoint.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return checkpoint_clear_failed();
  // Also drops temporary files that an interrupted write left beside the checkpoint, even when the
  // checkpoint itself was missing.
  support::remove_orphaned_siblings(support::temp_sibling_prefix(path), ".tmp");
  return {};
}

bool scan_checkpoint_matches(const MusicScanCheckpoint& checkpoint,
                             const std::optional<std::string>& source_filter,
                             const std::vector<MusicScanRoot>& roots) {
  // Compares only what defines the scan, not its progress such as queue or visited. The roots must
  // agree in number and order: the same roots listed differently do not match.
  if (checkpoint.source_filter != source_filter) return false;
  if (checkpoint.roots.size() != roots.size()) return false;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots_equal(checkpoint.roots[i], roots[i])) return false;
  }
  return true;
}

}  // namespace zoz::music
