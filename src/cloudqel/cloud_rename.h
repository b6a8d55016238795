// Renaming a file or folder (`rename_cloud_file`, in cloud_files.h) and
// making a new folder.
#pragma once

#include <optional>
#include <string>

#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

struct CloudState;

inline constexpr std::size_t kMaxFolderNameCharacters = 255;

// {id, name, parentId}: the new folder's id as the service gave it, the
// trimmed name and the parent ("0" for the root).
struct CloudFolderResult {
  std::string id;
  std::string name;
  std::string parent_id;

  friend bool operator==(const CloudFolderResult&, const CloudFolderResult&) = default;
};

const support::RecordTable<CloudFolderResult>& record_table(
    support::RecordTag<CloudFolderResult>);

// The trimmed name, or "cloud_folder_name_empty", "cloud_folder_name_too_long"
// (more than 255 characters) or "cloud_folder_name_invalid" (a control
// character, "/", "\", "<" or ">"), checked in that order.
support::CommandResult<std::string> validate_folder_name(const std::string& name);

// The new folder's id from anywhere in the answer: "cid", "file_id",
// "fileId", "fid", "id", direct names before members.
std::optional<std::string> parse_new_folder_result(const support::Json& answer);

support::CommandResult<CloudFolderResult> create_cloud_folder(
    CloudState& state, const std::optional<std::string>& parent_id, const std::string& name);

}  // namespace zoz::cloudqel
