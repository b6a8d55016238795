/*
 * Renames one track or one album, on the disk or in the cloud drive, and carries the change into
 * the track index, the folder list and the featured lists. Both renames check against a first
 * reading of the index, make the rename, call the test hook, and then have the stores read again
 * and rewritten. A local rename is applied from its intent alone, so the settling at start-up can
 * run the same code. Where the tracks and folders locks are held together, tracks comes first, and
 * both are released before the featured lock is taken.
 */
#include "music/renames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_state.h"
#include "music/albums_artists.h"
#include "music/music_stores.h"
#include "music/music_views.h"
#include "music/rename_intents.h"
#include "music/track_names.h"
#include "support/clock.h"
#include "support/directory_listing.h"
#include "support/failure_text.h"
#include "support/text.h"

namespace zoz::music {
namespace {

CommandError path_missing(const char* message) {
  return new_music_error("music_local_path_missing", message);
}

// Looks at the entry itself and not at what a link points to, so a dangling symbolic link still
// counts as a taken name.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Renames without ever replacing: EEXIST when the target exists.
int rename_no_replace(const std::string& from, const std::string& to) {
  // The flag joins the check and the rename in one kernel step; a plain rename would silently
  // replace an existing file.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors are taken as "flag or call not supported" and lead to the fallback. Any
  // other, EEXIST among them, is the result; 0 means success.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the check just made is all there is.
  if (path_exists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Avoids a doubled separator: "/" and "a" give "/a", "/m" and "a" give "/m/a".
std::string join(const std::string& directory, std::string_view name) {
  if (!directory.empty() && directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// The directory of a path text, without trailing separators; none at the
// top.
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  // "/m/a/" gives "/m" and "/m" gives "/", while "/" itself and a bare "a.mp3" give none.
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "." and ".." are refused because joining them to a folder would name that folder or the one
  // above instead of an entry in it.
  if (last.empty() || last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

// A file name without its last extension.
std::string_view name_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // The last dot counts, so "a.b.mp3" gives "a.b"; a dot in first place starts no extension, so
  // ".lrc" stays whole.
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<std::string> lowered_extension(std::string_view name) {
  auto extension = name_extension(name);
  if (!extension) return std::nullopt;
  return support::ascii_lowercase(*extension);
}

// Derives the tag fields from the new file name. Title and format are overwritten even when the
// name yields none, but the artist and track number stay as they were unless the name gives new
// ones.
void retag_from_name(TrackRow& track, const std::string& name) {
  track.name = name;
  ParsedTrackName parsed = split_artist_title(name);
  track.title = std::move(parsed.title);
  if (parsed.artist) {
    // Copied here and moved only on the next line, because both fields need the text and a
    // moved-from value must not be read.
    track.artist = parsed.artist;
    track.artist_display = std::move(parsed.artist);
  }
  if (parsed.track_no) track.track_no = parsed.track_no;
  track.format = lowered_extension(name);
  // An artist kept from before counts too, so a name without a title can still leave the track
  // "tagged".
  track.state = !track.title && !track.artist ? "unmatched" : "tagged";
  const std::uint64_t now = support::unix_now_seconds();
  // A clock reading of 0 is stored as no time instead of "0".
  track.updated_at = now > 0 ? std::optional<std::string>(std::to_string(now)) : std::nullopt;
}

CommandResult<void> replace_featured_ids(
    const std::vector<std::pair<std::string, std::string>>& file_ids,
    const std::vector<std::pair<std::int64_t, std::int64_t>>& album_ids) {
  // The lock spans load, change and save, so an edit made by another holder of it cannot be
  // overwritten with stale lists.
  MusicStoreLock lock = lock_music_store(MusicStore::featured);
  auto featured = load_music_featured();
  if (!featured) return featured.error();
  // An album id can stand in the marks and in the order list, so both are changed for each pair.
  for (const auto& [old_id, new_id] : album_ids) {
    replace_album_id_in_list(featured->album_ids, old_id, new_id);
    replace_album_id_in_list(featured->album_order_ids, old_id, new_id);
  }
  for (const auto& [old_id, new_id] : file_ids) replace_id_in_list(featured->track_ids, old_id, new_id);
  return save_music_featured(*featured);
}

// A track's lyric file: the ".lrc" (any letter case) of its file's name.
std::vector<std::pair<std::string, std::string>> lyric_moves(const std::string& path,
                                                             const std::string& destination) {
  const auto folder = parent_of(path);
  const auto name = last_component(path);
  const auto target = last_component(destination);
  if (!folder || !name || !target) return {};
  const std::string_view stem = name_stem(*name);
  const std::string_view new_stem = name_stem(*target);
  // With the same stem the lyric file already has the right name, and its move would lead onto
  // itself.
  if (stem == new_stem) return {};
  std::vector<std::pair<std::string, std::string>> moves;
  const auto entries = support::list_directory(*folder);
  // An unreadable folder yields no lyric moves; it does not stop the track's own rename.
  if (!entries) return {};
  for (const support::DirectoryEntry& entry : *entries) {
    const std::string_view other = entry.name;
    // The length is tested first, so what follows the stem is exactly four characters. For the
    // stem "a", "a.LRC" (5) fits and "a.en.lrc" (8) does not. The stem must match in letter case;
    // only the extension may differ.
    if (other.size() != stem.size() + 4 || !other.starts_with(stem) ||
        !support::ascii_iequals(other.substr(stem.size()), ".lrc")) {
      continue;
    }
    struct stat st {};
    const std::string from = join(*folder, other);
    // Only regular files are taken; a folder or a symbolic link with a fitting name stays where it
    // is.
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The extension is carried over as written: renaming "a.mp3" to "b.mp3" turns "a.LRC" into
    // "b.LRC".
    moves.emplace_back(from, join(*parent_of(destination),
                                  std::string(new_stem) + std::string(other.substr(stem.size()))));
  }
  // "a.lrc" and "a.LRC" can both exist, and directory order is not fixed; sorting makes the
  // planned order repeatable.
  std::sort(moves.begin(), moves.end());
  return moves;
}

// Moves the planned lyric files that have not moved yet, never replacing
// one; a file that cannot move stays, and a diagnostic line says so.
void move_lyric_files(const std::vector<support::PlannedMove>& moves) {
  for (const support::PlannedMove& move : moves) {
    // Passes over a move that was already made, as when an intent is applied again, and one whose
    // source is no longer the planned file.
    if (support::holds_moved(move.to, move) || !support::holds_moved(move.from, move)) continue;
    // The failure is only printed and not returned, so the stores still follow the track itself.
    if (const int error = rename_no_replace(move.from, move.to); error != 0) {
      std::fprintf(stderr, "曲目的歌词文件未随之改名，留在原处: %s（%s）\n", move.from.c_str(),
                   error == EEXIST ? "目标文件名已被占用" : support::file_failure_reason(error).c_str());
    }
  }
}

// Writes the intent, makes the rename, and strikes the intent off when the
// rename fails; the error of either.
CommandResult<void> rename_with_intent(const MusicRenameIntent& intent, const CommandError& exists,
                                       const char* failure) {
  // After a successful rename the intent stays in the journal; the caller strikes it off once the
  // stores are written.
  if (auto begun = begin_music_rename_intent(intent); !begun) return begun.error();
  if (const int error = rename_no_replace(intent.move.from, intent.move.to); error != 0) {
    end_music_rename_intent(intent);
    if (error == EEXIST) return exists;
    return support::new_flagged_command_error("music_local_rename_failed",
                                              std::string(failure) + support::file_failure_reason(error), true);
  }
  return {};
}

// The index brought to a track's new id, path and name.
CommandResult<std::optional<TrackRow>> retag_stored_track(
    const std::string& old_id, const std::string& new_id,
    const std::optional<std::string>& new_path, const std::string& name) {
  std::optional<TrackRow> updated;
  {
    // The inner scope releases the tracks lock before replace_featured_ids takes the featured one,
    // so the two are never held together here.
    MusicStoreLock lock = lock_music_store(MusicStore::tracks);
    auto current = load_music_tracks();
    if (!current) return current.error();
    // Matches the old or the new id, so the row is also found when this runs again or when the
    // index already has the new id.
    auto again = std::find_if(current->begin(), current->end(), [&](const TrackRow& t) {
      return t.file_id == old_id || t.file_id == new_id;
    });
    // A track gone from the index is no error: nothing is saved and the answer is an empty
    // optional.
    if (again != current->end()) {
      again->file_id = new_id;
      again->path = new_path;
      retag_from_name(*again, name);
      if (auto saved = save_music_tracks(*current); !saved) return saved.error();
      updated = *again;
    }
  }
  // Runs even when the index no longer has the track, so its featured mark still follows. An
  // unchanged id, as with a cloud track, leaves the featured lists alone.
  if (new_id != old_id) {
    if (auto replaced = replace_featured_ids({{old_id, new_id}}, {}); !replaced)
      return replaced.error();
  }
  return updated;
}

}  // namespace

CommandResult<std::optional<TrackRow>> apply_track_rename(const MusicRenameIntent& intent) {
  move_lyric_files(intent.sidecars);
  // The disk calls use the path's raw bytes, but the index holds valid UTF-8, and the id must be
  // built from that same converted text.
  const std::string path = support::to_valid_utf8(intent.move.to);
  return retag_stored_track(intent.file_id, "local:" + path, path, intent.name);
}

CommandResult<TrackRow> music_rename_track(MusicRenameEnv& env, std::string_view file_id,
                                           std::string_view new_name) {
  const std::string id(support::trim(file_id));
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  auto found = std::find_if(tracks->begin(), tracks->end(),
                            [&](const TrackRow& t) { return t.file_id == id; });
  if (found == tracks->end()) {
    return new_music_error("music_track_missing", "音乐库中找不到需要重命名的曲目");
  }
  // A copy of the row as it was checked; the fallback at the end builds its answer from it.
  const TrackRow track = *found;
  auto name = validate_music_name(new_name, "文件名");
  if (!name) return name.error();
  const std::string target = keep_track_extension(track.name, *name);
  // An unchanged name must end here, as the check for an existing destination would otherwise find
  // the track's own file and refuse.
  if (target == track.name) return track;

  std::string new_id = track.file_id;
  std::optional<std::string> new_path = track.path;
  CommandResult<std::optional<TrackRow>> stored = std::optional<TrackRow>();
  if (track.source_type == kCloudSourceType) {
    auto renamed = cloudqel::rename_cloud_file(env.cloud, track.file_id, target, track.parent_id);
    if (!renamed) return renamed.error();
    if (env.after_rename) env.after_rename();
    // Id and path go in unchanged for a cloud track, so only the fields derived from the name are
    // rewritten. No journal entry is made on this way.
    stored = retag_stored_track(id, new_id, new_path, target);
  } else {
    if (!track.path) return path_missing("本地曲目缺少文件路径");
    const auto folder = parent_of(*track.path);
    if (!folder) return path_missing("无法定位本地曲目目录");
    const std::string destination = join(*folder, target);
    const CommandError exists =
        new_music_error("music_file_exists", "目标文件名已存在，请使用其他名称");
    if (path_exists(destination)) return exists;
    MusicRenameIntent intent;
    intent.kind = std::string(kTrackIntent);
    // Fills in the planned move, which has to happen while the file is still at its old place. A
    // failure is reported as a missing file.
    if (!support::identify_move(*track.path, destination, intent.move)) {
      return support::new_flagged_command_error(
          "music_local_rename_failed",
          std::string("本地音乐文件重命名失败：") + support::file_failure_reason(ENOENT), true);
    }
    intent.name = target;
    intent.file_id = id;
    // The lyric moves are planned before the intent is written, because the settling at start-up
    // knows only what the intent holds. One that cannot be identified is left out without stopping
    // the rename.
    for (const auto& [from, to] : lyric_moves(*track.path, destination)) {
      support::PlannedMove lyric;
      if (support::identify_move(from, to, lyric)) intent.sidecars.push_back(lyric);
    }
    if (auto renamed = rename_with_intent(intent, exists, "本地音乐文件重命名失败："); !renamed) {
      return renamed.error();
    }
    new_path = support::to_valid_utf8(destination);
    new_id = "local:" + *new_path;
    if (env.after_rename) env.after_rename();
    // A failure from here on leaves the intent to the next start.
    stored = apply_track_rename(intent);
    // An empty optional is a success as well, so a track that has left the index does not keep its
    // intent in the journal.
    if (stored) end_music_rename_intent(intent);
  }
  if (!stored) return stored.error();
  if (*stored) return **stored;
  // Gone from the index meanwhile: the track as it would be.
  TrackRow updated = track;
  updated.file_id = new_id;
  updated.path = new_path;
  retag_from_name(updated, target);
  return updated;
}

CommandResult<std::int64_t> apply_album_rename(const MusicRenameIntent& intent) {
  // An empty source path marks a cloud album. Its ids, paths and folders then stay as they are,
  // and only the album name and the featured album marks change.
  const bool cloud_way = intent.move.from.empty();
  const std::string& old_folder = intent.move.from;
  const std::string& new_folder = intent.move.to;
  const std::string& name = intent.name;
  std::vector<std::pair<std::string, std::string>> moved_ids;
  std::int64_t new_id = 0;
  {
    MusicStoreLock tracks_lock = lock_music_store(MusicStore::tracks);
    auto current = load_music_tracks();
    if (!current) return current.error();
    // The album's tracks by the ids they had when they were checked, or
    // already have when this runs again.
    const std::string folder_text = support::to_valid_utf8(new_folder);
    // Holds each track under its old and its new id. With the new folder "/m/New",
    // "local:/m/Old/a.mp3" is entered as itself and as "local:/m/New/a.mp3", so a row matches
    // before and after the change.
    std::unordered_map<std::string, std::string> wanted;
    for (const std::string& id : intent.file_ids) {
      std::string fresh = id;
      if (!cloud_way) {
        const auto file = last_component(id.starts_with("local:") ? id.substr(6) : id);
        if (file) fresh = "local:" + support::to_valid_utf8(join(new_folder, *file));
      }
      wanted.try_emplace(id, fresh);
      wanted.try_emplace(fresh, fresh);
    }
    std::vector<std::size_t> album;  // positions in the current index, in index order
    for (std::size_t i = 0; i < current->size(); ++i) {
      if (wanted.contains((*current)[i].file_id)) album.push_back(i);
    }
    if (!cloud_way) {
      for (std::size_t i : album) {
        TrackRow& t = (*current)[i];
        const auto file = t.path ? last_component(*t.path) : std::nullopt;
        // Leaving here writes nothing: the rows altered so far exist only in memory.
        if (!file) return path_missing("本地曲目路径无效");
        // Only the file name is kept and set directly below the new folder, which relies on the
        // caller having admitted an album of one folder only.
        const std::string path = support::to_valid_utf8(join(new_folder, *file));
        const std::string fresh = "local:" + path;
        if (t.file_id != fresh) moved_ids.emplace_back(t.file_id, fresh);
        t.path = path;
        t.parent_id = folder_text;
        t.file_id = fresh;
      }
      // Taken while the tracks lock is still held, because a folder's cid and the tracks' source
      // ids have to change together. Code that needs both locks must take them in this order, or
      // two threads could block each other.
      MusicStoreLock folders_lock = lock_music_store(MusicStore::folders);
      auto folders = load_music_folders();
      if (!folders) return folders.error();
      bool changed = false;
      for (MusicFolder& folder : *folders) {
        // Only a folder entry rooted at the album's own folder changes; a root further up still
        // leads to the renamed folder.
        if (folder.source_type != kLocalSourceType || folder.root != old_folder) continue;
        // Kept before the cid is overwritten, since the tracks are found by the old value.
        const std::string old_cid = folder.cid;
        folder.root = folder_text;
        folder.cid = "local:" + folder_text;
        folder.label = name;
        // Walks the whole index and not just the album, as any track may name this folder as its
        // source.
        for (TrackRow& t : *current) {
          if (t.source_id == old_cid) t.source_id = folder.cid;
        }
        changed = true;
      }
      if (changed) {
        if (auto saved = save_music_folders(*folders); !saved) return saved.error();
      }
    }
    for (std::size_t i : album) (*current)[i].album = name;
    // The id comes from the album key of the first track, so it can be computed only after the new
    // name and paths are set.
    if (!album.empty()) new_id = music_short_id(music_album_key((*current)[album.front()]));
    if (auto saved = save_music_tracks(*current); !saved) return saved.error();
  }
  // No track of the album left in the index: no id to give its marks.
  std::vector<std::pair<std::int64_t, std::int64_t>> album_ids;
  // Marks may be stored under the id derived from the old key or the id the caller gave, so both
  // lead to the new one.
  if (new_id != 0) album_ids = {{intent.old_album_id, new_id}, {intent.given_album_id, new_id}};
  if (auto replaced = replace_featured_ids(moved_ids, album_ids); !replaced) return replaced.error();
  return new_id;
}

CommandResult<MusicAlbum> music_rename_album(MusicRenameEnv& env, std::int64_t album_id,
                                             std::string_view new_name) {
  auto checked = validate_music_name(new_name, "专辑名称");
  if (!checked) return checked.error();
  const std::string name = std::move(*checked);
  auto tracks = load_music_tracks();
  if (!tracks) return tracks.error();
  std::vector<std::size_t> positions;
  // Each search resumes one past the last hit, which yields the positions in ascending order and
  // ends the loop at the first miss.
  for (auto at = find_album_track_position(*tracks, album_id, 0); at;
       at = find_album_track_position(*tracks, album_id, *at + 1)) {
    positions.push_back(*at);
  }
  if (positions.empty()) {
    return new_music_error("music_album_missing", "音乐库中找不到需要重命名的专辑");
  }
  MusicRenameIntent intent;
  intent.kind = std::string(kAlbumIntent);
  intent.name = name;
  // Uses the first track in index order, as apply_album_rename does for the new id.
  intent.old_album_id = music_short_id(music_album_key((*tracks)[positions.front()]));
  intent.given_album_id = album_id;
  // Ids are recorded instead of positions, because the index is read again after the rename and
  // its rows may have shifted by then.
  for (std::size_t i : positions) intent.file_ids.push_back((*tracks)[i].file_id);
  auto all_are = [&](const char* type) {
    return std::all_of(positions.begin(), positions.end(),
                       [&](std::size_t i) { return (*tracks)[i].source_type == type; });
  };
  const bool cloud_way = all_are(kCloudSourceType);
  // Refuses a mix of sources and any source that is neither cloud nor local. The list is not empty
  // here, so all_of cannot pass for want of tracks.
  if (!cloud_way && !all_are(kLocalSourceType)) {
    return new_music_error("music_album_rename_ambiguous", "混合本地与云端来源的专辑无法同步重命名");
  }

  if (!cloud_way) {
    const std::set<std::string> folders = album_local_folders(*tracks, positions);
    // The set holds distinct folders. Refusing everything but one also covers the empty set, so
    // taking its first element below is valid.
    if (folders.size() != 1) {
      return new_music_error("music_album_rename_ambiguous", "该专辑跨越多个本地目录，无法安全同步目录名称");
    }
    const std::string old_folder = *folders.begin();
    // The folder's rename changes the path of everything below it, while only this album's rows
    // are rewritten; another album's rows would point to places that no longer exist.
    if (local_folder_has_other_tracks(*tracks, old_folder, positions)) {
      return new_music_error("music_album_rename_unsafe",
                             "该本地目录还包含其他专辑，已取消重命名以免路径索引失效");
    }
    const auto parent = parent_of(old_folder);
    struct stat st {};
    // Follows links, so a parent reached through a symbolic link is accepted.
    if (!parent || ::stat(parent->c_str(), &st) != 0) return path_missing("无法定位专辑上级目录");
    const std::string new_folder = join(*parent, name);
    const CommandError exists =
        new_music_error("music_file_exists", "目标专辑目录已存在，请使用其他名称");
    if (path_exists(new_folder)) return exists;
    // Sets the move's paths; the source path being filled is what later tells apply_album_rename
    // that the album is local.
    if (!support::identify_move(old_folder, new_folder, intent.move)) {
      return support::new_flagged_command_error(
          "music_local_rename_failed",
          std::string("本地专辑目录重命名失败：") + support::file_failure_reason(ENOENT), true);
    }
    if (auto renamed = rename_with_intent(intent, exists, "本地专辑目录重命名失败："); !renamed) {
      return renamed.error();
    }
  } else {
    const std::set<std::string> folders = album_cloud_folders(*tracks, positions);
    if (folders.size() != 1) {
      return new_music_error("music_album_rename_ambiguous", "该专辑跨越多个云端目录，无法安全同步目录名称");
    }
    const std::string folder = *folders.begin();
    if (cloud_folder_has_other_tracks(*tracks, folder, positions)) {
      return new_music_error("music_album_rename_unsafe", "该云端目录还包含其他专辑，已取消重命名以免误改目录");
    }
    // The intent's move stays empty on this way and nothing goes to the journal; the intent only
    // carries the arguments to apply_album_rename.
    auto renamed = cloudqel::rename_cloud_file(env.cloud, folder, name, std::nullopt);
    if (!renamed) return renamed.error();
    cloudqel::clear_cloud_file_caches(env.cloud);
  }
  if (env.after_rename) env.after_rename();

  // A failure from here on leaves a local intent to the next start.
  auto new_id = apply_album_rename(intent);
  if (!new_id) return new_id.error();
  // Only the local way began an intent, so only that one has an entry to strike off.
  if (!cloud_way) end_music_rename_intent(intent);
  // Read after the stores were rewritten, so that the answer is the album as now indexed, looked
  // up by its new id.
  auto albums = load_music_albums();
  if (!albums) return albums.error();
  for (const MusicAlbum& album : *albums) {
    if (album.id == *new_id) return album;
  }
  // Reached with the rename done and the stores written: only the album to answer with was not
  // found.
  return support::new_flagged_command_error("music_album_missing", "专辑重命名后索引刷新失败", true);
}

}  // namespace zoz::music
