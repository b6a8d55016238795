// Media for the tests against the real core, made by the ffmpeg tool at test
// time into the test's own folder.
#pragma once

#include <filesystem>
#include <string>

namespace zoz::testing {

// Runs `ffmpeg -y <arguments> <output>`; false when the tool failed.
bool run_ffmpeg(const std::string& arguments, const std::filesystem::path& output);

// A testsrc video (320x240, 25 fps) of `seconds`, with two AAC tracks: a
// 440 Hz sine ("English", eng) and a 1000 Hz sine ("Commentary", fra).
std::filesystem::path make_two_track_video(const std::filesystem::path& folder, int seconds);

// An MP4 with one stereo 48 kHz AAC track of a `frequency` sine at the given
// amplitude (0..1), and a small testsrc video.
std::filesystem::path make_tone_video(const std::filesystem::path& folder, int seconds,
                                      int frequency, double amplitude);

}  // namespace zoz::testing
