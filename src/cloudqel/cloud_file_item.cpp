/*
 * Finds the entry array in a listing answer and turns each entry into a `CloudFileItem`. The entry
 * is first classed as folder or file, because that decides which id keys are tried; an entry
 * without a usable id is skipped, while other missing fields stay none or take a default. The
 * listing's count is read separately from the items, so it need not equal the number of items
 * parsed. The record table fixes the key names under which an item is written.
 */
#include "cloudqel/cloud_file_item.h"

#include <initializer_list>
#include <string_view>

#include "cloudqel/cloud_response.h"

namespace zoz::cloudqel {
namespace {

using support::Json;

// The result points into `response` and is valid only while that lives. Both {"data": [...]} and
// {"data": {"data": [...]}} are accepted; other shapes give null, which the caller turns into an
// empty list.
const Json* listing_entries(const Json& response) {
  const Json* data = support::find_member(response, "data");
  if (data == nullptr) return nullptr;
  if (data->is_array()) return data;
  if (data->is_object()) {
    const Json* inner = support::find_member(*data, "data");
    if (inner != nullptr && inner->is_array()) return inner;
  }
  return nullptr;
}

}  // namespace

const support::RecordTable<CloudFileItem>& record_table(support::RecordTag<CloudFileItem>) {
  using I = CloudFileItem;
  using support::field;
  // Built on the first call and shared afterwards; the order of the fields is the order of the
  // written keys.
  static const support::RecordTable<I> table(
      "CloudFileItem", {
                           field<&I::id>("id"),
                           field<&I::name>("name"),
                           field<&I::item_type>("itemType"),
                           field<&I::size>("size"),
                           field<&I::parent_id>("parentId"),
                           field<&I::path>("path"),
                           field<&I::updated_at>("updatedAt"),
                           field<&I::pick_code>("pickCode"),
                           field<&I::thumbnail>("thumbnail"),
                           field<&I::is_starred>("isStarred"),
                           field<&I::is_hidden>("isHidden"),
                       });
  return table;
}

std::optional<CloudFileItem> parse_cloud_file_item(const Json& entry) {
  if (!entry.is_object() || entry.empty()) return std::nullopt;
  bool folder = false;
  if (const Json* kind = support::find_member(entry, "fc")) {
    // Only the text "0" marks a folder. A missing, unreadable or different `fc` leaves the entry a
    // file.
    folder = json_value_to_text(*kind) == std::optional<std::string>("0");
  }

  // The first id key present decides, usable or not.
  static constexpr std::string_view kFolderIds[] = {"cid", "fid"};
  // A file's `cid` is not tried as its id, because the `parent_id` fallback below reads it as the
  // containing folder. Both key arrays need the same length, or the conditional in the loop would
  // not give a range.
  static constexpr std::string_view kFileIds[] = {"fid", "file_id"};
  const Json* id = nullptr;
  for (std::string_view key : folder ? kFolderIds : kFileIds) {
    id = support::find_member(entry, key);
    if (id != nullptr) break;
  }
  if (id == nullptr) return std::nullopt;
  auto id_text = json_value_to_text(*id);
  // There is no second try: a folder whose `cid` is present but unusable is dropped even if it has
  // a good `fid`.
  if (!id_text) return std::nullopt;

  CloudFileItem item;
  item.id = std::move(*id_text);
  item.item_type = folder ? "folder" : "file";
  item.name = first_text(entry, {"fn", "n", "file_name", "name"}).value_or(kUnnamedCloudFile);
  // Size has no default, so an unknown size stays distinct from a size of 0.
  item.size = first_unsigned(entry, {"fs", "s", "file_size", "size"});
  item.parent_id = first_text(entry, {"pid", "parent_id", "cid"});
  item.path = first_text(entry, {"path", "file_path", "parent_path", "dp"});
  item.updated_at = first_text(entry, {"upt", "tu", "user_utime", "utime"});
  item.pick_code = first_text(entry, {"pc", "pick_code"});
  item.thumbnail = first_text(entry, {"v_img", "thumb", "u"});
  item.is_starred = first_bool(entry, {"star", "is_starred", "is_star", "m"}).value_or(false);
  if (const Json* hidden = support::find_member(entry, "hdf")) {
    item.is_hidden = json_value_to_bool(*hidden).value_or(false);
  }
  return item;
}

std::vector<CloudFileItem> parse_cloud_listing_items(const Json& response) {
  std::vector<CloudFileItem> items;
  const Json* entries = listing_entries(response);
  if (entries == nullptr) return items;
  // The entry count is an upper bound, since rejected entries add nothing.
  items.reserve(entries->size());
  for (const Json& entry : *entries) {
    if (auto item = parse_cloud_file_item(entry)) items.push_back(std::move(*item));
  }
  return items;
}

std::optional<std::uint64_t> read_listing_count(const Json& response) {
  if (const Json* count = support::find_member(response, "count")) {
    // An unreadable top-level `count` falls through to the one inside `data`; the result of that
    // inner one is final.
    if (auto number = read_unsigned_value(*count)) return number;
  }
  if (const Json* data = support::find_member(response, "data")) {
    if (const Json* count = support::find_member(*data, "count"))
      return read_unsigned_value(*count);
  }
  return std::nullopt;
}

}  // namespace zoz::cloudqel
