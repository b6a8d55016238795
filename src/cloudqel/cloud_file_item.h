// A cloud file or folder as the pages and the other subsystems see it, and
// the reading of one folder-listing answer into such items.
//
// The open-platform and web listings name the same facts under different
// keys (`fid` or `file_id`, `fn` or `n` ...), so each field is taken from
// an ordered list of alternative keys; the first usable one wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/record.h"

namespace zoz::cloudqel {

inline constexpr const char* kUnnamedCloudFile = "未命名文件";

struct CloudFileItem {
  std::string id;
  std::string name;
  std::string item_type;  // "folder" or "file"
  std::optional<std::uint64_t> size;
  std::optional<std::string> parent_id;
  std::optional<std::string> path;
  std::optional<std::string> updated_at;
  std::optional<std::string> pick_code;
  std::optional<std::string> thumbnail;
  bool is_starred = false;
  bool is_hidden = false;

  bool is_folder() const { return item_type == "folder"; }
  friend bool operator==(const CloudFileItem&, const CloudFileItem&) = default;
};

// The 11 keys {id, name, itemType, size, parentId, path, updatedAt,
// pickCode, thumbnail, isStarred, isHidden} in this order; absent values
// as null.
const support::RecordTable<CloudFileItem>& record_table(support::RecordTag<CloudFileItem>);

// The items of `data` (or of `data.data` when `data` is an object), in
// order; entries that give no item are left out.
std::vector<CloudFileItem> parse_cloud_listing_items(const support::Json& response);
std::optional<CloudFileItem> parse_cloud_file_item(const support::Json& entry);

// `count` of the answer, else `count` of its `data`.
std::optional<std::uint64_t> read_listing_count(const support::Json& response);

}  // namespace zoz::cloudqel
