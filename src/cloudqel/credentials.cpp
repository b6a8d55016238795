#include "cloudqel/credentials.h"

#include <cstdint>
#include <set>
#include <system_error>

#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::cloudqel {
namespace {

using support::CommandError;
using support::fail;
using support::Json;

// The Secret Service stands where the original platform's credential store stood.
CommandError storage_error(const char* step, std::uint64_t code) {
  return support::new_flagged_command_error(
      "secure_storage_unavailable",
      std::string("Secret Service ") + step + "失败（错误码 " + std::to_string(code) + "）", true);
}

CommandError token_state_invalid() {
  return support::new_flagged_command_error("cloud_token_state_invalid",
                                            "Qel 本机登录状态无法读取，请稍后重试", true);
}

bool is_blank(std::string_view text) {
  return support::trim(text).empty();
}

// nlohmann keeps the last of two equal keys; the stored records require each
// member once, so repeated top-level keys are looked for separately.
bool has_repeated_top_level_key(std::string_view text) {
  std::set<std::string> seen;
  bool repeated = false;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  Json walked = Json::parse(text.begin(), text.end(), callback, false);
  (void)walked;
  return repeated;
}

std::optional<std::string> optional_text(const Json& value, bool& ok) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    ok = false;
    return std::nullopt;
  }
  return value.get<std::string>();
}

}  // namespace

std::string credential_target_name(std::string_view entry) {
  return std::string(support::kApplicationIdentifier) + "/" + std::string(entry);
}

support::CommandResult<std::optional<std::string>> read_credential(platform::SecretStore& store,
                                                                   std::string_view entry) {
  auto value = store.read(entry);
  if (!value) return fail(storage_error("读取", value.error().code));
  if (!*value || (*value)->empty()) return std::optional<std::string>();
  if (!support::is_valid_utf8(**value)) return fail(storage_error("读取", 0));
  return std::move(*value);
}

support::CommandResult<void> write_credential(platform::SecretStore& store, std::string_view entry,
                                              std::string_view value) {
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

bool has_session_cookies(std::string_view cookie) {
  auto names = [&](std::string_view wanted) {
    std::string_view rest = cookie;
    while (true) {
      std::size_t semicolon = rest.find(';');
      std::string_view piece = support::trim(rest.substr(0, semicolon));
      std::size_t eq = piece.find('=');
      if (eq != std::string_view::npos && support::trim(piece.substr(0, eq)) == wanted &&
          !support::trim(piece.substr(eq + 1)).empty()) {
        return true;
      }
      if (semicolon == std::string_view::npos) return false;
      rest = rest.substr(semicolon + 1);
    }
  };
  return names("UID") && names("CID") && names("SEID") && names("KID");
}

std::string serialize_token_state(const TokenState& token) {
  support::OrderedJson json = {{"access_token", token.access_token},
                               {"refresh_token", token.refresh_token},
                               {"expires_at", token.expires_at}};
  return support::write_json(json);
}

std::optional<TokenState> parse_token_state(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed) return std::nullopt;
  const Json& value = *parsed;
  const Json* access = nullptr;
  const Json* refresh = nullptr;
  const Json* expires = nullptr;
  if (value.is_object()) {
    if (has_repeated_top_level_key(text)) return std::nullopt;
    access = support::find_member(value, "access_token");
    refresh = support::find_member(value, "refresh_token");
    expires = support::find_member(value, "expires_at");
  } else if (value.is_array() && value.size() == 3) {
    access = &value[0];
    refresh = &value[1];
    expires = &value[2];
  }
  if (!access || !refresh || !expires || !access->is_string() || !refresh->is_string() ||
      !expires->is_number_unsigned()) {
    return std::nullopt;
  }
  return TokenState{access->get<std::string>(), refresh->get<std::string>(),
                    expires->get<std::uint64_t>()};
}

support::CommandResult<std::optional<TokenState>> load_token_state(platform::SecretStore& store) {
  auto text = read_credential(store, kTokenStateEntry);
  if (!text) return fail(std::move(text).error());
  if (!*text) return std::optional<TokenState>();
  auto token = parse_token_state(**text);
  if (!token) return fail(token_state_invalid());
  if (is_blank(token->access_token) || is_blank(token->refresh_token)) {
    return std::optional<TokenState>();
  }
  return std::optional<TokenState>(std::move(*token));
}

support::CommandResult<std::optional<std::string>> load_refresh_token(
    platform::SecretStore& store) {
  auto token = load_token_state(store);
  if (!token) return fail(std::move(token).error());
  if (*token && !is_blank((*token)->refresh_token)) {
    return std::optional<std::string>((*token)->refresh_token);
  }
  return read_credential(store, kRefreshTokenEntry);
}

std::optional<UserProfile> read_user_profile(const Json& value) {
  UserProfile profile;
  bool ok = true;
  if (value.is_object()) {
    const Json* id = support::find_member(value, "userId");
    const Json* name = support::find_member(value, "userName");
    if (!id || !name || !id->is_string() || !name->is_string()) return std::nullopt;
    profile.user_id = id->get<std::string>();
    profile.user_name = name->get<std::string>();
    auto avatar = [&](const char* key) -> std::optional<std::string> {
      const Json* member = support::find_member(value, key);
      return member ? optional_text(*member, ok) : std::nullopt;
    };
    profile.avatar_small_url = avatar("avatarSmallUrl");
    profile.avatar_medium_url = avatar("avatarMediumUrl");
    profile.avatar_large_url = avatar("avatarLargeUrl");
  } else if (value.is_array() && value.size() == 5) {
    if (!value[0].is_string() || !value[1].is_string()) return std::nullopt;
    profile.user_id = value[0].get<std::string>();
    profile.user_name = value[1].get<std::string>();
    profile.avatar_small_url = optional_text(value[2], ok);
    profile.avatar_medium_url = optional_text(value[3], ok);
    profile.avatar_large_url = optional_text(value[4], ok);
  } else {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return profile;
}

void to_json(support::OrderedJson& json, const UserProfile& profile) {
  json = support::OrderedJson::object();
  json["userId"] = profile.user_id;
  json["userName"] = profile.user_name;
  json["avatarSmallUrl"] = profile.avatar_small_url;
  json["avatarMediumUrl"] = profile.avatar_medium_url;
  json["avatarLargeUrl"] = profile.avatar_large_url;
}

std::filesystem::path profile_cache_path(const std::filesystem::path& data_dir) {
  return data_dir / kProfileCacheFile;
}

std::optional<UserProfile> load_profile_cache(const std::filesystem::path& data_dir) {
  auto text = support::read_file_if_exists(profile_cache_path(data_dir));
  if (!text || !*text) return std::nullopt;
  auto parsed = support::parse_json(**text);
  if (!parsed) return std::nullopt;
  if (parsed->is_object() && has_repeated_top_level_key(**text)) return std::nullopt;
  return read_user_profile(*parsed);
}

support::CommandResult<void> save_profile_cache(const std::filesystem::path& data_dir,
                                                const UserProfile& profile) {
  auto unavailable = [] {
    return support::new_flagged_command_error("cloud_profile_cache_unavailable",
                                              "Qel 账号显示状态无法保存", true);
  };
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return fail(unavailable());
  support::OrderedJson json = profile;
  // A temporary sibling and a rename: a crash never leaves half a file.
  if (!support::write_file_through_temp(profile_cache_path(data_dir), support::write_json(json))) {
    return fail(unavailable());
  }
  return support::Ok{};
}

void remove_profile_cache(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(profile_cache_path(data_dir), ignored);
}

}  // namespace zoz::cloudqel
