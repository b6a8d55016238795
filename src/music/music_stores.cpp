/*
 * Moves the music stores between disk and memory: a load reads the whole text, checks that it is
 * UTF-8 and parses it into records, and a save encodes the records in memory before the file is
 * touched. Only the folder load and the set-aside of a damaged index take their store's lock
 * themselves. The other loads and the saves take none, so a caller that changes a store holds
 * `lock_music_store` from its load to its save. Failures at each step are turned into the music
 * store errors here.
 */
#include "music/music_stores.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "support/app_data_dir.h"
#include "support/clock.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::music {
namespace fs = std::filesystem;
namespace {

// The mutexes are function-local statics, so they are built on first use, and two threads arriving
// together still get the same one. The switch has no default, which lets the compiler warn when a
// new store is added without a mutex.
std::recursive_mutex& store_mutex(MusicStore store) {
  static std::recursive_mutex tracks;
  static std::recursive_mutex folders;
  static std::recursive_mutex featured;
  switch (store) {
    case MusicStore::tracks:
      return tracks;
    case MusicStore::folders:
      return folders;
    case MusicStore::featured:
      break;
  }
  return featured;
}

bool read_tracks_value(JsonCursor& in, std::vector<TrackRow>& out) {
  return read_list(in, out, &read_track);
}
bool read_folders_value(JsonCursor& in, std::vector<MusicFolder>& out) {
  return read_list(in, out, &read_folder);
}

// A missing file gives a value-initialised Value. When parsing fails, the partly filled value is
// dropped with the error, so callers do not see half a store.
template <class Value>
CommandResult<Value> load_store(const char* file, bool (*read_one)(JsonCursor&, Value&)) {
  auto text = read_store_text(support::app_data_dir() / file);
  if (!text) return text.error();
  Value value{};
  if (!text->has_value()) return value;
  if (!read_document(**text, value, read_one)) return music_storage_invalid();
  return value;
}

template <class Value>
std::string store_text(const Value& value, void (*write_one)(JsonWriter&, const Value&)) {
  JsonWriter out(JsonWriter::Form::indented);
  write_one(out, value);
  return out.take();
}

void write_tracks_value(JsonWriter& out, const std::vector<TrackRow>& tracks) {
  // Room for about 900 bytes a track, so 1,000 tracks reserve 900,000 bytes at once instead of
  // growing the buffer step by step.
  out.reserve(tracks.size() * 900);
  write_list(out, tracks, &write_track);
}
void write_folders_value(JsonWriter& out, const std::vector<MusicFolder>& folders) {
  write_list(out, folders, &write_folder);
}

}  // namespace

MusicStoreLock lock_music_store(MusicStore store) { return MusicStoreLock(store_mutex(store)); }

CommandResult<std::optional<std::string>> read_store_text(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  auto bytes = support::read_file_if_exists(path);
  // The file was there for `stat`, so a reader that now finds nothing is a failure too. Answering
  // "missing" here would make a library that vanished in between look empty.
  if (!bytes || !bytes->has_value()) return music_storage_read_failed();
  if (!support::is_valid_utf8(**bytes)) return music_storage_read_failed();
  return std::move(bytes).value();
}

CommandResult<void> write_store_text(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return music_storage_create_failed();
  auto written = support::write_file_through_temp(path, text);
  if (!written) {
    // A failed "rename" means that the new text was written but did not take the file's place; a
    // failure at another step is reported as a failed write.
    return written.error().step == "rename" ? music_storage_commit_failed()
                                            : music_storage_write_failed();
  }
  return {};
}

bool parse_tracks_text(std::string_view text, std::vector<TrackRow>& out, std::string* error) {
  return read_document(text, out, &read_tracks_value, error);
}

std::string tracks_store_text(const std::vector<TrackRow>& tracks) {
  return store_text(tracks, &write_tracks_value);
}

CommandResult<std::vector<TrackRow>> load_music_tracks() {
  return load_store(kTracksFile, &read_tracks_value);
}

CommandResult<std::optional<std::string>> set_aside_unreadable_music_tracks() {
  // Held from the check to the move, so that a save made under this lock cannot put a good index
  // in place just before it is moved aside.
  MusicStoreLock lock = lock_music_store(MusicStore::tracks);
  const fs::path path = support::app_data_dir() / kTracksFile;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  auto bytes = support::read_file_if_exists(path);
  // A directory or device under this name is refused here and stays where it is; only a regular
  // file goes on to be moved.
  if (!bytes || !bytes->has_value() || !S_ISREG(st.st_mode)) return music_storage_read_failed();
  std::vector<TrackRow> tracks;
  // The parsed tracks only serve as the test and are dropped. Bytes that are not UTF-8 skip the
  // parse and go straight to the move.
  if (support::is_valid_utf8(**bytes) && parse_tracks_text(**bytes, tracks)) {
    return std::optional<std::string>{};
  }
  auto aside = support::set_aside_damaged_file(path, support::unix_now_seconds());
  if (!aside) return new_music_error("music_storage_commit_failed", "音乐库本地索引已损坏，且无法移开");
  return std::optional<std::string>(aside->filename().string());
}

CommandResult<void> save_music_tracks(const std::vector<TrackRow>& tracks) {
  return write_store_text(support::app_data_dir() / kTracksFile, tracks_store_text(tracks));
}

CommandResult<std::vector<MusicFolder>> load_music_folders() {
  // The normalising rewrite is a read-change-write of its own.
  MusicStoreLock lock = lock_music_store(MusicStore::folders);
  const fs::path path = support::app_data_dir() / kFoldersFile;
  auto text = read_store_text(path);
  if (!text) return text.error();
  std::vector<MusicFolder> folders;
  if (!text->has_value()) return folders;
  if (!read_document(**text, folders, &read_folders_value)) return music_storage_invalid();

  // The cids in file order, kept to tell after the sort whether a folder changed its place.
  std::vector<std::string> order;
  order.reserve(folders.size());
  bool filled = false;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    order.push_back(folders[i].cid);
    if (!folders[i].added_at) {
      // Example: A without a time, B with 50, C without one. A gets 1 and C gets 3, and the sort
      // gives B, C, A. The list is written back once; the next load finds it filled and sorted and
      // writes nothing.
      folders[i].added_at = i + 1;
      filled = true;
    }
  }
  std::stable_sort(folders.begin(), folders.end(), [](const MusicFolder& a, const MusicFolder& b) {
    return a.added_at.value_or(0) > b.added_at.value_or(0);
  });
  bool moved = false;
  for (std::size_t i = 0; i < folders.size(); ++i) moved = moved || folders[i].cid != order[i];
  if (filled || moved) {
    if (auto saved = save_music_folders(folders); !saved) return saved.error();
  }
  return folders;
}

CommandResult<void> save_music_folders(const std::vector<MusicFolder>& folders) {
  return write_store_text(support::app_data_dir() / kFoldersFile,
                          store_text(folders, &write_folders_value));
}

CommandResult<FeaturedState> load_music_featured() {
  return load_store(kFeaturedFile, &read_featured);
}

CommandResult<void> save_music_featured(const FeaturedState& featured) {
  return write_store_text(support::app_data_dir() / kFeaturedFile,
                          store_text(featured, &write_featured));
}

namespace {
// Works in two passes, because the replacement itself can create a repeat: in [5, 9, 7], replacing
// 7 by 5 gives [5, 9, 5], and the second pass leaves [5, 9].
template <class T, class U>
void replace_and_dedupe(std::vector<T>& list, const U& old_id, const U& new_id) {
  for (T& entry : list) {
    if (entry == old_id) entry = T(new_id);
  }
  std::vector<T> kept;
  kept.reserve(list.size());
  for (T& entry : list) {
    // Looks through all entries kept so far, so the time grows with the square of the list's
    // length; in return the order is kept without a second container.
    if (std::find(kept.begin(), kept.end(), entry) == kept.end()) kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}
}  // namespace

void replace_id_in_list(std::vector<std::string>& list, std::string_view old_id,
                        std::string_view new_id) {
  replace_and_dedupe(list, old_id, new_id);
}

void replace_album_id_in_list(std::vector<std::int64_t>& list, std::int64_t old_id,
                              std::int64_t new_id) {
  replace_and_dedupe(list, old_id, new_id);
}

}  // namespace zoz::music
