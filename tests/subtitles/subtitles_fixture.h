// The online-subtitle operations against the loopback double of both
// services, with a data folder of their own and the progress they report.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "doubles/subtitles/subtitles_double.h"
#include "subtitles/online_subtitles.h"
#include "support/clock.h"

namespace zoz::support {
// gtest finds this overload by argument-dependent lookup, so it has to sit in the namespace of
// CommandError. A failed assertion then prints the code, the message and the retry flag.
inline void PrintTo(const CommandError& error, std::ostream* out) {
  *out << "{" << error.code << ", " << error.message << ", " << (error.retryable ? "true" : "false")
       << "}";
}
}  // namespace zoz::support

namespace zoz::subtitles {

namespace doubles = zoz::doubles::subtitles;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// SRT text of exactly `size` bytes.
inline std::string srt_of(std::size_t size) {
  std::string line = "1\n00:00:01,000 --> 00:00:02,000\n字幕\n\n";
  std::string out;
  while (out.size() < size) out += line;
  // The loop overshoots by up to one cue. A cue is 40 bytes, so srt_of(100) builds 120 and cuts
  // back to 100; the cut may fall inside a cue or a multi-byte character.
  out.resize(size);
  return out;
}

class SubtitlesTest : public ::testing::Test {
 protected:
  SubtitlesTest() {
    double_.start();
    services.opensubtitles_base = double_.opensubtitles_base();
    services.assrt_base = double_.assrt_base();
    services.connect_timeout = std::chrono::seconds(10);
    // Long enough for a loaded machine; the tests of stalls shorten it.
    services.stall_window = std::chrono::seconds(30);
  }
  ~SubtitlesTest() override { double_.stop(); }

  SubtitleCall call() {
    // The callback holds this fixture, so a call must not outlive the test. It may report from
    // another thread, hence the lock that progress() takes too.
    return SubtitleCall{services, data.path(), clock,
                        [this](const SubtitleDownloadProgress& progress) {
                          std::lock_guard lock(mutex);
                          events.push_back(progress);
                        }};
  }
  std::vector<SubtitleDownloadProgress> progress() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::filesystem::path folder() const { return data.path() / "subtitles"; }
  std::vector<std::string> saved_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a folder that was not created yet gives an empty list instead of an
    // exception. The order of iteration is unspecified, so the names are sorted before they are
    // compared.
    for (const auto& entry : std::filesystem::directory_iterator(folder(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  doubles::SubtitlesDouble double_;
  SubtitleServices services;
  testing::TempDir data;
  support::VirtualClock clock;
  std::mutex mutex;
  std::vector<SubtitleDownloadProgress> events;
};

}  // namespace zoz::subtitles
