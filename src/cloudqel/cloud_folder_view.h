// The folder as the page shows it: the ordinary listing (cloud_files.h) or
// the hidden-content one (hidden_content.h), by the page's choice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_file_item.h"
#include "support/command_error.h"

namespace zoz::cloudqel {

struct CloudState;

// The folder for the page: the ordinary listing with no extra gap, or the
// hidden-content one.
support::CommandResult<std::vector<CloudFileItem>> list_qel_files(
    CloudState& state, const std::optional<std::string>& parent_id,
    std::optional<bool> force_refresh, std::optional<bool> include_hidden);

}  // namespace zoz::cloudqel
