// Hidden content: the service shows the files it marks hidden only in the
// account's hidden mode, switched on through the web API with the user's
// 6-digit safe password. The native side keeps no mode flag: each listing
// and search says whether it wants hidden content, and a switch in either
// direction drops the cached hidden listings and searches.
//
// The safe password travels only inside the switch-on request; it is never
// stored, cached or written to a diagnostic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

struct CloudState;

// {available, requiresSafePassword, reason}.
struct CloudHiddenCapability {
  bool available = false;
  bool requires_safe_password = false;
  std::optional<std::string> reason;

  friend bool operator==(const CloudHiddenCapability&, const CloudHiddenCapability&) = default;
};

const support::RecordTable<CloudHiddenCapability>& record_table(
    support::RecordTag<CloudHiddenCapability>);

// The account's web session cookie, or "cloud_hidden_session_unavailable".
support::CommandResult<std::string> require_hidden_session(CloudState& state);

// The JSON of an accepted answer; else "cloud_network_error",
// "invalid_cloud_response", "cloud_hidden_session_unavailable" (401, 403 or
// an authorisation message), "cloud_hidden_safe_password_invalid" (the
// message speaks of "密钥") or "cloud_hidden_request_failed", each message
// beginning with `context`.
support::CommandResult<support::Json> read_hidden_api_response(
    const support::HttpResponse& response, std::string_view context);

// Drops the hidden listings ("hidden:" keys) and the hidden searches.
void purge_hidden_caches(CloudState& state);

// Switches the account's hidden mode; answers `show_hidden`.
support::CommandResult<bool> set_qel_hidden_visibility(
    CloudState& state, bool show_hidden, const std::optional<std::string>& safe_password);

support::CommandResult<CloudHiddenCapability> get_qel_hidden_content_capability(CloudState& state);

}  // namespace zoz::cloudqel
