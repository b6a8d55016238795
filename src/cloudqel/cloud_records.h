// The records of the cloud session: the open-platform token, the signed-in
// account's profile, the login state the pages receive, and a QR-code login
// in progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/record.h"

namespace zoz::cloudqel {

// The open-platform token. Stored as JSON in the credential store.
struct TokenState {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds

  friend bool operator==(const TokenState&, const TokenState&) = default;
};
// An object with the three members (any order, unknown members ignored) or
// an array of the three values; `expires_at` only as a plain unsigned
// number.
const support::RecordTable<TokenState>& record_table(support::RecordTag<TokenState>);

// The signed-in account as the pages show it. Written as
// {userId, userName, avatarSmallUrl, avatarMediumUrl, avatarLargeUrl},
// absent avatars as null.
struct UserProfile {
  std::string user_id;
  std::string user_name;
  std::optional<std::string> avatar_small_url;
  std::optional<std::string> avatar_medium_url;
  std::optional<std::string> avatar_large_url;

  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

// Read from the profile cache: an object with `userId` and `userName` texts
// (each exactly once), optional avatars (text or null), unknown members
// ignored; or an array of the five values in member order.
const support::RecordTable<UserProfile>& record_table(support::RecordTag<UserProfile>);

inline constexpr const char* kSignedOut = "signedOut";
inline constexpr const char* kAuthorizing = "authorizing";
inline constexpr const char* kSignedIn = "signedIn";
inline constexpr const char* kLoginError = "error";

// What every session command answers. Written with all six keys in this
// order, absent members as null.
struct CloudLoginState {
  std::string state = kSignedOut;
  std::optional<UserProfile> profile;
  std::optional<std::string> qr_code_url;
  std::optional<std::string> message;
  std::optional<std::string> error_code;
  std::optional<std::uint64_t> retry_after_ms;

  friend bool operator==(const CloudLoginState&, const CloudLoginState&) = default;
};

const support::RecordTable<CloudLoginState>& record_table(support::RecordTag<CloudLoginState>);

// The QR-code device login in progress.
struct PendingDeviceLogin {
  std::string uid;
  std::string time;
  std::string sign;
  std::string qrcode;
  std::string code_verifier;
};

}  // namespace zoz::cloudqel
