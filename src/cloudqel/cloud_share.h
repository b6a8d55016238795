// Share links, made through the web API with the account's web session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/command_error.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

struct CloudState;

// {shareId, shareUrl, shareCode, receiveCode, shareCommand, title}, each a
// text or null. Valid only with a link or a code.
struct CloudShareResult {
  std::optional<std::string> share_id;
  std::optional<std::string> share_url;
  std::optional<std::string> share_code;
  std::optional<std::string> receive_code;
  std::optional<std::string> share_command;
  std::optional<std::string> title;

  friend bool operator==(const CloudShareResult&, const CloudShareResult&) = default;
};

const support::RecordTable<CloudShareResult>& record_table(support::RecordTag<CloudShareResult>);

// Each member searched through the whole answer; none without a link and a
// code.
std::optional<CloudShareResult> parse_share_result(const support::Json& answer);

support::CommandResult<CloudShareResult> create_cloud_share(
    CloudState& state, const std::vector<std::string>& file_ids);

}  // namespace zoz::cloudqel
