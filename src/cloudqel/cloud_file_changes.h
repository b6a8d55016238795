// Changes to files on the drive through the open API: delete, copy, move
// and the star flag. Each checks its arguments first (invalid input costs no
// request and no wait), takes the access token, waits for the write pacing
// (1.5 s since the previous request), sends one form request, and on success
// drops the cached listings of the folders it touched and every cached
// search.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/command_error.h"

namespace zoz::cloudqel {

struct CloudState;

// The ids trimmed, blanks dropped, joined with "," in the order given;
// duplicates stay.
std::string join_cloud_file_ids(const std::vector<std::string>& file_ids);
// Trimmed, blanks read as "0", every "0" dropped, sorted by bytes, unique.
std::vector<std::string> collect_parent_ids(const std::optional<std::vector<std::string>>& ids);

support::CommandResult<void> delete_cloud_files(CloudState& state,
                                                const std::vector<std::string>& file_ids,
                                                const std::optional<std::string>& parent_id);
support::CommandResult<void> copy_cloud_files(
    CloudState& state, const std::vector<std::string>& file_ids, const std::string& to_cid,
    const std::optional<std::vector<std::string>>& source_parent_ids);
support::CommandResult<void> move_cloud_files(
    CloudState& state, const std::vector<std::string>& file_ids, const std::string& to_cid,
    const std::optional<std::vector<std::string>>& source_parent_ids);
support::CommandResult<void> set_cloud_star(
    CloudState& state, const std::vector<std::string>& file_ids,
    const std::optional<std::vector<std::string>>& parent_ids, bool starred);
// One file: a blank id is "cloud_file_star_invalid"; every listing is dropped.
support::CommandResult<void> set_cloud_file_star(CloudState& state, const std::string& file_id,
                                                 bool starred);

}  // namespace zoz::cloudqel
