// What other subsystems use of the cloud file operations: reading a folder
// of the drive, dropping cached listings, and renaming a file or folder.
//
//   auto items = list_cloud_folder(state, folder_id, std::chrono::milliseconds(600), false);
//   for (const CloudFileItem& item : *items) { if (item.is_folder()) ... }
//
// Every request goes through the cloud request layer, so these calls are
// paced together with every other cloud request of the process. They block
// the calling thread (call them from a task, never from the main thread).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_file_item.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

struct CloudState;

// Every item directly inside the folder (none, "", blanks or "0": the
// root), all pages joined, in the service's order, without the items the
// service marks hidden. `gap` is the least time between this listing's
// requests and the previous request of the process (never below 210 ms):
// the cloud browser passes 0, the video library's scan 210 ms, the music
// scan 600 ms. Answered from the cache when the same folder was listed less
// than 600 s ago, unless `force_refresh`; a fetched listing is cached.
// Failures are the request layer's, under the step text
// "Qel 云端目录读取失败"; an expired token is renewed once per call.
support::CommandResult<std::vector<CloudFileItem>> list_cloud_folder(
    CloudState& state, const std::optional<std::string>& parent_id, std::chrono::nanoseconds gap,
    bool force_refresh);

// The same folder through the web API with the account's web session,
// hidden items included; "cloud_hidden_session_unavailable" without one.
support::CommandResult<std::vector<CloudFileItem>> list_hidden_cloud_folder(
    CloudState& state, const std::optional<std::string>& parent_id, bool force_refresh);

// Drops the cached listings of these folders (ordinary and hidden), or of
// every folder when the list is empty, and then every cached search.
void invalidate_listing_cache(CloudState& state, const std::vector<std::string>& parent_ids);

// Empties the listing cache and then the search cache.
void clear_cloud_file_caches(CloudState& state);

// Renames one file or folder. Id and name are trimmed; either blank fails
// with "cloud_file_rename_invalid" and sends nothing. With a web session the
// rename goes through the web API and must be confirmed by its answer
// ("cloud_file_rename_not_applied" otherwise; nothing is invalidated then);
// without one through the open API. On success the listing of `parent_id`
// is dropped (every listing when it is none or blank).
support::CommandResult<void> rename_cloud_file(CloudState& state, const std::string& file_id,
                                               const std::string& new_name,
                                               const std::optional<std::string>& parent_id);

}  // namespace zoz::cloudqel
