// The drive behind the cloud double: folders and files with their ids, pick
// codes, stars and hidden marks, and the play positions the service keeps.
// Constructing a `CloudDrive` on a `CloudDouble` adds the routes of the file
// operations to it:
//
//   open-platform API (Bearer token): GET /open/ufile/files, GET
//   /open/ufile/search, POST /open/ufile/delete, /copy, /move, /update (a
//   form for the star, multipart for a rename), POST /open/folder/add,
//   GET and POST (multipart) /open/video/history;
//   web API (the account cookie set with `set_cookie`): GET /files,
//   GET /files/search, POST /files/batch_rename, /share/send,
//   /files/hiddenswitch, GET and POST /files/history.
//
// Listings page as the service does (at most `page_cap` entries, `count` of
// the folder), and each folder's paging can be scripted: a wrong count, a
// service that repeats its last page, pages that overlap. Hidden items come
// marked (`hdf`) in open-API answers and only in hidden mode in web answers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doubles/cloud/cloud_double.h"

namespace zoz::doubles {

struct DriveNode {
  std::string id;
  std::string parent_id = "0";
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
  std::string pick_code;  // files; "" for folders
  bool hidden = false;
  bool starred = false;
  std::string updated_at = "1700000000";
  std::string thumbnail;  // "" for none
};

struct DrivePaging {
  std::size_t page_cap = 1150;
  // Answered as `count` in place of the number of entries; null leaves
  // `count` out.
  std::optional<DoubleJson> count;
  // An offset at or past the end answers the last page again.
  bool repeat_last_page = false;
  // Every page after the first starts this many entries early.
  std::size_t overlap = 0;
};

struct DriveHistory {
  std::uint64_t time = 0;
  bool watch_end = false;
  std::string category;  // web reports: "1" video, "3" music
  std::string via;       // "open" or "web"
  std::int64_t add_time = 0;
};

class CloudDrive {
 public:
  // Adds the routes to `cloud`; the drive must outlive its use.
  explicit CloudDrive(CloudDouble& cloud);
  ~CloudDrive();
  CloudDrive(const CloudDrive&) = delete;
  CloudDrive& operator=(const CloudDrive&) = delete;

  // The drive empty again (the root only), hidden mode off, no history.
  void reset();
  // Adds a node; an empty id gets the next free one ("1000", "1001" ...),
  // an empty pick code of a file "pc" + id. Answers the id.
  std::string add(DriveNode node);
  std::string add_folder(const std::string& parent_id, const std::string& name);
  std::string add_file(const std::string& parent_id, const std::string& name,
                       std::uint64_t size = 1024);
  // `count` files named prefix + number, for large folders.
  void fill(const std::string& parent_id, std::size_t count, const std::string& prefix = "file-");
  void set_paging(const std::string& folder_id, DrivePaging paging);
  // The Cookie header the web API accepts; none: the web API refuses all.
  void set_cookie(std::optional<std::string> cookie);
  void set_safe_password(std::string password);  // "135790" at first
  // Positions as the service would have them.
  void set_history(const std::string& pick_code, DriveHistory entry);

  std::optional<DriveNode> node(const std::string& id);
  std::vector<DriveNode> children(const std::string& folder_id);
  std::optional<DriveHistory> history(const std::string& pick_code);
  bool hidden_mode();

  // The /__control/drive... requests of the double's program.
  void add_control_api();

 private:
  struct State;
  std::unique_ptr<State> state_;
  CloudDouble& cloud_;
};

}  // namespace zoz::doubles
