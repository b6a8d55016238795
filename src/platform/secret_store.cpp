/*
 * Keeps named secrets either in the desktop's secret service through libsecret or in a map in
 * memory, and picks the store that the rest of the program uses. Both stores treat a missing entry
 * as an empty result, not an error, and removing one succeeds. The memory store holds its mutex
 * for each operation and looks for an injected failure before it touches its entries. An installed
 * store takes precedence over the system one until it is replaced or cleared.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <atomic>

#include "support/app_data_dir.h"

namespace zoz::platform {
namespace {

// The row with a null name ends the attribute list. Items are matched by the schema's name and
// `entry`, so a change to either would leave secrets already stored unfound.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {support::kApplicationIdentifier,
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes the error and describes it without any value of the call.
SecretStoreError take_error(GError* error, const char* step) {
  // Frees the error, so the caller must not use it afterwards. With no error set, the code is 0
  // and the detail is the step's name alone, as when a store reports false without a reason.
  SecretStoreError out;
  out.code = error != nullptr ? static_cast<std::uint32_t>(error->code) : 0;
  out.detail = step;
  if (error != nullptr) {
    if (error->message != nullptr) out.detail += std::string(": ") + error->message;
    g_error_free(error);
  }
  return out;
}

// Not owned; null selects the system store.
std::atomic<SecretStore*> installed_store{nullptr};

}  // namespace

SecretResult<std::optional<std::string>> LibsecretStore::read(std::string_view entry) {
  std::string name(entry);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "entry", name.c_str(), nullptr);
  // A null value can mean a failure or no match, so the error has to be looked at first.
  if (error != nullptr) return take_error(error, "lookup");
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length, so zero bytes inside a secret survive, and done before the value is
  // released.
  std::string out(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

SecretResult<void> LibsecretStore::write(std::string_view entry, std::string_view value) {
  std::string name(entry);
  // The label only names the item for people; lookups go by the `entry` attribute.
  std::string label = std::string(support::kApplicationIdentifier) + "/" + name;
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  gboolean stored =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                        nullptr, &error, "entry", name.c_str(), nullptr);
  secret_value_unref(secret);
  if (error != nullptr || !stored) return take_error(error, "store");
  return support::Ok{};
}

SecretResult<void> LibsecretStore::remove(std::string_view entry) {
  std::string name(entry);
  GError* error = nullptr;
  // FALSE without an error means nothing matched: already removed.
  secret_password_clear_sync(schema(), nullptr, &error, "entry", name.c_str(), nullptr);
  if (error != nullptr) return take_error(error, "clear");
  return support::Ok{};
}

// Expects the caller to hold the mutex. A failure set for the exact entry wins over one set under
// an empty name, which covers every entry: with 5 for "a" and 7 for the empty name, "a" fails with
// 5 and "b" with 7.
std::optional<SecretStoreError> MemorySecretStore::failure(Operation operation,
                                                           std::string_view entry) {
  for (const auto& key : {std::string(entry), std::string()}) {
    auto found = failures_.find({operation, key});
    if (found != failures_.end()) {
      return SecretStoreError{found->second, "injected failure"};
    }
  }
  return std::nullopt;
}

SecretResult<std::optional<std::string>> MemorySecretStore::read(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto failed = failure(Operation::read, entry)) return *failed;
  auto found = entries_.find(entry);
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

SecretResult<void> MemorySecretStore::write(std::string_view entry, std::string_view value) {
  std::lock_guard lock(mutex_);
  // Checked before the insert, so a failed write leaves the old value in place.
  if (auto failed = failure(Operation::write, entry)) return *failed;
  entries_.insert_or_assign(std::string(entry), std::string(value));
  return support::Ok{};
}

SecretResult<void> MemorySecretStore::remove(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto failed = failure(Operation::remove, entry)) return *failed;
  auto found = entries_.find(entry);
  if (found != entries_.end()) entries_.erase(found);
  return support::Ok{};
}

// The failure is not used up when it strikes; it lasts until clear_failures. Setting it again
// replaces the code.
void MemorySecretStore::fail(Operation operation, std::string_view entry, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  failures_[{operation, std::string(entry)}] = code;
}

void MemorySecretStore::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Returns a copy made under the lock, so the caller can read it while other threads go on writing.
std::map<std::string, std::string> MemorySecretStore::entries() {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

// The acquire here pairs with the release in set_secret_store, so a thread that sees the pointer
// also sees the store fully built.
SecretStore& secret_store() {
  static LibsecretStore system_store;
  SecretStore* store = installed_store.load(std::memory_order_acquire);
  return store != nullptr ? *store : system_store;
}

// The store must outlive its use, including through references handed out earlier, which do not
// follow a later change. Null brings back the system store.
void set_secret_store(SecretStore* store) {
  installed_store.store(store, std::memory_order_release);
}

}  // namespace zoz::platform
