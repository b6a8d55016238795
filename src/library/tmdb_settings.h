// The TMDB credential, its test and the connection status.
//
// The credential itself lives in the user's secret store (entry
// "tmdb-api-key", beside the cloud credentials) and is held in memory after
// its first read. `tmdb.json` in the application data folder keeps the
// rest of the settings in its layout {apiKey, verified, authMode}, with
// `apiKey` always written as "": a file that still holds a key (one
// migrated from the older folder, say) has it moved into the store and
// blanked on its first read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "library/tmdb_client.h"
#include "library/tmdb_status.h"
#include "support/command_error.h"

namespace zoz::library {

inline constexpr const char* kTmdbSettingsFile = "tmdb.json";
inline constexpr const char* kTmdbSecretEntry = "tmdb-api-key";

std::filesystem::path tmdb_settings_path();

// The settings with the stored credential. A missing file gives the
// defaults (no key, not verified, no mode); "library_storage_read_failed"
// when the file cannot be read as text, "library_storage_invalid" when it
// is no settings object (`apiKey` a text and `verified` a boolean
// required, `authMode` a text, null or absent, other keys ignored).
support::CommandResult<TmdbSettings> load_tmdb_settings();

// Stores the credential in the secret store and the rest in `tmdb.json`.
// "library_storage_write_failed" "影库数据保存失败" when the secret store
// cannot be reached or the file cannot be written.
support::Result<void, support::CommandError> save_tmdb_settings(const TmdbSettings& settings);

// Trims, strips quotes and a leading "Bearer ", "api_key=" or "api_key =".
std::string normalize_tmdb_api_key(std::string_view text);

// The refusal of TMDB work while no key is saved and verified.
inline support::CommandError tmdb_not_ready() {
  return support::new_flagged_command_error("tmdb_not_ready", "请先测试并保存 TMDB API Key", false);
}

// The commands: store a key unverified; test one against TMDB (v3 first,
// then v4) and store it verified with the mode that worked.
support::CommandResult<TmdbStatus> save_tmdb_api_key(std::string_view api_key);
support::CommandResult<TmdbStatus> test_tmdb_api_key(const TmdbServices& services,
                                                      std::string_view api_key);

// Forgets the credential held in memory (tests that change the store).
void forget_cached_tmdb_credential();

}  // namespace zoz::library
