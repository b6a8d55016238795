// The QR-code device login: the open platform's device-code flow with a
// PKCE verifier. `begin_qel_login` asks for a device code (the page draws
// its `qrcode` text), `poll_qel_login` asks once whether it was confirmed
// and, when it was, exchanges it for tokens and signs the session in. The
// lock file is held from a successful begin until the login ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloudqel/cloud_records.h"
#include "support/command_error.h"
#include "support/json.h"

namespace zoz::cloudqel {

struct CloudState;

support::CommandResult<CloudLoginState> begin_qel_login(CloudState& state,
                                                        std::optional<bool> force_refresh);
support::CommandResult<CloudLoginState> poll_qel_login(CloudState& state);

// The open-platform application id: the trimmed value of the setting
// ZOZIVEDED_OPEN_APP_ID, or "cloud_open_app_id_missing" naming the setting.
support::CommandResult<std::string> open_app_id();

struct PkcePair {
  std::string verifier;   // 48 random bytes, base64url without padding: 64 characters
  std::string challenge;  // SHA-256 of the verifier, the same encoding: 43 characters
};
// Nothing when the system's random source fails.
std::optional<PkcePair> make_pkce_pair();

// Letters, digits and "-._~" pass; every other byte becomes "%XX".
std::string percent_encode_query_value(std::string_view text);

support::CommandResult<PendingDeviceLogin> parse_qr_code_response(const support::Json& value,
                                                                  std::string code_verifier);
// The object under `key`, or "missing_" + key.
support::CommandResult<const support::Json*> require_json_object(const support::Json& value,
                                                                 std::string_view key);
std::optional<std::int64_t> read_qr_status(const support::Json* data);
std::optional<bool> read_json_bool_field(const support::Json& value, std::string_view key);

// "cloud_network_error" with `context` + "：网络请求失败"; the transport's own
// text is never shown.
support::CommandError cloud_network_failure(std::string_view context);

}  // namespace zoz::cloudqel
