// The cloud file commands: listing, search, changes, rename and new folder,
// shares, hidden content and play history. The logic lives in its own
// headers (cloud_files.h, cloud_search.h, cloud_file_changes.h,
// cloud_rename.h, cloud_share.h, hidden_content.h, cloud_history.h); these
// are the command table's bodies over it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_file_caches.h"
#include "cloudqel/cloud_file_item.h"
#include "cloudqel/cloud_history.h"
#include "cloudqel/cloud_rename.h"
#include "cloudqel/cloud_search.h"
#include "cloudqel/cloud_share.h"
#include "cloudqel/hidden_content.h"
#include "command/command.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

struct CloudState;

// The folder for the page: the ordinary listing with no extra gap, or the
// hidden-content one.
support::CommandResult<std::vector<CloudFileItem>> list_qel_files(
    CloudState& state, const std::optional<std::string>& parent_id,
    std::optional<bool> force_refresh, std::optional<bool> include_hidden);

// The bodies of the command table's rows.
namespace commands {

using command::CommandContext;
using support::CommandResult;
using TextList = std::vector<std::string>;

// The cloud drive client's state in a command's context (the session's
// bodies use it too).
CloudState& cloud_of(const CommandContext& context);

CommandResult<void> report_qel_playback_history(const CommandContext& context,
                                                std::string pick_code, std::string kind,
                                                std::uint64_t time, std::optional<bool> watch_end);
CommandResult<std::optional<CloudPlaybackHistory>> get_qel_playback_history(
    const CommandContext& context, std::string pick_code, std::string kind);
CommandResult<void> delete_qel_files(const CommandContext& context, TextList file_ids,
                                     std::optional<std::string> parent_id);
CommandResult<void> copy_qel_files(const CommandContext& context, TextList file_ids,
                                   std::string to_cid, std::optional<TextList> source_parent_ids);
CommandResult<void> move_qel_files(const CommandContext& context, TextList file_ids,
                                   std::string to_cid, std::optional<TextList> source_parent_ids);
CommandResult<void> set_qel_files_star(const CommandContext& context, TextList file_ids,
                                       bool starred, std::optional<TextList> parent_ids);
CommandResult<void> set_qel_file_star(const CommandContext& context, std::string file_id,
                                      bool starred);
CommandResult<CloudShareResult> create_qel_share(const CommandContext& context,
                                                 TextList file_ids);
CommandResult<CloudFolderResult> create_qel_folder(const CommandContext& context,
                                                   std::optional<std::string> parent_id,
                                                   std::string name);
CommandResult<void> rename_qel_file(const CommandContext& context, std::string file_id,
                                    std::string new_name, std::optional<std::string> parent_id);
CommandResult<bool> set_qel_hidden_visibility(const CommandContext& context, bool show_hidden,
                                              std::optional<std::string> safe_password);
CommandResult<CloudSearchPage> search_qel_files_advanced(
    const CommandContext& context, std::string query, std::optional<std::string> parent_id,
    std::optional<std::uint64_t> offset, std::optional<CloudSearchOptions> options,
    std::optional<bool> include_hidden);
CommandResult<CloudSearchPage> search_qel_files(const CommandContext& context, std::string query,
                                                std::optional<std::string> parent_id,
                                                std::optional<std::uint64_t> offset,
                                                std::optional<bool> include_hidden);
CommandResult<CloudHiddenCapability> get_qel_hidden_content_capability(
    const CommandContext& context);
CommandResult<std::vector<CloudFileItem>> list_qel_files(const CommandContext& context,
                                                         std::optional<std::string> parent_id,
                                                         std::optional<bool> force_refresh,
                                                         std::optional<bool> include_hidden);

}  // namespace commands
}  // namespace zoz::cloudqel
