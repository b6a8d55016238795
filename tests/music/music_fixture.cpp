/*
 * Writes and reads the files the music tests work on, builds track rows in memory, and makes real
 * audio files. The fixture's write and read resolve a store name inside the test's data folder and
 * pass it to the free text functions. The row builders touch no disk, so a test that needs the
 * audio must call make_audio_files with the same paths. That function copies one tone, which
 * ffmpeg makes on first use and the whole process then shares.
 */
#include "music_fixture.h"

#include <sys/wait.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zoz::testing {
namespace fs = std::filesystem;

// The stream closes on return, so a caller can read the file at once.
void write_text_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void MusicTest::write(const std::string& name, const std::string& text) const {
  write_text_file(file(name), text);
}

// Existence is tested first because read_text_file gives an empty string for a missing file, which
// would look like an empty one.
std::optional<std::string> MusicTest::read(const std::string& name) const {
  if (!fs::exists(file(name))) return std::nullopt;
  return read_text_file(file(name));
}

music::TrackRow local_track(const std::string& path, std::optional<std::string> artist,
                            std::optional<std::string> title, std::optional<std::string> album) {
  music::TrackRow t;
  t.file_id = "local:" + path;
  t.name = fs::path(path).filename().string();
  t.title = std::move(title);
  t.artist = artist;
  t.artist_display = std::move(artist);
  t.album = std::move(album);
  t.format = "mp3";
  // The state is worked out from the row's own fields, as the title and artist parameters have
  // been moved from by now. A missing album doesn't make a track unmatched.
  t.state = t.title && t.artist ? "tagged" : "unmatched";
  t.size = 100;
  t.parent_id = fs::path(path).parent_path().string();
  t.path = path;
  t.source_type = music::kLocalSourceType;
  return t;
}

// The row is "tagged" even without an artist, and its source type stays at the record's default.
music::TrackRow cloud_track(const std::string& id, const std::string& parent,
                            std::optional<std::string> artist, std::optional<std::string> album) {
  music::TrackRow t;
  t.file_id = id;
  t.pick_code = "pc" + id;
  t.name = id + ".mp3";
  t.title = id;
  t.artist = artist;
  t.artist_display = std::move(artist);
  t.album = std::move(album);
  t.format = "mp3";
  t.state = "tagged";
  t.size = 100;
  t.parent_id = parent;
  return t;
}

namespace {
// The tone, made once per test process.
const fs::path& sine_tone() {
  static std::once_flag once;
  static fs::path tone;
  // If the lambda throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    const char* root = std::getenv("ZOZ_TEST_ROOT");
    fs::path base = (root && *root) ? fs::path(root) : fs::temp_directory_path();
    fs::create_directories(base);
    // The process id keeps test processes running side by side from writing the same file.
    tone = base / ("music-tone-" + std::to_string(::getpid()) + ".mp3");
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                "sine=duration=0.2 '" + tone.string() + "'";
    const int status = std::system(command.c_str());
    if (status != 0 || !fs::exists(tone)) throw std::runtime_error("ffmpeg failed: " + command);
  });
  return tone;
}
}  // namespace

void make_audio_files(const std::vector<fs::path>& paths) {
  const fs::path& tone = sine_tone();
  for (const fs::path& path : paths) {
    fs::create_directories(path.parent_path());
    fs::copy_file(tone, path, fs::copy_options::overwrite_existing);
  }
}

}  // namespace zoz::testing
