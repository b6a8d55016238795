/*
 * Keeps small JSON state files in the application's data folder and merges playback records into
 * one of them. Each public operation on a file gets its path from `client_state_file`, which
 * accepts two fixed names. Writes go through `store_text`, where the size limit is applied before
 * the disk is touched. A history update reads the whole list, replaces the record with the same
 * identity, sorts, trims and writes the list back.
 */
#include "app/client_state_store.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::app {
namespace {
namespace fs = std::filesystem;
using support::Json;
using support::new_flagged_command_error;

// Matched as substrings, so a longer address that contains one of these also counts as a
// placeholder.
constexpr std::array<std::string_view, 6> kPlaceholderPosters = {
    "icon-file-play.svg",
    "icon-music.svg",
    "/static/plug/vq/mobile/1080p.png",
    "/static/plug/vq/mobile/720p.png",
    "/static/plug/vq/mobile/480p.png",
    "/static/plug/vq/mobile/default.png"};

// The last argument tells whether trying again may help: true for a failed read, false below for
// oversized or malformed content.
CommandError read_failed() {
  return new_flagged_command_error("client_state_read_failed", "客户端状态读取失败", true);
}

CommandError too_large() {
  return new_flagged_command_error("client_state_too_large", "客户端状态文件超过大小限制", false);
}

CommandError invalid(const char* message) {
  return new_flagged_command_error("client_state_invalid", message, false);
}

CommandError write_failed(const char* message, bool retryable) {
  return new_flagged_command_error("client_state_write_failed", message, retryable);
}

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Creates the folder of the file and writes the text through its ".part"
// sibling.
CommandResult<void> store_text(const fs::path& path, const std::string& text,
                               const char* save_failed_message) {
  // Tested first, so oversized text leaves the stored file as it was.
  if (text.size() > kMaxClientStateBytes) return too_large();
  const fs::path folder = path.parent_path();
  if (folder.empty()) return write_failed("客户端状态目录无效", false);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return write_failed("客户端状态目录创建失败", true);
  if (!support::write_file_through_part(path, text)) return write_failed(save_failed_message, true);
  return {};
}

// Blank text counts as absent and the rest is trimmed, unlike `text_member`, which hands the text
// over unchanged.
std::optional<std::string> trimmed_text(const Json& entry, std::string_view key) {
  const Json* member = support::find_member(entry, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  std::string_view trimmed = support::trim(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The pointer reaches into `entry` and is valid only while that value lives unchanged.
const std::string* text_member(const Json& entry, std::string_view key) {
  const Json* member = support::find_member(entry, key);
  if (member == nullptr || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

// A number written as text, such as "12", is not converted and counts as absent.
std::optional<double> number_member(const Json& entry, std::string_view key) {
  const Json* member = support::find_member(entry, key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

bool has_positive_position(const Json& entry) {
  auto position = number_member(entry, "position");
  return position && *position > 0;
}

// A record without a numeric time counts as 0 and so sorts behind those with a positive one.
double updated_at(const Json& entry) {
  return number_member(entry, "updatedAt").value_or(0);
}

// The stored entry's members overlaid with the new entry's, except a
// placeholder poster over a real one and an empty position over a
// recorded one.
Json merge_recent_entry(const Json* stored, const Json& entry) {
  Json merged = stored ? *stored : Json::object();
  // Works on top-level members only: a nested object is replaced whole, not merged.
  for (const auto& [key, value] : entry.items()) merged[key] = value;
  if (stored == nullptr) return merged;

  const Json* stored_poster = support::find_member(*stored, "poster");
  // A null poster counts as a placeholder, so passing the second test also proves that
  // `stored_poster` can be dereferenced.
  if (is_placeholder_poster(support::find_member(entry, "poster")) &&
      !is_placeholder_poster(stored_poster)) {
    merged["poster"] = *stored_poster;
    // The origin follows the poster it belongs to; when the stored record has none, the new
    // entry's origin remains.
    if (const Json* origin = support::find_member(*stored, "posterOrigin")) {
      merged["posterOrigin"] = *origin;
    }
  }
  // Applies only when the new entry carries a text "posterOrigin". With one, a position of 0 over
  // a stored 95 keeps 95; without one, the 0 stands.
  if (!has_positive_position(entry) && has_positive_position(*stored) &&
      text_member(entry, "posterOrigin") != nullptr) {
    merged["position"] = (*stored)["position"];
    // Taken along so that position and duration come from the same record.
    if (const Json* duration = support::find_member(*stored, "duration")) {
      merged["duration"] = *duration;
    }
  }
  return merged;
}

}  // namespace

CommandResult<fs::path> client_state_file(std::string_view name) {
  // An exact comparison, so a name with separators or ".." cannot lead out of the state folder.
  if (name != kRecentHistoryFile && name != kSearchHistoryFile) {
    return new_flagged_command_error("client_state_name_invalid", "不支持的客户端状态文件", false);
  }
  return support::app_data_dir() / "state" / std::string(name);
}

// The first usable identity wins: an entry with both a pick code and a path is known by the code.
// Without either, kind "video", source "web" and title "A" give "video:web:A"; all three must be
// text, though they may be empty.
std::optional<std::string> recent_entry_identity(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (auto code = trimmed_text(value, "cloudPickCode")) return "cloud:" + *code;
  if (auto path = trimmed_text(value, "path")) return "local:" + *path;
  const std::string* kind = text_member(value, "kind");
  const std::string* source = text_member(value, "source");
  const std::string* title = text_member(value, "title");
  if (kind && source && title) return *kind + ":" + *source + ":" + *title;
  return std::nullopt;
}

bool is_placeholder_poster(const Json* poster) {
  if (poster == nullptr || !poster->is_string()) return true;
  const std::string& text = poster->get_ref<const std::string&>();
  if (text.empty()) return true;
  return std::any_of(
      kPlaceholderPosters.begin(), kPlaceholderPosters.end(),
      [&](std::string_view placeholder) { return text.find(placeholder) != std::string::npos; });
}

CommandResult<Json> read_client_state(std::string_view name) {
  auto path = client_state_file(name);
  if (!path) return std::move(path).error();
  // A missing file is a normal state and is answered with null.
  if (!is_existing_file(*path)) return Json(nullptr);
  std::error_code error;
  // Asked before reading, so a file already over the limit is not loaded.
  const std::uintmax_t size = fs::file_size(*path, error);
  if (error) return read_failed();
  if (size > kMaxClientStateBytes) return too_large();
  auto bytes = support::read_file_if_exists(*path);
  // Covers both a failed read and a file that vanished after the check above.
  if (!bytes || !bytes->has_value()) return read_failed();
  // The file may have grown since its size was read.
  if ((*bytes)->size() > kMaxClientStateBytes) return too_large();
  auto parsed = support::parse_json(**bytes);
  if (!parsed) return invalid("客户端状态格式无法识别");
  return std::move(parsed).value();
}

CommandResult<void> write_client_state(std::string_view name, const Json& value) {
  auto path = client_state_file(name);
  if (!path) return std::move(path).error();
  return store_text(*path, support::write_json(value), "客户端状态保存失败");
}

CommandResult<void> upsert_recent_history(const Json& entry) {
  const auto key = recent_entry_identity(entry);
  if (!key) {
    return new_flagged_command_error("recent_entry_invalid", "播放记录缺少可识别的媒体标识", false);
  }
  auto path = client_state_file(kRecentHistoryFile);
  if (!path) return std::move(path).error();

  std::vector<Json> list;
  if (is_existing_file(*path)) {
    auto bytes = support::read_file_if_exists(*path);
    if (!bytes || !bytes->has_value()) return read_failed();
    auto parsed = support::parse_json(**bytes);
    // Stops here instead of starting a new list, so a history that cannot be parsed is not
    // overwritten.
    if (!parsed || !parsed->is_array()) return invalid("播放记录格式无法识别");
    Json array = std::move(parsed).value();
    list = std::move(array.get_ref<Json::array_t&>());
  }

  // Points into `list`, so the merge has to be finished before `erase_if` moves or destroys the
  // element.
  const Json* stored = nullptr;
  for (const Json& element : list) {
    if (recent_entry_identity(element) == key) {
      stored = &element;
      break;
    }
  }
  Json merged = merge_recent_entry(stored, entry);
  // Removes each record with this identity, not just the one merged, so duplicates collapse into
  // one. Records without an identity never equal the key and stay.
  std::erase_if(list, [&](const Json& element) { return recent_entry_identity(element) == key; });
  list.push_back(std::move(merged));
  // Newest first. Equal times keep their order, which places the merged record, appended last,
  // behind its equals.
  std::stable_sort(list.begin(), list.end(),
                   [](const Json& a, const Json& b) { return updated_at(a) > updated_at(b); });
  // Cut after sorting, so the records dropped are those at the old end.
  if (list.size() > kMaxRecentEntries) list.resize(kMaxRecentEntries);

  return store_text(*path, support::write_json(Json(std::move(list))), "播放记录保存失败");
}

}  // namespace zoz::app
