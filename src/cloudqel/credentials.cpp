/*
 * Keeps the account's secrets in a SecretStore and the account's display profile in a plain JSON
 * file. Reading a refresh token passes through the layers in turn: the raw entry is read and
 * checked as text, parsed as a token, tested for blank parts, and only then is the separate
 * refresh-token entry tried. Throughout, "nothing stored" is a successful empty answer, while a
 * store that fails or a token text that cannot be parsed is an error. The profile file is held to
 * less: a bad one simply reads as absent.
 */
#include "cloudqel/credentials.h"

#include <cstdint>
#include <system_error>

#include "cloudqel/cloud_response.h"
#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandError;
using support::fail;
using support::Json;

// A read or write of the credentials in the Secret Service that failed,
// with the step ("读取" or "保存") and the code the text names.
CommandError storage_error(const char* step, std::uint64_t code) {
  // Step "保存" with code 5 gives "Secret Service 保存失败（错误码 5）". delete_credential passes "删除"
  // through here as well.
  return support::new_flagged_command_error(
      "secure_storage_unavailable",
      std::string("Secret Service ") + step + "失败（错误码 " + std::to_string(code) + "）", true);
}

CommandError token_state_invalid() {
  return support::new_flagged_command_error("cloud_token_state_invalid",
                                            "Qel 本机登录状态无法读取，请稍后重试", true);
}

// The stored expiry is a plain unsigned number: not even "-0".
support::DecodeError read_expiry(const Json& value, std::uint64_t& out, const support::ReadScope&) {
  // Rejects 1.5, -3 and the string "123" alike, so the conversion below cannot wrap or round.
  if (!value.is_number_unsigned()) {
    return "invalid type: " + support::describe_json_value(value) + ", expected an unsigned number";
  }
  out = value.get<std::uint64_t>();
  // The return value is the error, so an empty one means that the value was read.
  return std::nullopt;
}

}  // namespace

std::string credential_target_name(std::string_view entry) {
  return std::string(support::kApplicationIdentifier) + "/" + std::string(entry);
}

support::CommandResult<std::optional<std::string>> read_credential(platform::SecretStore& store,
                                                                   std::string_view entry) {
  auto value = store.read(entry);
  if (!value) return fail(storage_error("读取", value.error().code));
  // An empty text is turned into "none", so callers that receive a value never have to test it for
  // emptiness.
  if (!*value || (*value)->empty()) return std::optional<std::string>();
  // The store itself reported no error here, hence the code 0 in the message.
  if (!support::is_valid_utf8(**value)) return fail(storage_error("读取", 0));
  return std::move(*value);
}

support::CommandResult<void> write_credential(platform::SecretStore& store, std::string_view entry,
                                              std::string_view value) {
  // Refuses a value longer than 4294967295 bytes before the store is touched; that exact length
  // still passes. The limit itself serves as the error code.
  if (value.size() > 0xFFFFFFFFull) return fail(storage_error("保存", 0xFFFFFFFFull));
  auto written = store.write(entry, value);
  if (!written) return fail(storage_error("保存", written.error().code));
  return support::Ok{};
}

support::CommandResult<void> delete_credential(platform::SecretStore& store,
                                               std::string_view entry) {
  auto removed = store.remove(entry);
  if (!removed) return fail(storage_error("删除", removed.error().code));
  return support::Ok{};
}

// Each wanted name is searched from the start of the text, so the cookies may come in any order.
// "UID=1; CID=2; SEID=; KID=4" gives false, because SEID has no value. Names are compared with
// case.
bool has_session_cookies(std::string_view cookie) {
  auto names = [&](std::string_view wanted) {
    std::string_view rest = cookie;
    while (true) {
      std::size_t semicolon = rest.find(';');
      // Without a semicolon the count is npos, and substr then takes all that is left, so the last
      // piece needs no case of its own.
      std::string_view piece = support::trim(rest.substr(0, semicolon));
      std::size_t eq = piece.find('=');
      if (eq != std::string_view::npos && support::trim(piece.substr(0, eq)) == wanted &&
          !support::trim(piece.substr(eq + 1)).empty()) {
        // Only a piece with a value ends the search; after an empty "UID=" a later "UID=1" still
        // counts.
        return true;
      }
      if (semicolon == std::string_view::npos) return false;
      rest = rest.substr(semicolon + 1);
    }
  };
  return names("UID") && names("CID") && names("SEID") && names("KID");
}

const support::RecordTable<TokenState>& record_table(support::RecordTag<TokenState>) {
  using support::field;
  // The names are the stored format: renaming one makes tokens already saved unreadable. The order
  // matters too, since the array form has no names and is read as access token, refresh token,
  // expiry.
  static const support::RecordTable<TokenState> table(
      "TokenState",
      {
          field<&TokenState::access_token>("access_token"),
          field<&TokenState::refresh_token>("refresh_token"),
          field<&TokenState::expires_at>(
              "expires_at", support::custom_codec<std::uint64_t, &read_expiry>()),
      },
      {.array_form = support::ArrayForm::every_field()});
  return table;
}

const support::RecordTable<UserProfile>& record_table(support::RecordTag<UserProfile>) {
  using P = UserProfile;
  using support::field;
  // These names and their order are the format of the profile cache file. The table is built once,
  // on the first call.
  static const support::RecordTable<P> table("UserProfile",
                                             {
                                                 field<&P::user_id>("userId"),
                                                 field<&P::user_name>("userName"),
                                                 field<&P::avatar_small_url>("avatarSmallUrl"),
                                                 field<&P::avatar_medium_url>("avatarMediumUrl"),
                                                 field<&P::avatar_large_url>("avatarLargeUrl"),
                                             },
                                             {.array_form = support::ArrayForm::every_field()});
  return table;
}

std::string serialize_token_state(const TokenState& token) {
  return support::write_json(support::OrderedJson(token));
}

std::optional<TokenState> parse_token_state(std::string_view text) {
  TokenState token;
  // read_json_text gives back an error, so a result that tests true means failure. The reason is
  // dropped; load_token_state reports its own error.
  if (support::read_json_text(text, token)) return std::nullopt;
  return token;
}

support::CommandResult<std::optional<TokenState>> load_token_state(platform::SecretStore& store) {
  auto text = read_credential(store, kTokenStateEntry);
  if (!text) return fail(std::move(text).error());
  if (!*text) return std::optional<TokenState>();
  auto token = parse_token_state(**text);
  if (!token) return fail(token_state_invalid());
  // A text that parses but holds a blank token counts as no login, in contrast to the unparsable
  // text above, which is an error.
  if (is_blank(token->access_token) || is_blank(token->refresh_token)) {
    return std::optional<TokenState>();
  }
  return std::optional<TokenState>(std::move(*token));
}

support::CommandResult<std::optional<std::string>> load_refresh_token(
    platform::SecretStore& store) {
  auto token = load_token_state(store);
  // An unreadable token state ends the search here. The separate entry is a fallback only for a
  // token that is absent or blank.
  if (!token) return fail(std::move(token).error());
  if (*token && !is_blank((*token)->refresh_token)) {
    return std::optional<std::string>((*token)->refresh_token);
  }
  return read_credential(store, kRefreshTokenEntry);
}

std::filesystem::path profile_cache_path(const std::filesystem::path& data_dir) {
  return data_dir / kProfileCacheFile;
}

std::optional<UserProfile> load_profile_cache(const std::filesystem::path& data_dir) {
  auto text = support::read_file_if_exists(profile_cache_path(data_dir));
  if (!text || !*text) return std::nullopt;
  UserProfile profile;
  if (support::read_json_text(**text, profile)) return std::nullopt;
  return profile;
}

support::CommandResult<void> save_profile_cache(const std::filesystem::path& data_dir,
                                                const UserProfile& profile) {
  auto unavailable = [] {
    return support::new_flagged_command_error("cloud_profile_cache_unavailable",
                                              "Qel 账号显示状态无法保存", true);
  };
  std::error_code error;
  // The error_code form reports instead of throwing, and a directory that already exists is not an
  // error.
  std::filesystem::create_directories(data_dir, error);
  if (error) return fail(unavailable());
  // A temporary sibling and a rename: a crash never leaves half a file.
  if (!support::write_file_through_temp(profile_cache_path(data_dir),
                                        support::write_json(support::OrderedJson(profile)))) {
    return fail(unavailable());
  }
  return support::Ok{};
}

void remove_profile_cache(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(profile_cache_path(data_dir), ignored);
}

}  // namespace zoz::cloudqel
