// The user's credential store: small secret values kept by the desktop's
// Secret Service (libsecret), one item per entry name, under the schema
// "com.zoziveded.desktop" with the attribute "entry". There is no plaintext
// fallback: when no store can be reached, every call fails.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zoz::platform {

// A failed store call. `code` is the platform's error number (GLib's error
// code for the Secret Service); `detail` is for diagnostics and never holds
// a secret value.
struct SecretStoreError {
  std::uint32_t code = 0;
  std::string detail;
};

template <class T>
using SecretResult = support::Result<T, SecretStoreError>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The entry's bytes; nothing when it does not exist.
  virtual SecretResult<std::optional<std::string>> read(std::string_view entry) = 0;
  // Creates or replaces the entry.
  virtual SecretResult<void> write(std::string_view entry, std::string_view value) = 0;
  // Removes the entry; an entry that does not exist counts as removed.
  virtual SecretResult<void> remove(std::string_view entry) = 0;
};

// The Secret Service through libsecret. Calls block; each one is a D-Bus
// round trip and fails at once when no session bus or no unlocked
// collection is there.
class LibsecretStore final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> read(std::string_view entry) override;
  SecretResult<void> write(std::string_view entry, std::string_view value) override;
  SecretResult<void> remove(std::string_view entry) override;
};

// A store in memory, for tests: it can be told to fail an operation.
class MemorySecretStore final : public SecretStore {
 public:
  enum class Operation { read, write, remove };

  SecretResult<std::optional<std::string>> read(std::string_view entry) override;
  SecretResult<void> write(std::string_view entry, std::string_view value) override;
  SecretResult<void> remove(std::string_view entry) override;

  // Every later call of `operation` on `entry` (an empty entry: on any
  // entry) fails with `code` until `clear_failures`.
  void fail(Operation operation, std::string_view entry, std::uint32_t code);
  void clear_failures();
  // The stored entries, for checks.
  std::map<std::string, std::string> entries();

 private:
  std::optional<SecretStoreError> failure(Operation operation, std::string_view entry);

  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<std::pair<Operation, std::string>, std::uint32_t> failures_;
};

// The store of the process: the Secret Service unless a test installed
// another one. The installed store must outlive its use.
SecretStore& secret_store();
void set_secret_store(SecretStore* store);

}  // namespace zoz::platform
