/*
 * Edits the list of music folders and builds the library state from the stored folders, tracks and
 * scan checkpoint. Each folder command loads the list, changes it and saves it under the folders
 * store's lock, then leaves that scope and answers with a freshly loaded state. A folder's cid is
 * its identity: adding a known one updates its entry in place, while a new one goes to the front.
 * Any store that fails to load or save ends the command with its error.
 */
#include "music/library_state.h"

#include <sys/stat.h>

#include "music/music_stores.h"
#include "music/scan_checkpoint.h"
#include "support/clock.h"
#include "support/text.h"

namespace zoz::music {

std::string default_local_folder_label() { return "本地音乐目录"; }
std::string folder_name_label(std::string_view component) { return std::string(component); }

CommandResult<MusicLibraryState> build_music_library_state(const std::vector<TrackRow>& tracks) {
  MusicLibraryState state;
  state.base_dir = kMusicLibraryName;
  auto folders = load_music_folders();
  if (!folders) return folders.error();
  state.folders = std::move(*folders);
  MusicScanStats& stats = state.stats;
  for (const TrackRow& track : tracks) {
    // The counts overlap: a tagged track with a cover adds to both tagged and enriched, and a
    // track in some other state without a cover shows up only in the total.
    if (track.state == "tagged") ++stats.tagged;
    if (track.state == "unmatched") ++stats.unmatched;
    if (track.cover || track.album_cover) ++stats.enriched;
  }
  stats.total = tracks.size();
  auto checkpoint = load_music_scan_checkpoint();
  if (!checkpoint) return checkpoint.error();
  // Two layers: the load itself may fail, handled above, or succeed with no checkpoint, in which
  // case scan_resume is left unset.
  if (*checkpoint) {
    const std::string& label = (*checkpoint)->current_label;
    state.scan_resume = MusicScanProgress{
        "paused", (*checkpoint)->directories, 0,
        support::trim(label).empty() ? std::string("准备继续上次扫描") : "准备继续扫描 " + label};
  }
  return state;
}

CommandResult<MusicLibraryState> load_music_library_state() {
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  return build_music_library_state(*tracks);
}

CommandResult<MusicLibraryState> music_get_library() { return load_music_library_state(); }

CommandResult<MusicLibraryState> music_add_folder(std::string_view cid, std::string_view label) {
  const std::string id(support::trim(cid));
  if (id.empty()) return new_music_error("music_folder_missing", "音乐库文件夹缺少目录标识");
  const std::string name(support::trim(label));
  {
    MusicStoreLock lock = lock_music_store(MusicStore::folders);
    auto folders = load_music_folders();
    if (!folders) return folders.error();
    bool found = false;
    for (MusicFolder& folder : *folders) {
      if (folder.cid != id) continue;
      // A blank label keeps the name the folder already has, so adding it again without one
      // changes nothing in its entry.
      if (!name.empty()) folder.label = name;
      found = true;
      break;
    }
    if (!found) {
      folders->insert(folders->begin(),
                      MusicFolder{id, name.empty() ? std::string("Qel 音乐文件夹") : name,
                                  kCloudSourceType, std::nullopt, support::unix_now_millis()});
    }
    if (auto saved = save_music_folders(*folders); !saved) return saved.error();
  }
  return load_music_library_state();
}

CommandResult<MusicLibraryState> music_add_local_folder(std::string_view path,
                                                        std::string_view label) {
  const std::string root(support::trim(path));
  if (root.empty()) return new_music_error("music_local_folder_missing", "音乐库本地目录不能为空");
  struct stat metadata {};
  // stat follows symbolic links, so a link to a directory is accepted, while a file or a missing
  // path is refused before the store is touched.
  if (::stat(root.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
    return new_music_error("music_local_folder_invalid", "所选本地目录不存在或不可读取");
  }
  // The prefix and the trimmed path text together identify the folder, so adding the same text
  // again finds the existing entry below.
  const std::string cid = "local:" + root;
  std::string name(support::trim(label));
  if (name.empty()) {
    // The last component, a trailing separator aside.
    std::string_view rest = root;
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    name = last.empty() || last == "/" || last == "." || last == ".."
               ? default_local_folder_label()
               : folder_name_label(last);
  }
  {
    MusicStoreLock lock = lock_music_store(MusicStore::folders);
    auto folders = load_music_folders();
    if (!folders) return folders.error();
    bool found = false;
    for (MusicFolder& folder : *folders) {
      if (folder.cid != cid) continue;
      // The name is never blank here, so adding a known folder without a label resets a custom
      // name to the one derived from its path. Its place in the list and its remaining fields stay
      // as they were.
      folder.label = name;
      folder.source_type = kLocalSourceType;
      folder.root = root;
      found = true;
      break;
    }
    if (!found) {
      folders->insert(folders->begin(), MusicFolder{cid, name, kLocalSourceType, root,
                                                    support::unix_now_millis()});
    }
    if (auto saved = save_music_folders(*folders); !saved) return saved.error();
  }
  return load_music_library_state();
}

CommandResult<MusicLibraryState> music_remove_folder(std::string_view cid) {
  const std::string id(support::trim(cid));
  {
    MusicStoreLock lock = lock_music_store(MusicStore::folders);
    auto folders = load_music_folders();
    if (!folders) return folders.error();
    // An unknown or blank cid is no error: when nothing matches, the list is saved unchanged and
    // the current state is answered.
    std::erase_if(*folders, [&](const MusicFolder& folder) { return folder.cid == id; });
    if (auto saved = save_music_folders(*folders); !saved) return saved.error();
  }
  return load_music_library_state();
}

}  // namespace zoz::music
