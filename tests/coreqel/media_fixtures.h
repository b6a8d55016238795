// Media for the tests against the real core, made by the ffmpeg tool at test
// time into the test's own folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// A testsrc video (320x240, 25 fps, a key frame every 60 pictures) of
// `seconds`, with a 440 Hz track; with chapters every `chapter` seconds when
// given (Matroska).
std::filesystem::path make_test_pattern_video(const std::filesystem::path& folder, int seconds,
                                              int chapter = 0);

// Pictures `first` to `last` (frame numbers) of a video as RGBA rows, decoded
// by ffmpeg; one vector per picture.
std::vector<std::vector<std::uint8_t>> reference_pictures(const std::filesystem::path& video,
                                                          int first, int last, int width,
                                                          int height);

// The mean absolute difference of two RGBA pictures over their colour bytes.
double picture_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels);

// Which of the references a picture is closest to (index into `references`).
std::size_t closest_reference(const std::vector<std::vector<std::uint8_t>>& references,
                              const std::uint8_t* picture, std::size_t pixels);

}  // namespace zoz::testing
