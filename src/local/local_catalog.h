// The local media catalogue: its records, its two stores in the application
// data folder ("local-sources.json", "local-media.json") and the locks that
// serialise their read-modify-write sequences.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::local {

using support::CommandError;
using support::CommandResult;

// One folder the user added.
struct LocalSource {
  std::string id;    // "local-source:" + local_path_hash(root)
  std::string name;  // last component of the root, or "本地目录"
  std::string root;  // canonical path as text
  std::uint64_t added_at = 0;
  std::string scan_state;  // "idle", "running", "ready", "error"
  // "error": why the last scan failed (a root that is not there or not
  // mounted among them: its entries were kept); "ready": what it passed
  // over, when it did.
  std::optional<std::string> scan_error;
  std::optional<std::uint64_t> last_scan_at;
  std::uint64_t item_count = 0;
  // The device the root lay on when the last scan found its entries (none
  // before, and in stores written before it was kept); a root that has
  // since come down onto its parent's device is a mount point whose drive
  // went away.
  std::optional<std::uint64_t> root_device = std::nullopt;
};

// One media file a scan found.
struct LocalMediaEntry {
  std::string id;  // "local-media:" + local_path_hash(path)
  std::string source_id;
  std::string file_name;
  std::string relative_path;  // below the root, "/"-separated
  std::string path;
  std::string media_type;  // "audio" or "video"
  std::uint64_t size = 0;
  std::uint64_t modified_at = 0;
  std::uint64_t last_seen_at = 0;
  bool is_available = true;
};

struct LocalCatalog {
  std::vector<LocalSource> sources;
  std::vector<LocalMediaEntry> entries;
};

const support::RecordTable<LocalSource>& record_table(support::RecordTag<LocalSource>);
const support::RecordTable<LocalMediaEntry>& record_table(support::RecordTag<LocalMediaEntry>);
const support::RecordTable<LocalCatalog>& record_table(support::RecordTag<LocalCatalog>);

// The catalogue as the stores hold it, shared with the stores' memory of
// the records of their last text rather than copied.
struct LocalCatalogSnapshot {
  // What a command answering it answers (json_text below writes it).
  using answered_as = LocalCatalog;

  std::shared_ptr<const std::vector<LocalSource>> sources;
  std::shared_ptr<const std::vector<LocalMediaEntry>> entries;
};

void to_json(support::OrderedJson& json, const LocalCatalogSnapshot& catalog);

// Missing files read as empty lists. A store's records are kept in memory
// with the length and hash of the text they came from (or were written
// as), so that reading the same text again does not parse it again.
CommandResult<std::vector<LocalSource>> load_local_sources();
CommandResult<std::vector<LocalMediaEntry>> load_local_media();
CommandResult<std::shared_ptr<const std::vector<LocalSource>>> load_local_sources_shared();
CommandResult<std::shared_ptr<const std::vector<LocalMediaEntry>>> load_local_media_shared();
// Whole-file writes through a temporary sibling renamed over the store; the
// shared forms answer the records as the store now holds them.
support::Result<void, CommandError> save_local_sources(std::vector<LocalSource> sources);
support::Result<void, CommandError> save_local_media(std::vector<LocalMediaEntry> entries);
CommandResult<std::shared_ptr<const std::vector<LocalSource>>> save_local_sources_shared(
    std::vector<LocalSource> sources);
CommandResult<std::shared_ptr<const std::vector<LocalMediaEntry>>> save_local_media_shared(
    std::vector<LocalMediaEntry> entries);

// The sources, then the entries; the first failure is answered.
CommandResult<LocalCatalog> local_catalog();

// The compact {"sources":[...],"entries":[...]} the catalogue commands answer.
std::string serialize_local_catalog(const LocalCatalog& catalog);
// The same, as the commands' answers find it.
std::string json_text(const LocalCatalog& catalog);
std::string json_text(const LocalCatalogSnapshot& catalog);

// The first source with exactly this id.
const LocalSource* find_local_source(const std::vector<LocalSource>& sources, std::string_view id);
LocalSource* find_local_source(std::vector<LocalSource>& sources, std::string_view id);

// SipHash-1-3 (zero key) of the text's bytes and 0xFF.
std::uint64_t local_path_hash(std::string_view text);
std::string local_source_id(std::string_view root);
std::string local_media_id(std::string_view path);

// "audio" when the extension is in the audio set, "video" otherwise.
std::string local_media_type(const std::filesystem::path& path);
// The extension is in the audio or the video set.
bool is_local_media_file(const std::filesystem::path& path);

// A read-modify-write of a store holds that store's lock from its load to
// its save, so that concurrent commands and scans lose no change. Whoever
// needs both locks takes the sources' lock first.
std::unique_lock<std::mutex> lock_local_sources();
std::unique_lock<std::mutex> lock_local_media();

}  // namespace zoz::local
