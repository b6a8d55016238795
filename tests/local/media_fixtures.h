// Real media made by the ffmpeg tool at test time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zoz::testing {

// Runs ffmpeg (quiet, overwriting) with these arguments; throws on failure.
void run_ffmpeg(const std::vector<std::string>& arguments);

// A testsrc video with a sine tone: `seconds` long, width × height, 25 fps,
// one key frame a second, H.264 and AAC in MP4.
void make_video(const std::filesystem::path& path, double seconds, int width = 160,
                int height = 120);

// One small medium for each extension of the video and audio sets, in
// `folder`, named "<stem>.<extension>". Extensions no muxer of ffmpeg
// writes (iso, iff, dsf, dff) get a copy of a neighbouring container.
// Returns the file names made.
std::vector<std::string> make_every_media_extension(const std::filesystem::path& folder,
                                                    const std::string& stem);

}  // namespace zoz::testing
