// The migration of data from the legacy folder "Qel Player" beside the
// application data folder, run by the setup step at every start-up, and the
// feature report of `get_migration_status`.
//
// The legacy folder is only read. Stores and cache folders of a fixed list
// are copied into the application data folder without replacing anything
// there, then JSON texts that still point into the legacy folder are
// rewritten to the same place in the application data folder. Links inside
// either tree are never followed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/json_store.h"
#include "support/record.h"

namespace zoz::app {

using support::CommandResult;

inline constexpr const char* kLegacyFolderName = "Qel Player";

// The stores, then the folders, copied in this order; each name is relative
// to both folders.
inline constexpr std::array<std::string_view, 20> kLegacyMigrationList = {
    "library.json",
    "library-sources.json",
    "library-group-order.json",
    "library-rename-history.json",
    "tmdb.json",
    "local-media.json",
    "local-sources.json",
    "music-featured.json",
    "music-folders.json",
    "music-scan-checkpoint.json",
    "music-tracks.json",
    "qel-auth.json",
    "qel-account-profile.json",
    "tmdb-cache",
    "posters",
    "cache/local-posters",
    "cache/remote-images",
    "library-scan-checkpoints",
    "state",
    "subtitles"};

struct MigrationReport {
  std::filesystem::path legacy;
  std::filesystem::path current;
  std::uint64_t files_copied = 0;
  std::uint64_t media_restored = 0;  // copied pictures of the image caches
  std::uint64_t paths_rewritten = 0;
};

struct MigrationOutcome {
  enum class Kind { skipped, completed, failed };
  Kind kind = Kind::skipped;
  MigrationReport report;
  std::string failure;  // the failure's own text, when failed
};

// Migrates from the legacy folder in the roaming data folder into `current`
// and reports one line on `out` (something was copied or rewritten) or on
// `err` (a failure; what was done before it stays). Never stops start-up;
// the outcome is for callers that want it.
MigrationOutcome migrate_legacy_data(const std::filesystem::path& current, std::FILE* out = stdout,
                                     std::FILE* err = stderr);

// Copies a file, or a folder entry by entry, unless something exists at the
// target. Links and special files in the source are skipped.
support::Result<void, support::FileError> copy_legacy_item(const std::filesystem::path& source,
                                                           const std::filesystem::path& target,
                                                           std::string_view relative_name,
                                                           MigrationReport& report);

// Rewrites the legacy paths in every "*.json" file beneath `folder`; a file
// that changes is replaced through a temporary sibling.
support::Result<void, support::FileError> migrate_legacy_json_files(
    const std::filesystem::path& folder, const std::filesystem::path& old_prefix,
    const std::filesystem::path& new_prefix, MigrationReport& report);

// Replaces every text of the value that is `old_prefix` or a path beneath it
// (optionally written as a "file://" address) by the same place beneath
// `new_prefix`. Returns the number of texts rewritten.
std::uint64_t rewrite_legacy_paths(support::Json& value, const std::filesystem::path& old_prefix,
                                   const std::filesystem::path& new_prefix);

struct MigrationFeature {
  std::string state;
  std::string owner;
};
const support::RecordTable<MigrationFeature>& record_table(support::RecordTag<MigrationFeature>);

struct MigrationFeatures {
  MigrationFeature local_media;
  MigrationFeature recent_history;
  MigrationFeature cloudqel;
  MigrationFeature playback_core;
  MigrationFeature library;
  MigrationFeature secure_storage;
};
const support::RecordTable<MigrationFeatures>& record_table(support::RecordTag<MigrationFeatures>);

struct MigrationStatus {
  std::uint64_t schema_version = 1;
  std::string client;
  std::uint64_t generated_at = 0;
  MigrationFeatures features;
};
const support::RecordTable<MigrationStatus>& record_table(support::RecordTag<MigrationStatus>);

// Unix seconds of the last feature report.
struct MigrationStatusTime : support::Guarded<std::optional<std::uint64_t>> {};

// The fixed feature report, stamped with the current time, which `stamp`
// keeps.
CommandResult<MigrationStatus> get_migration_status(MigrationStatusTime& stamp);

}  // namespace zoz::app
