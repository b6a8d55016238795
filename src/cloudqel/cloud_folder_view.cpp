/*
 * Picks the hidden or the ordinary listing for a page. An option left out counts as false, so a
 * plain call gets the ordinary listing and may be answered from its cache.
 */
#include "cloudqel/cloud_folder_view.h"

#include <chrono>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/hidden_content.h"

namespace zoz::cloudqel {

support::CommandResult<std::vector<CloudFileItem>> list_qel_files(
    CloudState& state, const std::optional<std::string>& parent_id,
    std::optional<bool> force_refresh, std::optional<bool> include_hidden) {
  const bool force = force_refresh.value_or(false);
  if (include_hidden.value_or(false)) return list_hidden_cloud_folder(state, parent_id, force);
  return list_cloud_folder(state, parent_id, std::chrono::nanoseconds(0), force);
}

}  // namespace zoz::cloudqel
