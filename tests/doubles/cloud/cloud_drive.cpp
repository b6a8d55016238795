/*
 * Keeps a tree of files and folders in memory and answers the open-platform and web API routes of
 * the cloud double from it. The constructor registers the routes on the CloudDouble, wrapped in a
 * check of the Bearer token or of the stored cookie, and the handlers then work on one State under
 * its mutex. Nodes form a flat list linked by parent ids, with "0" as a root that has no node.
 * State's own methods do not lock, so their callers must. The public methods and the control API
 * change the same State, so tests and client see each other's changes.
 */
#include "doubles/cloud/cloud_drive.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <set>

#include "doubles/common/double_program.h"

namespace zoz::doubles {
namespace {

DoubleAnswer ok(DoubleJson data) {
  return DoubleAnswer::json(
      {{"state", true}, {"code", 0}, {"message", ""}, {"data", std::move(data)}});
}

// The route handlers below refuse with HTTP 200 and put the reason in `code`; a failed token check
// is the case that uses 401.
DoubleAnswer refused(int status, int code, const std::string& message) {
  return DoubleAnswer::json({{"state", false}, {"code", code}, {"message", message}, {"data", {}}},
                            status);
}

// The web API's own failure form.
DoubleAnswer web_refused(int status, int code, const std::string& message) {
  // Uses `errno` and `error` where the open API has `code` and `message`, and carries no `data`.
  return DoubleAnswer::json({{"state", false}, {"errno", code}, {"error", message}}, status);
}

// The whole text must be a decimal number. "12" gives 12, while "", "12a", "-1" and a value too
// large for 64 bits give the fallback.
std::uint64_t number_or(const std::string& text, std::uint64_t fallback) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return fallback;
  return value;
}

// Empty pieces are dropped, so "5,,6," gives "5" and "6", and an empty text gives no ids.
std::vector<std::string> split_ids(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `start` may equal the size after a trailing comma; substr() then returns an empty piece and
  // the loop ends.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Changes just the ASCII letters, so the bytes of UTF-8 names in other scripts stay intact.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Takes what follows the last dot: "Movie.MKV" gives "mkv" and "a.tar.gz" gives "gz". A name
// without a dot, or ending in one, gives an empty text.
std::string extension_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lower_ascii(name.substr(dot + 1));
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One drive with one session: the cookie and the hidden mode apply to the web API as a whole, not
// to a single client.
struct CloudDrive::State {
  std::mutex mutex;
  std::vector<DriveNode> nodes;  // in the order added; the root is implicit
  // The ids in use, kept in step with `nodes` by add() and remove_tree(), so that a generated id
  // does not meet one a test has chosen.
  std::set<std::string> ids;
  // By folder id. A folder without an entry is listed with DrivePaging's defaults.
  std::map<std::string, DrivePaging> paging;
  std::map<std::string, DriveHistory> history;
  // While this is empty, the web routes refuse every request.
  std::optional<std::string> cookie;
  std::string safe_password = "135790";
  bool hidden_mode = false;
  std::uint64_t next_id = 1000;
  std::uint64_t next_share = 1;

  // The pointer leads into the vector, so it must not be used after a node has been added or
  // removed.
  DriveNode* find(const std::string& id) {
    for (auto& node : nodes) {
      if (node.id == id) return &node;
    }
    return nullptr;
  }
  bool is_folder(const std::string& id) {
    if (id == "0") return true;
    DriveNode* node = find(id);
    return node != nullptr && node->folder;
  }
  // If a test has already used the ids "1000" and "1001", the next generated id is "1002". A file
  // without a pick code gets one from its id, here "pc1002"; a folder gets none. The parent is not
  // checked.
  std::string add(DriveNode node) {
    if (node.id.empty()) {
      while (ids.count(std::to_string(next_id))) ++next_id;
      node.id = std::to_string(next_id++);
    }
    ids.insert(node.id);
    if (!node.folder && node.pick_code.empty()) node.pick_code = "pc" + node.id;
    nodes.push_back(node);
    return node.id;
  }
  // Returns copies, so the caller may add nodes while it goes through them.
  std::vector<DriveNode> children(const std::string& folder_id, bool with_hidden) {
    std::vector<DriveNode> out;
    for (const auto& node : nodes) {
      if (node.parent_id == folder_id && (with_hidden || !node.hidden)) out.push_back(node);
    }
    return out;
  }
  // Whether the node lies at some depth below the folder. The walk starts at the parent, so a
  // folder is not inside itself. Everything counts as inside "0", even a node whose parent does
  // not exist. The limit of 64 steps ends the walk if the parents form a loop.
  bool inside(const DriveNode& node, const std::string& folder_id) {
    if (folder_id == "0") return true;
    std::string parent = node.parent_id;
    for (int depth = 0; depth < 64 && parent != "0"; ++depth) {
      if (parent == folder_id) return true;
      DriveNode* up = find(parent);
      if (up == nullptr) return false;
      parent = up->parent_id;
    }
    return false;
  }
  // The path of the folder that holds the node, without the node's own name. Names are collected
  // from the nearest parent upwards and joined in reverse, so a file in B, which is in A, gives
  // "/根目录/A/B".
  std::string path_of(const DriveNode& node) {
    std::vector<std::string> names;
    std::string parent = node.parent_id;
    for (int depth = 0; depth < 64 && parent != "0"; ++depth) {
      DriveNode* up = find(parent);
      if (up == nullptr) break;
      names.push_back(up->name);
      parent = up->parent_id;
    }
    std::string path = "/根目录";
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
    return path;
  }
  // Collects the ids to remove in passes until one finds nothing new, because a child may stand
  // before its parent in the list. With the order c (in b), b (in a), a, removing a finds b in the
  // first pass and c in the second; the third ends the loop.
  void remove_tree(const std::string& id) {
    std::set<std::string> doomed = {id};
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& node : nodes) {
        // insert() reports true just for a new id; without that test the loop would not end.
        if (doomed.count(node.parent_id) && doomed.insert(node.id).second) grew = true;
      }
    }
    std::erase_if(nodes, [&](const DriveNode& node) { return doomed.count(node.id) > 0; });
    for (const auto& gone : doomed) ids.erase(gone);
  }
  void copy_tree(const std::string& id, const std::string& target) {
    DriveNode* source = find(id);
    if (source == nullptr) return;
    // Copied before add(), which may move the vector's contents and leave `source` dangling.
    DriveNode copy = *source;
    // Cleared so that add() gives the copy an id and a pick code of its own. Name, size, marks and
    // times are kept.
    copy.id.clear();
    copy.pick_code.clear();
    copy.parent_id = target;
    std::string new_id = add(copy);
    // Hidden children are copied too.
    for (const auto& child : children(id, true)) copy_tree(child.id, new_id);
  }
};

namespace {

// The types are mixed on purpose of the format: `fc` and `star` are text, `hdf` is a number. A
// folder has `fc` "0" and carries neither size nor pick code.
DoubleJson open_entry(const DriveNode& node) {
  DoubleJson entry = {{"fid", node.id},
                      {"pid", node.parent_id},
                      {"fc", node.folder ? "0" : "1"},
                      {"fn", node.name},
                      {"upt", node.updated_at},
                      {"hdf", node.hidden ? 1 : 0},
                      {"star", node.starred ? "1" : "0"}};
  if (!node.folder) {
    entry["fs"] = node.size;
    entry["pc"] = node.pick_code;
  }
  if (!node.thumbnail.empty()) entry["thumb"] = node.thumbnail;
  return entry;
}

// `cid` changes its meaning: for a folder it is its own id, for a file the id of its parent.
// Folder 1000 in the root has cid "1000" and pid "0"; file 1001 inside it has fid "1001" and cid
// "1000". The size is text here, unlike in the open API.
DoubleJson web_entry(const DriveNode& node) {
  DoubleJson entry = {{"n", node.name},
                      {"tu", node.updated_at},
                      {"hdf", node.hidden ? "1" : "0"},
                      {"m", node.starred ? 1 : 0}};
  if (node.folder) {
    entry["fc"] = "0";
    entry["cid"] = node.id;
    entry["pid"] = node.parent_id;
  } else {
    entry["fid"] = node.id;
    entry["cid"] = node.parent_id;
    entry["s"] = std::to_string(node.size);
    entry["pc"] = node.pick_code;
    if (!node.thumbnail.empty()) entry["u"] = node.thumbnail;
  }
  return entry;
}

// The path is passed in, because it can be worked out only with the whole tree at hand.
DoubleJson search_entry(const DriveNode& node, const std::string& path) {
  DoubleJson entry = {{"file_id", node.id},
                      {"file_name", node.name},
                      {"file_category", node.folder ? "0" : "1"},
                      {"parent_id", node.parent_id},
                      {"user_utime", node.updated_at},
                      {"path", path},
                      {"hdf", node.hidden ? 1 : 0},
                      {"is_starred", node.starred}};
  if (!node.folder) {
    entry["file_size"] = node.size;
    entry["pick_code"] = node.pick_code;
  }
  if (!node.thumbnail.empty()) entry["thumb_url"] = node.thumbnail;
  return entry;
}

// One page of `size` entries as the service answers it; `entry(i)` makes
// the i-th, only for the entries on the page.
template <class Entry>
DoubleJson listing_page(std::size_t size, const Entry& entry, const DrivePaging& paging,
                        std::uint64_t offset, std::uint64_t limit) {
  // A limit of 0 means that none was given and yields a full page. With a cap of 1150, a limit of
  // 5000 gives 1150 and a limit of 50 gives 50.
  std::uint64_t take =
      std::min<std::uint64_t>(limit == 0 ? paging.page_cap : limit, paging.page_cap);
  // Moves the page back so that it repeats entries of the page before. With an overlap of 2,
  // offset 100 and limit 50, it holds entries 98 to 147. An offset within the overlap starts at 0,
  // as the subtraction would wrap around.
  std::uint64_t start = offset > paging.overlap ? offset - paging.overlap : 0;
  if (offset == 0) start = 0;
  // Past the end a page is normally empty; with this option the last full page comes again. For
  // 120 entries, a page of 50 and offset 150, it holds entries 70 to 119. A client that waits for
  // an empty page would not stop.
  if (start >= size && paging.repeat_last_page && size > 0) {
    start = size > take ? size - take : 0;
  }
  DoubleJson data = DoubleJson::array();
  for (std::uint64_t i = start; i < size && i < start + take; ++i) data.push_back(entry(i));
  // `offset` repeats what the client asked for, not the start after the overlap, while `limit`
  // shows the size after the cap.
  DoubleJson page = {{"state", true}, {"code", 0},        {"message", ""},
                     {"data", data},  {"offset", offset}, {"limit", take}};
  // Three cases: no override reports the true number, a null override leaves `count` out, and
  // another value is sent as it is, even if it is wrong for the folder.
  if (paging.count) {
    if (!paging.count->is_null()) page["count"] = *paging.count;
  } else {
    page["count"] = size;
  }
  return page;
}

}  // namespace

// The handlers registered here keep references to this object and its State, so the drive must
// exist for as long as the cloud double serves requests.
CloudDrive::CloudDrive(CloudDouble& cloud) : state_(std::make_unique<State>()), cloud_(cloud) {
  State& s = *state_;
  // The token check locks and releases the double's mutex before the handler locks the drive's, so
  // the two are not held together.
  auto open = [this](RouteHandler handler) {
    return [this, handler](const RecordedRequest& request) {
      if (!cloud_.accepts_access_token(request)) {
        return refused(401, 40140125, "access_token 无效或已过期");
      }
      return handler(request);
    };
  };
  auto web = [this](RouteHandler handler) {
    return [this, handler](const RecordedRequest& request) {
      {
        std::lock_guard lock(state_->mutex);
        // The whole Cookie header must equal the stored text; the same cookies in another order
        // are refused.
        if (!state_->cookie || request.header("Cookie") != *state_->cookie) {
          // The block around this check releases the mutex before the handler runs, which locks
          // the same one again.
          return web_refused(401, 990001, "请先登录");
        }
      }
      return handler(request);
    };
  };

  auto list = [&s](const RecordedRequest& request, bool web_format) {
    std::lock_guard lock(s.mutex);
    // A request without `cid` lists the root. An empty `cid` is not the root and is refused as an
    // unknown folder.
    std::string cid = request.params.count("cid") ? request.param("cid") : "0";
    if (!s.is_folder(cid)) return refused(200, 70004, "目录不存在");
    // Pointers instead of copies keep large folders cheap. They stay valid because the lock is
    // held until the answer is built.
    std::vector<const DriveNode*> shown;
    for (const auto& node : s.nodes) {
      // The open API lists hidden nodes too and marks them in `hdf`; the web API shows them only
      // in hidden mode.
      if (node.parent_id == cid && (!web_format || !node.hidden || s.hidden_mode)) {
        shown.push_back(&node);
      }
    }
    auto entry = [&](std::size_t i) {
      return web_format ? web_entry(*shown[i]) : open_entry(*shown[i]);
    };
    DrivePaging paging;
    if (auto found = s.paging.find(cid); found != s.paging.end()) paging = found->second;
    return DoubleAnswer::json(listing_page(shown.size(), entry, paging,
                                           number_or(request.param("offset"), 0),
                                           number_or(request.param("limit"), 0)));
  };
  cloud.route("GET", "/open-api/open/ufile/files",
              open([list](const RecordedRequest& request) { return list(request, false); }));
  cloud.route("GET", "/web-api/files",
              web([list](const RecordedRequest& request) { return list(request, true); }));

  auto search = [&s](const RecordedRequest& request, bool web_format) {
    std::lock_guard lock(s.mutex);
    // An empty search text matches every name, so a search can also list a whole subtree.
    std::string needle = lower_ascii(request.param("search_value"));
    std::string cid = request.params.count("cid") ? request.param("cid") : "0";
    std::string suffix = request.param("suffix");
    std::string category = request.param("fc");
    std::vector<DriveNode> found;
    for (const auto& node : s.nodes) {
      if (web_format && node.hidden && !s.hidden_mode) continue;
      if (!s.inside(node, cid)) continue;
      if (lower_ascii(node.name).find(needle) == std::string::npos) continue;
      // The extension was put in lower case but `suffix` was not, so "mkv" finds "A.MKV". The
      // value has no dot, and folders do not match a suffix.
      if (!suffix.empty() && (node.folder || extension_of(node.name) != suffix)) continue;
      // "2" asks for files alone and "1" for folders alone; other values do not filter.
      if (category == "2" && node.folder) continue;
      if (category == "1" && !node.folder) continue;
      found.push_back(node);
    }
    std::string order = request.param("o");
    bool ascending = request.param("asc") == "1";
    auto less = [&](const DriveNode& a, const DriveNode& b) {
      if (order == "file_name") return a.name < b.name;
      if (order == "file_size") return a.size < b.size;
      // Also used for order names not listed above. The times are text, so they are compared as
      // numbers: as text, "999" would come after "1000".
      return number_or(a.updated_at, 0) < number_or(b.updated_at, 0);
    };
    // Without an order, the results stay as they were added.
    if (!order.empty()) {
      std::stable_sort(found.begin(), found.end(), [&](const DriveNode& a, const DriveNode& b) {
        // Descending order swaps the arguments instead of reversing the result, so equal entries
        // keep the order they were added in, both ways.
        return ascending ? less(a, b) : less(b, a);
      });
    }
    // Called just for entries on the page, so paths are not built for the rest.
    auto entry = [&](std::size_t i) { return search_entry(found[i], s.path_of(found[i])); };
    // Pages set for a folder do not apply to a search, which has its own cap of 1000 and a limit
    // of 100 when none is given.
    DrivePaging paging;
    paging.page_cap = 1000;
    return DoubleAnswer::json(listing_page(found.size(), entry, paging,
                                           number_or(request.param("offset"), 0),
                                           number_or(request.param("limit"), 100)));
  };
  cloud.route("GET", "/open-api/open/ufile/search",
              open([search](const RecordedRequest& request) { return search(request, false); }));
  cloud.route("GET", "/web-api/files/search",
              web([search](const RecordedRequest& request) { return search(request, true); }));

  cloud.route("POST", "/open-api/open/ufile/delete", open([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                // Folders go with everything below them. Unknown ids are passed over, and the
                // answer is still a success.
                for (const auto& id : split_ids(request.param("file_ids"))) s.remove_tree(id);
                return ok(DoubleJson::array());
              }));
  cloud.route("POST", "/open-api/open/ufile/copy", open([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                std::string target = request.param("pid");
                if (!s.is_folder(target)) return refused(200, 70004, "目标目录不存在");
                for (const auto& id : split_ids(request.param("file_id"))) s.copy_tree(id, target);
                return ok(DoubleJson::array());
              }));
  cloud.route("POST", "/open-api/open/ufile/move", open([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                std::string target = request.param("to_cid");
                if (!s.is_folder(target)) return refused(200, 70004, "目标目录不存在");
                for (const auto& id : split_ids(request.param("file_ids"))) {
                  // Changing the parent is enough, as the children refer to the folder's id and
                  // move along with it. The comparison with `target` keeps a folder from becoming
                  // its own parent.
                  if (DriveNode* node = s.find(id); node != nullptr && id != target) {
                    node->parent_id = target;
                  }
                }
                return ok(DoubleJson::array());
              }));
  cloud.route("POST", "/open-api/open/ufile/update", open([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                // Presence decides, not the value: a field that is missing leaves the node alone,
                // so a star can change without a rename.
                const bool rename = request.params.count("file_name") > 0;
                for (const auto& id : split_ids(request.param("file_id"))) {
                  DriveNode* node = s.find(id);
                  // Ids before the unknown one have already been changed. For "5,9,6" with 9
                  // unknown, 5 is updated and 6 is not.
                  if (node == nullptr) return refused(200, 70005, "文件不存在");
                  if (rename) node->name = request.param("file_name");
                  if (request.params.count("star")) node->starred = request.param("star") == "1";
                }
                return ok(DoubleJson::array());
              }));
  cloud.route("POST", "/open-api/open/folder/add", open([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                std::string parent = request.param("pid");
                if (!s.is_folder(parent)) return refused(200, 70004, "目录不存在");
                DriveNode folder;
                folder.parent_id = parent;
                folder.name = request.param("file_name");
                folder.folder = true;
                folder.updated_at = std::to_string(unix_now());
                // The id is generated, so it consists of digits and the conversion below does not
                // fall back to 0.
                std::string id = s.add(folder);
                // The id as a number, under `cid` of `data`.
                return ok({{"cid", number_or(id, 0)}, {"file_name", folder.name}});
              }));

  cloud.route("POST", "/web-api/files/batch_rename", web([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                DoubleJson data = DoubleJson::object();
                const std::string prefix = "files_new_name[";
                for (const auto& [key, value] : request.params) {
                  // The prefix is tested first, so back() is not called on an empty key.
                  if (key.rfind(prefix, 0) != 0 || key.back() != ']') continue;
                  // "files_new_name[1001]" has 20 characters and the prefix 15, so 20 - 15 - 1 = 4
                  // characters are taken: "1001".
                  std::string id = key.substr(prefix.size(), key.size() - prefix.size() - 1);
                  if (DriveNode* node = s.find(id)) {
                    node->name = value;
                    // The answer names just the nodes that were found, so a client can see which
                    // ids were not renamed.
                    data[id] = value;
                  }
                }
                return ok(data);
              }));
  cloud.route("POST", "/web-api/share/send", web([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                auto ids = split_ids(request.param("file_ids"));
                // The first id decides whether the share succeeds and gives it its title; the
                // others are not looked up.
                DriveNode* first = ids.empty() ? nullptr : s.find(ids.front());
                if (first == nullptr) return web_refused(200, 4100005, "分享的文件不存在");
                // The counter makes the codes differ: "sq1x", then "sq2x".
                std::string code = "sq" + std::to_string(s.next_share++) + "x";
                std::string url = "https://share.qel.invalid/s/" + code;
                return ok({{"share_code", code},
                           {"share_url", url},
                           {"receive_code", "k3y9"},
                           {"share_title", first->name},
                           {"share_msg", "链接：" + url + " 提取码：k3y9"}});
              }));
  cloud.route("POST", "/web-api/files/hiddenswitch", web([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                // Showing hidden files needs the password. Hiding them does not, and a missing or
                // other value of `show` hides them too.
                if (request.param("show") == "1") {
                  if (request.param("safe_pwd") != s.safe_password) {
                    return web_refused(200, 990002, "安全密钥错误，请重新输入");
                  }
                  s.hidden_mode = true;
                } else {
                  s.hidden_mode = false;
                }
                return ok(DoubleJson::array());
              }));

  // The caller must hold the mutex. Both APIs read and write the same history, so a position saved
  // through one is answered by the other.
  auto history_answer = [&s](const std::string& pick_code) {
    auto found = s.history.find(pick_code);
    // Without a saved position, `data` is an empty array and not an object, so a client has to
    // accept both.
    if (found == s.history.end()) return ok(DoubleJson::array());
    DoubleJson data = {{"pick_code", pick_code},
                       {"time", found->second.time},
                       {"add_time", found->second.add_time}};
    // The name and thumbnail come from the node as it is now; if the file has been deleted, they
    // are missing while the position remains.
    for (const auto& node : s.nodes) {
      if (node.pick_code != pick_code) continue;
      data["file_name"] = node.name;
      if (!node.thumbnail.empty()) data["thumb"] = node.thumbnail;
    }
    return ok(data);
  };
  cloud.route("GET", "/open-api/open/video/history",
              open([&s, history_answer](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                return history_answer(request.param("pick_code"));
              }));
  cloud.route("POST", "/open-api/open/video/history", open([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                // Replaces the earlier entry for the pick code, which need not belong to a known
                // file. The values are time, watch_end, category, via and add_time, in that order.
                // An unreadable time is stored as 0.
                s.history[request.param("pick_code")] = {number_or(request.param("time"), 0),
                                                         request.param("watch_end") == "1", "",
                                                         "open", unix_now()};
                return ok(DoubleJson::array());
              }));
  cloud.route("GET", "/web-api/files/history",
              web([&s, history_answer](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                return history_answer(request.param("pick_code"));
              }));
  cloud.route("POST", "/web-api/files/history", web([&s](const RecordedRequest& request) {
                std::lock_guard lock(s.mutex);
                if (request.param("op") != "update") return web_refused(200, 990003, "参数错误");
                // This form has no end mark, so saving through the web API sets watch_end back to
                // false, even if the open API had set it.
                s.history[request.param("pick_code")] = {number_or(request.param("time"), 0), false,
                                                         request.param("category"), "web",
                                                         unix_now()};
                return ok(DoubleJson::array());
              }));
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
CloudDrive::~CloudDrive() = default;

// The cookie, the safe password and the share counter stay as they are. Ids start at 1000 again,
// so each test can count on the same ones.
void CloudDrive::reset() {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.nodes.clear();
  s.ids.clear();
  s.paging.clear();
  s.history.clear();
  s.hidden_mode = false;
  s.next_id = 1000;
}

std::string CloudDrive::add(DriveNode node) {
  std::lock_guard lock(state_->mutex);
  return state_->add(std::move(node));
}

// Takes no lock of its own, because add() locks the mutex, which is not recursive.
std::string CloudDrive::add_folder(const std::string& parent_id, const std::string& name) {
  DriveNode node;
  node.parent_id = parent_id;
  node.name = name;
  node.folder = true;
  return add(std::move(node));
}

std::string CloudDrive::add_file(const std::string& parent_id, const std::string& name,
                                 std::uint64_t size) {
  DriveNode node;
  node.parent_id = parent_id;
  node.name = name;
  node.size = size;
  return add(std::move(node));
}

// Locks once for the whole batch and therefore calls State's add(), not the public one, which
// would lock again. A count of 3 with "file-" gives file-0, file-1 and file-2 with sizes 0, 1 and
// 2.
void CloudDrive::fill(const std::string& parent_id, std::size_t count, const std::string& prefix) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < count; ++i) {
    DriveNode node;
    node.parent_id = parent_id;
    node.name = prefix + std::to_string(i);
    node.size = i;
    state_->add(std::move(node));
  }
}

// The folder need not exist yet, and a later call replaces the whole setting.
void CloudDrive::set_paging(const std::string& folder_id, DrivePaging paging) {
  std::lock_guard lock(state_->mutex);
  state_->paging[folder_id] = std::move(paging);
}

void CloudDrive::set_cookie(std::optional<std::string> cookie) {
  // Registered before the value is moved into the state, and before the drive's mutex is taken.
  if (cookie) cloud_.remember_secret(*cookie);
  std::lock_guard lock(state_->mutex);
  state_->cookie = std::move(cookie);
}

void CloudDrive::set_safe_password(std::string password) {
  std::lock_guard lock(state_->mutex);
  state_->safe_password = std::move(password);
}

void CloudDrive::set_history(const std::string& pick_code, DriveHistory entry) {
  std::lock_guard lock(state_->mutex);
  state_->history[pick_code] = entry;
}

// Returns a copy, so the caller sees the node as it was at this moment.
std::optional<DriveNode> CloudDrive::node(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  if (DriveNode* found = state_->find(id)) return *found;
  return std::nullopt;
}

// Includes hidden nodes whatever the hidden mode is.
std::vector<DriveNode> CloudDrive::children(const std::string& folder_id) {
  std::lock_guard lock(state_->mutex);
  return state_->children(folder_id, true);
}

std::optional<DriveHistory> CloudDrive::history(const std::string& pick_code) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->history.find(pick_code);
  if (found == state_->history.end()) return std::nullopt;
  return found->second;
}

bool CloudDrive::hidden_mode() {
  std::lock_guard lock(state_->mutex);
  return state_->hidden_mode;
}

void CloudDrive::add_control_api() {
  ControlApi<DoubleAnswer> control(cloud_);
  // The handlers capture `done` by copy, since it is a local variable and they run after this
  // method has returned.
  auto done = [](DoubleJson data = DoubleJson::object()) {
    return DoubleAnswer::json({{"ok", true}, {"data", std::move(data)}});
  };
  control.post("drive/reset", [this, done] {
    reset();
    return done();
  });
  // {"items": [{id?, parentId, name, folder, size, pickCode, hidden, starred,
  // updatedAt, thumbnail}]} answers the ids in order.
  control.post("drive/items", [this, done](const DoubleJson& body) {
    DoubleJson ids = DoubleJson::array();
    DoubleJson items = body.value("items", DoubleJson::array());
    // A value that is not an array counts as an empty list.
    if (!items.is_array()) items = DoubleJson::array();
    for (const auto& item : items) {
      // Skipped items get no id, so the answered list can be shorter than the one sent.
      if (!item.is_object()) continue;
      DriveNode node;
      node.id = item.value("id", std::string());
      // A parent in the same call has to be given an id of its own, as generated ids are known
      // only from the answer.
      node.parent_id = item.value("parentId", std::string("0"));
      node.name = item.value("name", std::string());
      node.folder = item.value("folder", false);
      node.size = item.value("size", std::uint64_t{0});
      node.pick_code = item.value("pickCode", std::string());
      node.hidden = item.value("hidden", false);
      node.starred = item.value("starred", false);
      // A fixed time keeps listings the same from run to run, unlike folder/add, which uses the
      // clock.
      node.updated_at = item.value("updatedAt", std::string("1700000000"));
      node.thumbnail = item.value("thumbnail", std::string());
      ids.push_back(add(std::move(node)));
    }
    return done(ids);
  });
  control.post("drive/fill", [this, done](const DoubleJson& body) {
    fill(body.value("parentId", std::string("0")), body.value("count", std::size_t{0}),
         body.value("prefix", std::string("file-")));
    return done();
  });
  control.post("drive/cookie", [this, done](const DoubleJson& body) {
    const DoubleJson* cookie = body.contains("cookie") ? &body["cookie"] : nullptr;
    // A cookie that is null, missing or not a string removes the stored one, and the web routes
    // then ask for a login.
    set_cookie(cookie != nullptr && cookie->is_string()
                   ? std::optional<std::string>(cookie->get<std::string>())
                   : std::nullopt);
    return done();
  });
  control.post("drive/paging", [this, done](const DoubleJson& body) {
    DrivePaging paging;
    paging.page_cap = body.value("pageCap", std::size_t{1150});
    // A null count is kept as a value, which leaves the field out of listings; a missing one means
    // the true number.
    if (body.contains("count")) paging.count = body["count"];
    paging.repeat_last_page = body.value("repeatLastPage", false);
    paging.overlap = body.value("overlap", std::size_t{0});
    set_paging(body.value("folderId", std::string("0")), paging);
    return done();
  });
  // {"pickCode", "time", "watchEnd", "category"}: a position the service
  // keeps, as if played on another device.
  control.post("drive/history", [this, done](const DoubleJson& body) {
    set_history(body.value("pickCode", std::string()),
                {body.value("time", std::uint64_t{0}), body.value("watchEnd", false),
                 body.value("category", std::string()), "control", unix_now()});
    return done();
  });
  control.get("drive", [this, done] {
    // Reads the state directly under one lock, so nodes, history and mode belong to the same
    // moment. The public getters would lock the mutex a second time.
    std::lock_guard lock(state_->mutex);
    DoubleJson nodes = DoubleJson::array();
    for (const auto& node : state_->nodes) {
      nodes.push_back({{"id", node.id},
                       {"parentId", node.parent_id},
                       {"name", node.name},
                       {"folder", node.folder},
                       {"size", node.size},
                       {"pickCode", node.pick_code},
                       {"hidden", node.hidden},
                       {"starred", node.starred}});
    }
    DoubleJson history = DoubleJson::object();
    for (const auto& [pick_code, entry] : state_->history) {
      history[pick_code] = {{"time", entry.time},
                            {"watchEnd", entry.watch_end},
                            {"category", entry.category},
                            {"via", entry.via}};
    }
    return done({{"nodes", nodes}, {"history", history}, {"hiddenMode", state_->hidden_mode}});
  });
}

}  // namespace zoz::doubles
