// The account's secrets in the credential store, and the one session file
// that holds none: the profile cache `qel-account-profile.json`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloudqel/cloud_records.h"
#include "platform/secret_store.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

inline constexpr std::string_view kTokenStateEntry = "qel-oauth-token-state";
inline constexpr std::string_view kRefreshTokenEntry = "qel-oauth-refresh-token";
inline constexpr std::string_view kAccountCookieEntry = "qel-account-cookie";
inline constexpr const char* kProfileCacheFile = "qel-account-profile.json";

// "com.zoziveded.desktop/" + entry: the label of the entry's item.
std::string credential_target_name(std::string_view entry);

// None when the entry does not exist or is empty. A value that is not
// valid UTF-8 fails (error code 0).
support::CommandResult<std::optional<std::string>> read_credential(platform::SecretStore& store,
                                                                   std::string_view entry);
support::CommandResult<void> write_credential(platform::SecretStore& store, std::string_view entry,
                                              std::string_view value);
// An entry that does not exist counts as deleted.
support::CommandResult<void> delete_credential(platform::SecretStore& store,
                                               std::string_view entry);

// True when the cookie text names UID, CID, SEID and KID, each with a value.
bool has_session_cookies(std::string_view cookie);

// The stored token; none when absent or when either token is blank.
support::CommandResult<std::optional<TokenState>> load_token_state(platform::SecretStore& store);
// The refresh token of the stored token, else the refresh-token entry as stored.
support::CommandResult<std::optional<std::string>> load_refresh_token(platform::SecretStore& store);

// The compact JSON form the token is stored in.
std::string serialize_token_state(const TokenState& token);
// Reads a stored token text: an object with the three members (any order,
// unknown members ignored) or an array of the three values.
std::optional<TokenState> parse_token_state(std::string_view text);

std::filesystem::path profile_cache_path(const std::filesystem::path& data_dir);
// None when the file is absent or unreadable, silently.
std::optional<UserProfile> load_profile_cache(const std::filesystem::path& data_dir);
support::CommandResult<void> save_profile_cache(const std::filesystem::path& data_dir,
                                                const UserProfile& profile);
// Never fails.
void remove_profile_cache(const std::filesystem::path& data_dir);

}  // namespace zoz::cloudqel
