/*
 * Keeps the two catalogue lists in JSON files and remembers the records of each file's last text.
 * A load reads the file every time but parses it only when the text differs from the remembered
 * one; a save writes the file and then remembers what it wrote. The public functions are thin
 * typed forms of the shared load and save templates. None of the loads or saves takes a store
 * lock: the caller holds it across the whole load, change and save.
 */
#include "local/local_catalog.h"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <system_error>

#include "local/catalog_text.h"
#include "support/app_data_dir.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "support/media_extensions.h"
#include "support/text.h"

namespace zoz::local {
namespace fs = std::filesystem;
using support::OrderedJson;

namespace {

constexpr const char* kSourcesFile = "local-sources.json";
constexpr const char* kMediaFile = "local-media.json";

// Failures of the file system are passed as retryable, a failure to build the text is not, as the
// same records would fail again.
CommandError storage_error(std::string_view message, bool retryable) {
  return support::new_flagged_command_error("local_storage_write_failed", message, retryable);
}
CommandError read_failed() {
  return support::new_flagged_command_error("local_storage_read_failed", "本地媒体索引读取失败",
                                            true);
}
CommandError invalid() {
  return support::new_flagged_command_error("local_storage_invalid", "本地媒体索引无法读取", false);
}

// The list is const, so commands and scans on several threads can read it together without a lock.
template <class Record>
using SharedRecords = std::shared_ptr<const std::vector<Record>>;

// The records of a store's text as it was last read or written in this
// process, known by the text's length and hash: loading the same text
// again (a rescan's load, the next command's answer) takes the records
// without parsing tens of megabytes again. Any other text is parsed.
template <class Record>
class StoreMemory {
 public:
  // Hashing happens before the lock, since the text can be large. A match rests on length and hash
  // alone; the text itself is not kept.
  SharedRecords<Record> find(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::lock_guard lock(mutex_);
    if (!records_ || size_ != text.size() || hash_ != hash) return nullptr;
    return records_;
  }
  // There is one slot, and the newest text replaces it. Lists handed out earlier live on with
  // their holders.
  void remember(std::string_view text, SharedRecords<Record> records) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::lock_guard lock(mutex_);
    records_ = std::move(records);
    size_ = text.size();
    hash_ = hash;
  }
  // Clearing the records is enough, because the look-up tests them before the size and hash.
  void forget() {
    std::lock_guard lock(mutex_);
    records_.reset();
  }

 private:
  std::mutex mutex_;
  SharedRecords<Record> records_;
  std::size_t size_ = 0;
  std::size_t hash_ = 0;
};

// One memory exists for each record type, not for each file name, so two stores must not share a
// record type.
template <class Record>
StoreMemory<Record>& store_memory() {
  static StoreMemory<Record> memory;
  return memory;
}

template <class Record>
CommandResult<SharedRecords<Record>> load_store(const char* file_name) {
  // One shared empty list serves every load of a missing store; it is never put in the memory.
  static const SharedRecords<Record> none = std::make_shared<const std::vector<Record>>();
  const fs::path path = support::app_data_dir() / file_name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return none;
  auto bytes = support::read_file_if_exists(path);
  if (!bytes) return read_failed();
  // The file can vanish between the stat and the read; that too reads as an empty list.
  if (!bytes->has_value()) return none;
  // The bytes come fresh from the disk, so a file changed from outside misses here and is parsed.
  if (auto known = store_memory<Record>().find(**bytes)) return known;
  // Stricter than the records alone: no byte-order mark, and no key named
  // twice anywhere in the file.
  std::vector<Record> records;
  // A true answer means the text was refused. Nothing is remembered then, so the next load tries
  // the file again.
  if (support::read_json_text(**bytes, records,
                              {.refuse_byte_order_mark = true, .refuse_any_duplicate_key = true})) {
    return invalid();
  }
  auto shared = std::make_shared<const std::vector<Record>>(std::move(records));
  store_memory<Record>().remember(**bytes, shared);
  return shared;
}

template <class Record>
CommandResult<std::vector<Record>> copy_of(CommandResult<SharedRecords<Record>> loaded) {
  if (!loaded) return std::move(loaded).error();
  // The remembered list is const and shared, so callers that want to change records get a copy of
  // their own.
  return std::vector<Record>(**loaded);
}

// Writes the records and answers them as the store now holds them.
template <class Record>
CommandResult<SharedRecords<Record>> save_store(const char* file_name,
                                                std::vector<Record> records) {
  const fs::path folder = support::app_data_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return storage_error("本地媒体索引目录创建失败", true);
  std::string bytes;
  // The text is complete before the store is touched; if building it throws, the old file and the
  // remembered records both stay.
  try {
    bytes = local_store_text(records);
  } catch (const std::exception&) {
    return storage_error("本地媒体索引序列化失败", false);
  }
  if (!support::write_file_through_temp(folder / file_name, bytes)) {
    // After a failed write the memory is dropped, and the next load parses whatever the file then
    // holds.
    store_memory<Record>().forget();
    return storage_error("本地媒体索引保存失败", true);
  }
  // The records move only now, as the text above was built from them. Remembering them under that
  // text lets the next load of the unchanged file skip the parse.
  auto shared = std::make_shared<const std::vector<Record>>(std::move(records));
  store_memory<Record>().remember(bytes, shared);
  return shared;
}

// Drops the shared list and keeps only success or the error, for callers that do not need the
// records back.
template <class Record>
support::Result<void, CommandError> done(CommandResult<SharedRecords<Record>> saved) {
  if (!saved) return std::move(saved).error();
  return support::Ok{};
}

// These are not recursive: a thread that already holds one must not ask for it again.
std::mutex sources_mutex;
std::mutex media_mutex;

}  // namespace

// A record of either store is an object holding its keys, or an array of
// all its values in declared order.
const support::RecordTable<LocalSource>& record_table(support::RecordTag<LocalSource>) {
  using support::field;
  // The order of the fields matters, because the array form is read by position. The 8 covers
  // everything before rootDevice, so a field inserted among the first eight would shift the values
  // of older arrays.
  static const support::RecordTable<LocalSource> table(
      "LocalSource",
      {
          field<&LocalSource::id>("id"),
          field<&LocalSource::name>("name"),
          field<&LocalSource::root>("root"),
          field<&LocalSource::added_at>("addedAt"),
          field<&LocalSource::scan_state>("scanState"),
          field<&LocalSource::scan_error>("scanError"),
          field<&LocalSource::last_scan_at>("lastScanAt"),
          field<&LocalSource::item_count>("itemCount"),
          field<&LocalSource::root_device>("rootDevice"),
      },
      // The array form of the stores written before rootDevice was kept
      // has one value less.
      {.array_form = support::ArrayForm::leading_fields(8)});
  return table;
}

const support::RecordTable<LocalMediaEntry>& record_table(support::RecordTag<LocalMediaEntry>) {
  using support::field;
  // Arrays of this record must hold all ten values; no shorter form is accepted.
  static const support::RecordTable<LocalMediaEntry> table(
      "LocalMediaEntry",
      {
          field<&LocalMediaEntry::id>("id"),
          field<&LocalMediaEntry::source_id>("sourceId"),
          field<&LocalMediaEntry::file_name>("fileName"),
          field<&LocalMediaEntry::relative_path>("relativePath"),
          field<&LocalMediaEntry::path>("path"),
          field<&LocalMediaEntry::media_type>("mediaType"),
          field<&LocalMediaEntry::size>("size"),
          field<&LocalMediaEntry::modified_at>("modifiedAt"),
          field<&LocalMediaEntry::last_seen_at>("lastSeenAt"),
          field<&LocalMediaEntry::is_available>("isAvailable"),
      },
      {.array_form = support::ArrayForm::every_field()});
  return table;
}

const support::RecordTable<LocalCatalog>& record_table(support::RecordTag<LocalCatalog>) {
  using support::field;
  static const support::RecordTable<LocalCatalog> table(
      "LocalCatalog",
      {field<&LocalCatalog::sources>("sources"), field<&LocalCatalog::entries>("entries")});
  return table;
}

CommandResult<std::vector<LocalSource>> load_local_sources() {
  return copy_of(load_store<LocalSource>(kSourcesFile));
}

CommandResult<std::vector<LocalMediaEntry>> load_local_media() {
  return copy_of(load_store<LocalMediaEntry>(kMediaFile));
}

CommandResult<std::shared_ptr<const std::vector<LocalSource>>> load_local_sources_shared() {
  return load_store<LocalSource>(kSourcesFile);
}

CommandResult<std::shared_ptr<const std::vector<LocalMediaEntry>>> load_local_media_shared() {
  return load_store<LocalMediaEntry>(kMediaFile);
}

support::Result<void, CommandError> save_local_sources(std::vector<LocalSource> sources) {
  return done(save_store(kSourcesFile, std::move(sources)));
}

support::Result<void, CommandError> save_local_media(std::vector<LocalMediaEntry> entries) {
  return done(save_store(kMediaFile, std::move(entries)));
}

CommandResult<std::shared_ptr<const std::vector<LocalSource>>> save_local_sources_shared(
    std::vector<LocalSource> sources) {
  return save_store(kSourcesFile, std::move(sources));
}

CommandResult<std::shared_ptr<const std::vector<LocalMediaEntry>>> save_local_media_shared(
    std::vector<LocalMediaEntry> entries) {
  return save_store(kMediaFile, std::move(entries));
}

// The generic JSON form copies both lists into a LocalCatalog first; json_text below reads them in
// place. Both need the two pointers to be set.
void to_json(OrderedJson& json, const LocalCatalogSnapshot& catalog) {
  json = OrderedJson(LocalCatalog{*catalog.sources, *catalog.entries});
}

std::string json_text(const LocalCatalogSnapshot& catalog) {
  return local_catalog_text(*catalog.sources, *catalog.entries);
}

// Each list is copied out of the memory, then moved into the answer. If the sources fail to load,
// the entries are not read.
CommandResult<LocalCatalog> local_catalog() {
  LocalCatalog catalog;
  {
    auto sources = load_local_sources();
    if (!sources) return std::move(sources).error();
    catalog.sources = std::move(sources).value();
  }
  auto entries = load_local_media();
  if (!entries) return std::move(entries).error();
  catalog.entries = std::move(entries).value();
  return catalog;
}

std::string serialize_local_catalog(const LocalCatalog& catalog) {
  return local_catalog_text(catalog.sources, catalog.entries);
}

std::string json_text(const LocalCatalog& catalog) {
  return local_catalog_text(catalog.sources, catalog.entries);
}

// A linear search. The pointer leads into the vector and is valid only until the vector is
// reallocated or the element moves.
const LocalSource* find_local_source(const std::vector<LocalSource>& sources, std::string_view id) {
  for (const LocalSource& source : sources) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

LocalSource* find_local_source(std::vector<LocalSource>& sources, std::string_view id) {
  for (LocalSource& source : sources) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

std::uint64_t local_path_hash(std::string_view text) {
  return support::text_hash(text);
}

// The id follows from the root's text alone, so adding the same folder again gives the same id.
// Another spelling of that folder would give another id, which is why the root must be canonical.
std::string local_source_id(std::string_view root) {
  return "local-source:" + support::hex16(local_path_hash(root));
}

// The prefix differs from a source's, so a file and a folder with equal text never share an id.
std::string local_media_id(std::string_view path) {
  return "local-media:" + support::hex16(local_path_hash(path));
}

// Anything that is not audio is called video, even a text file, so the answer means something only
// for paths that pass is_local_media_file.
std::string local_media_type(const fs::path& path) {
  return support::is_media_audio_path(path) ? "audio" : "video";
}

bool is_local_media_file(const fs::path& path) {
  return support::is_media_audio_path(path) || support::is_media_video_path(path);
}

// The caller must keep the returned lock in a variable; a discarded one unlocks at once. Taking
// the sources' lock before the media lock everywhere keeps two threads from each waiting for the
// other's.
std::unique_lock<std::mutex> lock_local_sources() {
  return std::unique_lock<std::mutex>(sources_mutex);
}

std::unique_lock<std::mutex> lock_local_media() {
  return std::unique_lock<std::mutex>(media_mutex);
}

}  // namespace zoz::local
