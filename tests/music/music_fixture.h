// What the music tests share: an application data folder of the test's own
// ($APPDATA points into a fresh folder), store files written and read as
// text, tracks made in a line, and real audio made by the ffmpeg tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "music/music_records.h"

namespace zoz::testing {

// The tracks' names, in their order.
inline std::vector<std::string> names_of(const std::vector<music::TrackRow>& tracks) {
  std::vector<std::string> out;
  for (const music::TrackRow& t : tracks) out.push_back(t.name);
  return out;
}

class MusicTest : public ::testing::Test {
 protected:
  MusicTest() { ::setenv("APPDATA", (temp.path() / "roaming").c_str(), 1); }
  ~MusicTest() override { ::unsetenv("APPDATA"); }

  std::filesystem::path data() const {
    return temp.path() / "roaming" / "com.zoziveded.desktop";
  }
  std::filesystem::path file(const std::string& name) const { return data() / name; }
  void write(const std::string& name, const std::string& text) const;
  // The file's text, or nothing when it does not exist.
  std::optional<std::string> read(const std::string& name) const;

  TempDir temp;
};

// A local track as the scan would make it from the path.
music::TrackRow local_track(const std::string& path, std::optional<std::string> artist,
                            std::optional<std::string> title, std::optional<std::string> album);
// A cloud track with the id, in the cloud folder `parent`.
music::TrackRow cloud_track(const std::string& id, const std::string& parent,
                            std::optional<std::string> artist, std::optional<std::string> album);

// One short sine tone made by ffmpeg, copied to every path (folders made).
void make_audio_files(const std::vector<std::filesystem::path>& paths);

void write_text_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_text_file(const std::filesystem::path& path);

}  // namespace zoz::testing
