#include "local/local_catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <system_error>

#include "local/catalog_text.h"
#include "local/media_extensions.h"
#include "support/app_data_dir.h"
#include "support/hash.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::local {
namespace fs = std::filesystem;
using support::Json;
using support::OrderedJson;

namespace {

constexpr const char* kSourcesFile = "local-sources.json";
constexpr const char* kMediaFile = "local-media.json";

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

// A first pass over the store's text that looks only for an object naming
// one key twice, which a DOM parse would silently collapse. It builds no
// values, so it stays linear in the text.
class DuplicateKeyCheck final : public nlohmann::json_sax<Json> {
 public:
  bool duplicate = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    open_.back().push_back(name);
    return true;
  }
  bool end_object() override {
    std::vector<std::string>& keys = open_.back();
    std::sort(keys.begin(), keys.end());
    duplicate = duplicate || std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    open_.pop_back();
    return !duplicate;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::vector<std::string>> open_;
};

// Parses the store's text, refusing what a lenient reader would accept: a
// byte-order mark, and an object that names one key twice.
std::optional<Json> parse_store(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  DuplicateKeyCheck check;
  if (!Json::sax_parse(text.begin(), text.end(), &check) || check.duplicate) return std::nullopt;
  auto parsed = support::parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

bool read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}
bool read_u64(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) {  // "-0"
    out = 0;
    return true;
  }
  return false;
}
bool read_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}
bool read_optional_text(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  std::string text;
  if (!read_text(value, text)) return false;
  out = std::move(text);
  return true;
}
bool read_optional_u64(const Json& value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  std::uint64_t number = 0;
  if (!read_u64(value, number)) return false;
  out = number;
  return true;
}

template <class Record>
struct Field {
  const char* key;
  bool required;  // an optional key may be missing; null also means none
  bool (*read)(const Json&, Record&);
};

const std::array<Field<LocalSource>, 8> kSourceFields = {{
    {"id", true, [](const Json& v, LocalSource& r) { return read_text(v, r.id); }},
    {"name", true, [](const Json& v, LocalSource& r) { return read_text(v, r.name); }},
    {"root", true, [](const Json& v, LocalSource& r) { return read_text(v, r.root); }},
    {"addedAt", true, [](const Json& v, LocalSource& r) { return read_u64(v, r.added_at); }},
    {"scanState", true, [](const Json& v, LocalSource& r) { return read_text(v, r.scan_state); }},
    {"scanError", false,
     [](const Json& v, LocalSource& r) { return read_optional_text(v, r.scan_error); }},
    {"lastScanAt", false,
     [](const Json& v, LocalSource& r) { return read_optional_u64(v, r.last_scan_at); }},
    {"itemCount", true, [](const Json& v, LocalSource& r) { return read_u64(v, r.item_count); }},
}};

const std::array<Field<LocalMediaEntry>, 10> kEntryFields = {{
    {"id", true, [](const Json& v, LocalMediaEntry& r) { return read_text(v, r.id); }},
    {"sourceId", true, [](const Json& v, LocalMediaEntry& r) { return read_text(v, r.source_id); }},
    {"fileName", true, [](const Json& v, LocalMediaEntry& r) { return read_text(v, r.file_name); }},
    {"relativePath", true,
     [](const Json& v, LocalMediaEntry& r) { return read_text(v, r.relative_path); }},
    {"path", true, [](const Json& v, LocalMediaEntry& r) { return read_text(v, r.path); }},
    {"mediaType", true,
     [](const Json& v, LocalMediaEntry& r) { return read_text(v, r.media_type); }},
    {"size", true, [](const Json& v, LocalMediaEntry& r) { return read_u64(v, r.size); }},
    {"modifiedAt", true,
     [](const Json& v, LocalMediaEntry& r) { return read_u64(v, r.modified_at); }},
    {"lastSeenAt", true,
     [](const Json& v, LocalMediaEntry& r) { return read_u64(v, r.last_seen_at); }},
    {"isAvailable", true,
     [](const Json& v, LocalMediaEntry& r) { return read_bool(v, r.is_available); }},
}};

// A record is an object holding its keys, or an array of all its values in
// declared order.
template <class Record, std::size_t N>
bool read_record(const Json& value, const std::array<Field<Record>, N>& fields, Record& out) {
  if (value.is_object()) {
    for (const Field<Record>& field : fields) {
      const Json* member = support::find_member(value, field.key);
      if (member == nullptr) {
        if (field.required) return false;
        continue;
      }
      if (!field.read(*member, out)) return false;
    }
    return true;
  }
  if (value.is_array() && value.size() == N) {
    for (std::size_t i = 0; i < N; ++i) {
      if (!fields[i].read(value[i], out)) return false;
    }
    return true;
  }
  return false;
}

template <class Record>
using SharedRecords = std::shared_ptr<const std::vector<Record>>;

// The records of a store's text as it was last read or written in this
// process, known by the text's length and hash: loading the same text
// again (a rescan's load, the next command's answer) takes the records
// without parsing tens of megabytes again. Any other text is parsed.
template <class Record>
class StoreMemory {
 public:
  SharedRecords<Record> find(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::lock_guard lock(mutex_);
    if (!records_ || size_ != text.size() || hash_ != hash) return nullptr;
    return records_;
  }
  void remember(std::string_view text, SharedRecords<Record> records) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::lock_guard lock(mutex_);
    records_ = std::move(records);
    size_ = text.size();
    hash_ = hash;
  }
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

template <class Record>
StoreMemory<Record>& store_memory() {
  static StoreMemory<Record> memory;
  return memory;
}

template <class Record, std::size_t N>
CommandResult<SharedRecords<Record>> load_store(const char* file_name,
                                                const std::array<Field<Record>, N>& fields) {
  static const SharedRecords<Record> none = std::make_shared<const std::vector<Record>>();
  const fs::path path = support::app_data_dir() / file_name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return none;
  auto bytes = support::read_file_if_exists(path);
  if (!bytes) return read_failed();
  if (!bytes->has_value()) return none;
  if (auto known = store_memory<Record>().find(**bytes)) return known;
  std::optional<Json> parsed = parse_store(**bytes);
  if (!parsed || !parsed->is_array()) return invalid();
  std::vector<Record> records;
  records.reserve(parsed->size());
  for (const Json& element : *parsed) {
    Record record{};
    if (!read_record(element, fields, record)) return invalid();
    records.push_back(std::move(record));
  }
  auto shared = std::make_shared<const std::vector<Record>>(std::move(records));
  store_memory<Record>().remember(**bytes, shared);
  return shared;
}

template <class Record>
CommandResult<std::vector<Record>> copy_of(CommandResult<SharedRecords<Record>> loaded) {
  if (!loaded) return std::move(loaded).error();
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
  try {
    bytes = local_store_text(records);
  } catch (const std::exception&) {
    return storage_error("本地媒体索引序列化失败", false);
  }
  if (!support::write_file_through_temp(folder / file_name, bytes)) {
    store_memory<Record>().forget();
    return storage_error("本地媒体索引保存失败", true);
  }
  auto shared = std::make_shared<const std::vector<Record>>(std::move(records));
  store_memory<Record>().remember(bytes, shared);
  return shared;
}

template <class Record>
support::Result<void, CommandError> done(CommandResult<SharedRecords<Record>> saved) {
  if (!saved) return std::move(saved).error();
  return support::Ok{};
}

std::mutex sources_mutex;
std::mutex media_mutex;

}  // namespace

void to_json(OrderedJson& json, const LocalSource& source) {
  json = OrderedJson::object();
  json["id"] = source.id;
  json["name"] = source.name;
  json["root"] = source.root;
  json["addedAt"] = source.added_at;
  json["scanState"] = source.scan_state;
  json["scanError"] = source.scan_error;
  json["lastScanAt"] = source.last_scan_at;
  json["itemCount"] = source.item_count;
}

void to_json(OrderedJson& json, const LocalMediaEntry& entry) {
  json = OrderedJson::object();
  json["id"] = entry.id;
  json["sourceId"] = entry.source_id;
  json["fileName"] = entry.file_name;
  json["relativePath"] = entry.relative_path;
  json["path"] = entry.path;
  json["mediaType"] = entry.media_type;
  json["size"] = entry.size;
  json["modifiedAt"] = entry.modified_at;
  json["lastSeenAt"] = entry.last_seen_at;
  json["isAvailable"] = entry.is_available;
}

void to_json(OrderedJson& json, const LocalCatalog& catalog) {
  json = OrderedJson::object();
  json["sources"] = OrderedJson::array();
  for (const LocalSource& source : catalog.sources) json["sources"].push_back(source);
  json["entries"] = OrderedJson::array();
  for (const LocalMediaEntry& entry : catalog.entries) json["entries"].push_back(entry);
}

CommandResult<std::vector<LocalSource>> load_local_sources() {
  return copy_of(load_store(kSourcesFile, kSourceFields));
}

CommandResult<std::vector<LocalMediaEntry>> load_local_media() {
  return copy_of(load_store(kMediaFile, kEntryFields));
}

CommandResult<std::shared_ptr<const std::vector<LocalSource>>> load_local_sources_shared() {
  return load_store(kSourcesFile, kSourceFields);
}

CommandResult<std::shared_ptr<const std::vector<LocalMediaEntry>>> load_local_media_shared() {
  return load_store(kMediaFile, kEntryFields);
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

void to_json(OrderedJson& json, const LocalCatalogSnapshot& catalog) {
  json = OrderedJson(LocalCatalog{*catalog.sources, *catalog.entries});
}

std::string json_text(const LocalCatalogSnapshot& catalog) {
  return local_catalog_text(*catalog.sources, *catalog.entries);
}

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

std::string local_source_id(std::string_view root) {
  return "local-source:" + support::hex16(local_path_hash(root));
}

std::string local_media_id(std::string_view path) {
  return "local-media:" + support::hex16(local_path_hash(path));
}

std::string local_media_type(const fs::path& path) {
  return is_media_audio_path(path) ? "audio" : "video";
}

bool is_local_media_file(const fs::path& path) {
  return is_media_audio_path(path) || is_media_video_path(path);
}

std::unique_lock<std::mutex> lock_local_sources() {
  return std::unique_lock<std::mutex>(sources_mutex);
}

std::unique_lock<std::mutex> lock_local_media() {
  return std::unique_lock<std::mutex>(media_mutex);
}

}  // namespace zoz::local
