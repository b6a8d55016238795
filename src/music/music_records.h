// The music library's records: the track index, the folders, the featured
// lists, the scan roots, and the records the commands and the scan event
// answer with.
//
// Each record has one field table (`record_table`, support/record.h) that
// both reads and writes it. Every record is written with all its keys in
// table order, an absent optional value as null, in either form of
// `JsonWriter` (compact for answers and events, indented for the stores).
// The records that are read back (TrackRow, MusicFolder, FeaturedState,
// the scan roots) are read strictly, by the rules of music_json.h; albums
// and artists are derived from the tracks and never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "music/music_json.h"
#include "support/json.h"

namespace zoz::music {

inline constexpr const char* kCloudSourceType = "cloudqel";
inline constexpr const char* kLocalSourceType = "local";

// One track of the index (an element of music-tracks.json).
struct TrackRow {
  // Cloud: the drive's file id. Local: "local:" and the file's full path.
  std::string file_id;
  std::string pick_code;  // empty for local tracks
  std::string name;       // the file name with its extension
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> cover;
  std::optional<std::string> album_cover;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> format;
  std::optional<std::uint32_t> track_no;
  std::string state;  // "pending", "tagged", "fingerprinting", "enriched", "unmatched"
  std::uint64_t size = 0;
  std::optional<std::string> artist_display;
  // Cloud: the folder holding the file. Local: the file's directory.
  std::optional<std::string> parent_id;
  std::optional<std::string> path;  // local tracks only
  std::string source_type = kCloudSourceType;
  std::optional<std::string> source_id;  // the cid of the folder whose scan found it
  std::optional<std::string> updated_at;
  std::optional<std::string> artist_image;
  std::optional<std::string> lyric;
  std::optional<std::string> lyric_source;

  friend bool operator==(const TrackRow&, const TrackRow&) = default;
};

// One music folder the user added (an element of music-folders.json).
struct MusicFolder {
  std::string cid;  // cloud folder id, or "local:" and the folder path
  std::string label;
  std::string source_type = kCloudSourceType;  // "local"; anything else is cloud
  std::optional<std::string> root;             // local folders only
  std::optional<std::uint64_t> added_at;       // Unix milliseconds
  // Local folders: the device the root lay on when a scan last read it
  // (none before, and in stores written before it was kept); a root that
  // has since come down onto its parent's device is a mount point whose
  // drive went away.
  std::optional<std::uint64_t> root_device = std::nullopt;

  friend bool operator==(const MusicFolder&, const MusicFolder&) = default;
};

// The featured items and the explicit orders (music-featured.json).
struct FeaturedState {
  std::vector<std::int64_t> album_ids;
  std::vector<std::string> track_ids;
  std::vector<std::int64_t> album_order_ids;
  std::vector<std::int64_t> artist_order_ids;

  friend bool operator==(const FeaturedState&, const FeaturedState&) = default;
};

// One place the music scan lists: a local directory or a cloud folder.
struct LocalScanRoot {
  std::string root;     // the music folder's path
  std::string current;  // the directory this entry stands for
  std::string label;
  std::string source_id;

  friend bool operator==(const LocalScanRoot&, const LocalScanRoot&) = default;
};
struct CloudScanRoot {
  std::optional<std::string> parent_id;  // none: the drive's top folder
  std::string label;
  std::optional<std::string> source_id;

  friend bool operator==(const CloudScanRoot&, const CloudScanRoot&) = default;
};
using MusicScanRoot = std::variant<LocalScanRoot, CloudScanRoot>;

struct MusicScanStats {
  std::uint64_t pending = 0;
  std::uint64_t tagged = 0;
  std::uint64_t fingerprinting = 0;
  std::uint64_t enriched = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t total = 0;

  friend bool operator==(const MusicScanStats&, const MusicScanStats&) = default;
};

// The payload of "music://scan-progress", and the resumable scan's state.
struct MusicScanProgress {
  std::string phase;  // "collect", "done", "cancelled", "paused"
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string label;

  friend bool operator==(const MusicScanProgress&, const MusicScanProgress&) = default;
};

struct MusicLibraryState {
  std::string base_dir;
  std::vector<MusicFolder> folders;
  MusicScanStats stats;
  std::optional<MusicScanProgress> scan_resume;
};

struct MusicAlbum {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::int64_t> artist_id;
  std::optional<std::string> cover;
  std::optional<std::int32_t> year;
  std::optional<std::string> fallback_cover;
  std::uint64_t track_count = 0;

  friend bool operator==(const MusicAlbum&, const MusicAlbum&) = default;
};

struct MusicArtist {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> image;
  std::optional<std::string> fallback_cover;
  std::uint64_t track_count = 0;
  std::uint64_t album_count = 0;

  friend bool operator==(const MusicArtist&, const MusicArtist&) = default;
};

struct MusicFeatured {
  std::vector<MusicAlbum> albums;
  std::vector<TrackRow> tracks;
};

struct MusicScanResult {
  std::uint64_t added = 0;
  std::uint64_t tagged = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t removed = 0;
  bool cancelled = false;
  // The path texts of what the scan passed over: directories below a
  // folder that could not be read (their stored tracks stay in the index)
  // and names that are no UTF-8, in the order met.
  std::vector<std::string> skipped = {};
  // What the page should tell after the scan, one line each: a folder
  // that was unavailable (not there, not mounted) and how many of its
  // tracks were kept, an index that no longer read and where it was moved.
  std::vector<std::string> notices = {};

  friend bool operator==(const MusicScanResult&, const MusicScanResult&) = default;
};

struct MusicUnmatchedTrack {
  std::string file_id;
  std::string pick_code;
  std::string name;
  std::string folder_cid;
  std::string reason;
  std::uint64_t size = 0;
};

// A lyric with its song: what the lyric services find and the pages apply.
struct MusicLyricSong {
  std::string title;
  std::string artist;
  std::string lyric;
  std::string source;
  std::optional<std::uint64_t> duration_ms;

  friend bool operator==(const MusicLyricSong&, const MusicLyricSong&) = default;
};

const support::RecordTable<TrackRow>& record_table(support::RecordTag<TrackRow>);
const support::RecordTable<MusicFolder>& record_table(support::RecordTag<MusicFolder>);
const support::RecordTable<FeaturedState>& record_table(support::RecordTag<FeaturedState>);
const support::RecordTable<LocalScanRoot>& record_table(support::RecordTag<LocalScanRoot>);
const support::RecordTable<CloudScanRoot>& record_table(support::RecordTag<CloudScanRoot>);
const support::RecordTable<MusicScanStats>& record_table(support::RecordTag<MusicScanStats>);
const support::RecordTable<MusicScanProgress>& record_table(
    support::RecordTag<MusicScanProgress>);
const support::RecordTable<MusicLibraryState>& record_table(
    support::RecordTag<MusicLibraryState>);
const support::RecordTable<MusicAlbum>& record_table(support::RecordTag<MusicAlbum>);
const support::RecordTable<MusicArtist>& record_table(support::RecordTag<MusicArtist>);
const support::RecordTable<MusicFeatured>& record_table(support::RecordTag<MusicFeatured>);
const support::RecordTable<MusicScanResult>& record_table(support::RecordTag<MusicScanResult>);
const support::RecordTable<MusicUnmatchedTrack>& record_table(
    support::RecordTag<MusicUnmatchedTrack>);
const support::RecordTable<MusicLyricSong>& record_table(support::RecordTag<MusicLyricSong>);

// Readers: false with the cursor's fault on anything the rules refuse. A
// scan root is an object or array whose kind ("local" or "cloud") comes
// first in the array and anywhere in the object; its other members are
// its variant's.
bool read_track(JsonCursor& in, TrackRow& out);
bool read_folder(JsonCursor& in, MusicFolder& out);
bool read_featured(JsonCursor& in, FeaturedState& out);
bool read_scan_root(JsonCursor& in, MusicScanRoot& out);

void write_track(JsonWriter& out, const TrackRow& track);
void write_folder(JsonWriter& out, const MusicFolder& folder);
void write_featured(JsonWriter& out, const FeaturedState& featured);
void write_scan_root(JsonWriter& out, const MusicScanRoot& root);
// The same into any writer (the lists of roots in the checkpoint's table).
void print_scan_root(support::JsonWriter& out, const MusicScanRoot& root);
void write_stats(JsonWriter& out, const MusicScanStats& stats);
void write_progress(JsonWriter& out, const MusicScanProgress& progress);
void write_library_state(JsonWriter& out, const MusicLibraryState& state);
void write_album(JsonWriter& out, const MusicAlbum& album);
void write_artist(JsonWriter& out, const MusicArtist& artist);
void write_featured_view(JsonWriter& out, const MusicFeatured& featured);
void write_scan_result(JsonWriter& out, const MusicScanResult& result);
void write_unmatched(JsonWriter& out, const MusicUnmatchedTrack& track);
void write_lyric_song(JsonWriter& out, const MusicLyricSong& song);

template <class Record>
void write_list(JsonWriter& out, const std::vector<Record>& records,
                void (*write_one)(JsonWriter&, const Record&)) {
  out.begin_array();
  for (const Record& record : records) write_one(out, record);
  out.end_array();
}

// The compact form of a record, as command answers carry it.
template <class Record>
std::string compact_json(const Record& record, void (*write_one)(JsonWriter&, const Record&)) {
  JsonWriter out;
  write_one(out, record);
  return out.take();
}

// The song argument of the lyric commands, by its table: an object with the
// four texts (required) and durationMs (absent or null: unknown), or an
// array of the five values. Returns the decoding error's text, or nothing.
support::DecodeError decode_json_value(const support::Json& value, MusicLyricSong& out);

}  // namespace zoz::music
