/*
 * Keeps the TMDB key in the secret store and its verified flag and mode in a JSON file, and joins
 * the two on loading. Saving writes the store first and the file second. A key found in the file
 * on loading is moved to the store. The status and both key commands go through this load and
 * save, so what they report is what was stored. The copy of the key in memory is shared by the
 * whole process and guarded by a mutex.
 */
#include "library/tmdb_settings.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "platform/secret_store.h"
#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/record.h"
#include "support/text.h"

namespace zoz::library {
namespace fs = std::filesystem;
namespace {

using support::CommandError;
using support::CommandResult;

CommandError read_failed() {
  return support::new_flagged_command_error("library_storage_read_failed", "影库配置读取失败", true);
}
CommandError invalid() {
  return support::new_flagged_command_error("library_storage_invalid", "影库配置文件无法读取", true);
}
CommandError write_failed(std::string_view message = "影库数据保存失败") {
  return support::new_flagged_command_error("library_storage_write_failed", message, true);
}

// The credential read from the secret store, per store: tests install
// stores of their own.
struct CachedCredential {
  // Guards the two fields below and stays locked during the store call, so the copy and the store
  // cannot be changed in different orders by two threads.
  std::mutex mutex;
  // The store the key was read from or written to. When another store is current, the copy does
  // not count.
  platform::SecretStore* store = nullptr;
  std::optional<std::string> key;  // set once read
};
CachedCredential& cached() {
  static CachedCredential credential;
  return credential;
}

// The stored credential; "" when there is none or the store cannot be
// reached (which reads as "not configured").
std::string stored_credential() {
  CachedCredential& c = cached();
  std::lock_guard lock(c.mutex);
  platform::SecretStore& store = platform::secret_store();
  // An empty key counts as read too, so a store without the entry is not asked again.
  if (c.store == &store && c.key) return *c.key;
  auto read = store.read(kTmdbSecretEntry);
  // A failed read is not remembered; the next call tries the store again.
  if (!read) return {};
  c.store = &store;
  c.key = read->value_or(std::string());
  return *c.key;
}

bool store_credential(std::string_view key) {
  CachedCredential& c = cached();
  std::lock_guard lock(c.mutex);
  platform::SecretStore& store = platform::secret_store();
  // The copy changes only after the store took the key, so a failed write leaves the former one in
  // use.
  if (!store.write(kTmdbSecretEntry, key)) return false;
  c.store = &store;
  c.key = std::string(key);
  return true;
}

// The file's own fields. `apiKey` a text and `verified` a boolean must be
// there, `authMode` a text may be null or absent; other keys are skipped
// and of a key named twice the last is taken.
struct FileSettings {
  std::string api_key;
  bool verified = false;
  std::optional<std::string> auth_mode;
};

const support::RecordTable<FileSettings>& record_table(support::RecordTag<FileSettings>) {
  using support::field;
  static const support::RecordTable<FileSettings> table(
      "FileSettings",
      {
          field<&FileSettings::api_key>("apiKey"),
          field<&FileSettings::verified>("verified"),
          field<&FileSettings::auth_mode>("authMode"),
      },
      {.duplicate_keys = support::DuplicateKeys::keep_last});
  return table;
}

// The file as written: the key is never in it.
std::string settings_text(bool verified, const std::optional<std::string>& auth_mode) {
  const support::OrderedJson json = FileSettings{std::string(), verified, auth_mode};
  return support::write_json_pretty(json);
}

support::Result<void, CommandError> write_settings_file(bool verified,
                                                        const std::optional<std::string>& mode) {
  const fs::path path = tmdb_settings_path();
  std::error_code ec;
  // The folder may not exist at the first save; one that already exists is no error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return write_failed("影库数据目录创建失败");
  if (!support::write_file_through_temp(path, settings_text(verified, mode))) return write_failed();
  return support::Ok{};
}

CommandResult<std::optional<FileSettings>> read_settings_file() {
  auto read = support::read_file_if_exists(tmdb_settings_path());
  if (!read) return read_failed();
  // A missing file is a success without settings, which the loader turns into the defaults.
  if (!*read) return std::optional<FileSettings>();
  const std::string& text = **read;
  // Checked before parsing, so text in a wrong encoding is reported as a failed read and not as
  // invalid settings.
  if (!support::is_valid_utf8(text)) return read_failed();
  FileSettings settings;
  if (support::read_json_text(text, settings)) return invalid();
  return std::optional<FileSettings>(std::move(settings));
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// Removes quotes from each end separately, however many and whether or not they pair up. The
// result is a view into the given text, which must outlive it.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

TmdbStatus status_of(const TmdbSettings& settings) {
  TmdbStatus status;
  status.configured = !support::trim(settings.api_key).empty();
  status.verified = settings.verified;
  status.message = settings.verified ? "TMDB 连接正常"
                   : status.configured ? "已保存，尚未验证"
                                       : "未配置";
  return status;
}

}  // namespace

fs::path tmdb_settings_path() { return support::app_data_dir() / kTmdbSettingsFile; }

CommandResult<TmdbSettings> load_tmdb_settings() {
  auto file = read_settings_file();
  if (!file) return std::move(file).error();
  TmdbSettings settings;
  if (*file) {
    settings.verified = (*file)->verified;
    settings.auth_mode = (*file)->auth_mode;
    // Store first, file second: if blanking the file fails, the key is still in it and the next
    // load repeats the move.
    if (!(*file)->api_key.empty()) {
      // A key in the clear: into the store, then blanked in the file. While
      // the store cannot take it, the file keeps it and it is used as read.
      if (store_credential((*file)->api_key) &&
          write_settings_file(settings.verified, settings.auth_mode)) {
        settings.api_key = stored_credential();
      } else {
        settings.api_key = (*file)->api_key;
      }
      return settings;
    }
  }
  // Reached without a file or with a blank key in it. Without a file a stored key is still found,
  // but it counts as unverified.
  settings.api_key = stored_credential();
  return settings;
}

// If the store refuses the key, the file is left untouched, so it cannot call a key verified that
// was not stored.
support::Result<void, CommandError> save_tmdb_settings(const TmdbSettings& settings) {
  if (!store_credential(settings.api_key)) return write_failed();
  return write_settings_file(settings.verified, settings.auth_mode);
}

// Quotes may stand outside or inside the prefix, hence the two rounds of trimming: "api_key =
// 'abc'" loses "api_key =", then the blank, then the quotes, and leaves "abc". An empty result
// means there was no key.
std::string normalize_tmdb_api_key(std::string_view text) {
  std::string_view key = strip_quotes(support::trim(text));
  if (key.empty()) return {};
  // Lower-cased only to test the prefix; the characters are cut from the original, since the case
  // of a key matters. ASCII folding keeps the length, so the prefix size fits both.
  const std::string folded = support::ascii_lowercase(key);
  for (std::string_view prefix : {std::string_view("bearer "), std::string_view("api_key="),
                                  std::string_view("api_key =")}) {
    if (folded.starts_with(prefix)) {
      // At most one prefix is removed.
      key.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(strip_quotes(support::trim(key)));
}

TmdbStatus tmdb_status() {
  auto settings = load_tmdb_settings();
  if (!settings) return TmdbStatus{false, false, "未配置"};
  return status_of(*settings);
}

CommandResult<TmdbStatus> save_tmdb_api_key(std::string_view api_key) {
  const std::string key = normalize_tmdb_api_key(api_key);
  if (key.empty()) {
    return support::new_flagged_command_error("tmdb_key_empty", "TMDB API Key 不能为空", false);
  }
  // A newly saved key starts unverified and without a mode, which also discards the result of an
  // earlier test.
  if (auto saved = save_tmdb_settings(TmdbSettings{key, false, std::nullopt}); !saved) {
    return std::move(saved).error();
  }
  return tmdb_status();
}

// Nothing is saved unless an attempt succeeds, so a failed test leaves the former key and its
// status in place.
CommandResult<TmdbStatus> test_tmdb_api_key(const TmdbServices& services,
                                             std::string_view api_key) {
  const std::string key = normalize_tmdb_api_key(api_key);
  if (key.empty()) {
    return support::new_flagged_command_error("tmdb_key_empty",
                                              "请先填写 TMDB API Key 或 Read Access Token", false);
  }
  support::HttpClientOptions options;
  options.user_agent = kTmdbUserAgent;
  options.timeout = services.image_timeout;
  options.connect_timeout = services.connect_timeout;
  const support::HttpClient client(std::move(options));
  const std::string address = services.api_base + "/configuration";

  std::vector<std::string> failures;
  bool answered = false;
  std::optional<std::string> mode;
  // The same text is tried as a v3 key in the query, then as a v4 token in the Authorization
  // header. The first status from 200 to 299 settles the mode and ends the loop.
  for (const char* attempt : {"v3", "v4"}) {
    support::HttpRequest request =
        std::string_view(attempt) == "v3"
            ? support::HttpRequest::get(address, {{"api_key", key}})
            : support::HttpRequest::get(address).with_header("Authorization", "Bearer " + key);
    auto response = client.send(request);
    if (!response) continue;  // no answer at all
    answered = true;
    if (response->status >= 200 && response->status <= 299) {
      mode = attempt;
      break;
    }
    // Kept even when empty; the texts stay in the order of the attempts, so a v3 message is
    // preferred below.
    failures.push_back(tmdb_error_text(response->status, response->body));
  }
  if (mode) {
    if (auto saved = save_tmdb_settings(TmdbSettings{key, true, mode}); !saved) {
      return std::move(saved).error();
    }
    return tmdb_status();
  }
  for (const std::string& text : failures) {
    if (!text.empty()) {
      return support::new_flagged_command_error("tmdb_key_invalid", "TMDB 凭证验证失败：" + text,
                                                false);
    }
  }
  // Only when neither attempt got an answer is the service called unreachable. One refusal and one
  // lost request still count as an invalid key.
  if (!answered) {
    return support::new_flagged_command_error("tmdb_unreachable",
                                              "TMDB 服务暂时不可用，请检查网络或代理设置", true);
  }
  return support::new_flagged_command_error("tmdb_key_invalid",
                                            "TMDB 凭证验证失败：凭证未通过 TMDB 验证", false);
}

void forget_cached_tmdb_credential() {
  CachedCredential& c = cached();
  std::lock_guard lock(c.mutex);
  // With no store and no key noted, the next lookup reads the store again.
  c.store = nullptr;
  c.key.reset();
}

}  // namespace zoz::library
