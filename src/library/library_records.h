// The records of the video library: entries with their people, metadata
// and technical facts, sources, and the two records a cloud scan keeps in
// its checkpoint. Their JSON form is one everywhere: `library.json` (pretty),
// command results and event payloads (compact); one field table per record
// reads and writes it, by the rules of record_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/record_json.h"

namespace zoz::library {

inline constexpr const char* kLocalSourceType = "local";
inline constexpr const char* kCloudSourceType = "cloudqel";

inline constexpr const char* kScrapePending = "pending";
inline constexpr const char* kScrapeMatched = "matched";
inline constexpr const char* kScrapeUnmatched = "unmatched";
inline constexpr const char* kScrapeError = "error";

inline constexpr const char* kMainRole = "main";
inline constexpr const char* kExtraRole = "extra";

// A director or a cast member.
struct LibraryPerson {
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> profile_url;

  friend bool operator==(const LibraryPerson&, const LibraryPerson&) = default;
};

// What a file name tells of the picture and sound.
struct LibraryTechnicalInfo {
  std::optional<std::string> resolution;
  std::optional<std::string> hdr;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> edition;
  bool has_subtitle_hint = false;

  friend bool operator==(const LibraryTechnicalInfo&, const LibraryTechnicalInfo&) = default;
};

// An entry's further metadata. A default record is "the empty record" of an
// entry read without `metadata`: its `media_role` is the empty text; a
// `metadata` object without `mediaRole` reads as "main".
struct LibraryMetadata {
  std::optional<std::string> certification;
  std::optional<std::int64_t> collection_id;
  std::optional<std::string> collection_name;
  std::vector<std::string> production_companies;
  std::vector<std::string> countries;
  std::optional<std::string> original_language;
  std::vector<std::string> languages;
  std::vector<std::string> tags;
  std::string media_role;
  std::optional<std::string> extra_type;
  LibraryTechnicalInfo technical;
  std::vector<std::string> sidecar_subtitles;
  std::optional<std::string> sidecar_poster;
  std::optional<std::string> artwork_source;
  std::optional<std::string> nfo_path;
  std::vector<std::string> locked_fields;

  friend bool operator==(const LibraryMetadata&, const LibraryMetadata&) = default;
};

// One video file of the library.
struct LibraryEntry {
  std::string id;  // source id, "|", the file key (local path or cloud file id)
  std::string file_name;
  std::string title;
  std::optional<std::string> match_name;
  std::optional<std::string> episode_title;
  std::optional<std::string> original_title;
  std::optional<std::int64_t> tmdb_id;
  std::optional<std::string> year;
  std::optional<std::string> kind;  // "电影", "电视剧", or a migrated label
  std::optional<double> rating;
  std::vector<std::string> genres;
  std::optional<std::string> overview;
  std::optional<std::string> poster_url;
  std::optional<std::string> backdrop_url;
  std::optional<LibraryPerson> director;
  std::vector<LibraryPerson> cast;
  std::string source_id;
  std::string source_type;  // "local" or "cloudqel"
  std::string source_path;  // local path, or "cloud://" + cloud file id
  std::string directory;
  std::optional<std::uint64_t> size;
  std::optional<std::string> pick_code;
  std::optional<std::string> cloud_parent_id;
  std::optional<std::string> thumbnail;
  LibraryMetadata metadata;
  std::string scrape_state;
  std::optional<std::string> scrape_error;
  std::uint64_t added_at = 0;
  // Added to the record after the members above, so they stand last (an
  // entry in the array form names the 28 above, or these two as well).
  // The numbers of the episode the file holds (the first, for a file of
  // several), as the scan read them: the episode's own NFO where it gives
  // them, else the file name in its folder (library_season_episode). None
  // where nothing numbers an episode, and in an entry stored before
  // entries carried them (entry_season_episode reads its name then). Not
  // written while none, so a film's entry keeps its stored form.
  std::optional<std::uint32_t> season;
  std::optional<std::uint32_t> episode;

  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

// A scanned root: a local folder or a cloud folder.
struct LibrarySource {
  std::string id;  // "local:" + root, or "cloudqel:" + folder id / "cloudqel:root"
  std::string name;
  std::string source_type;
  std::string root;  // local: canonical folder path; cloud: the scan root's label
  std::optional<std::string> root_id;
  std::uint64_t added_at = 0;
  // none, "running", "ready", "error", "unavailable" (a local root that is
  // not there or not mounted: its entries were kept as they were)
  std::optional<std::string> scan_state;
  // "error": why the last scan failed; "unavailable": why the root is and
  // what was kept; "ready": what it passed over (folders it could not read,
  // names that are no UTF-8), when it did.
  std::optional<std::string> scan_error;
  std::optional<std::uint64_t> last_scan_at;
  std::optional<std::string> scrape_state;  // "ready", "pending", "error"
  std::optional<std::string> scrape_error;
  std::optional<std::uint64_t> scrape_total;
  std::optional<std::uint64_t> scraped_count;
  std::optional<std::uint64_t> matched_count;
  std::optional<std::uint64_t> last_scrape_at;
  // Local sources: the device the root lay on when the last scan found its
  // entries (none before the first, and in stores written before it was
  // kept); a root that has since come down onto its parent's device is a
  // mount point whose drive went away.
  std::optional<std::uint64_t> root_device = std::nullopt;

  friend bool operator==(const LibrarySource&, const LibrarySource&) = default;
};

// A cloud folder waiting to be listed; its key is its id, or "root".
struct CloudScanDirectory {
  std::optional<std::string> parent_id;
  std::string directory;  // display path, the `directory` of its files

  friend bool operator==(const CloudScanDirectory&, const CloudScanDirectory&) = default;
};

// A cloud video file a scan found.
struct CloudMedia {
  std::string id;
  std::string name;
  std::string path;  // "cloud://" + id
  std::string directory;
  std::optional<std::uint64_t> size;
  std::optional<std::string> pick_code;
  std::optional<std::string> parent_id;
  std::optional<std::string> thumbnail;

  friend bool operator==(const CloudMedia&, const CloudMedia&) = default;
};

// The records' field tables (support/record.h): each both reads and
// writes its record, in the one JSON form of record_json.h.
const support::RecordTable<LibraryPerson>& record_table(support::RecordTag<LibraryPerson>);
const support::RecordTable<LibraryTechnicalInfo>& record_table(
    support::RecordTag<LibraryTechnicalInfo>);
const support::RecordTable<LibraryMetadata>& record_table(support::RecordTag<LibraryMetadata>);
const support::RecordTable<LibraryEntry>& record_table(support::RecordTag<LibraryEntry>);
const support::RecordTable<LibrarySource>& record_table(support::RecordTag<LibrarySource>);
const support::RecordTable<CloudScanDirectory>& record_table(
    support::RecordTag<CloudScanDirectory>);
const support::RecordTable<CloudMedia>& record_table(support::RecordTag<CloudMedia>);

}  // namespace zoz::library
