// The signed-in account's profile from the open-platform API, and the
// emptying of the cloud caches whenever the account or its authorisation
// changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloudqel/cloud_records.h"
#include "support/command_error.h"
#include "support/json.h"

namespace zoz::cloudqel {

struct CloudState;

// GET /open/user/info with the access token, paced (1.2 s), up to three
// attempts.
support::CommandResult<UserProfile> fetch_cloud_profile(CloudState& state,
                                                        std::string_view access_token);

// The profile of a user-info answer's `data`.
support::CommandResult<UserProfile> parse_user_profile(const support::Json& value);

// An avatar address: "//" gains "https:"; only "https://" addresses count.
std::optional<std::string> read_avatar_url(const support::Json& object, std::string_view key);

// Empties the caches, each under its own mutex (a poisoned one is skipped):
// the listings and searches through `clear_cloud_file_caches`, then the rest.
void clear_cloud_caches(CloudState& state);

}  // namespace zoz::cloudqel
