/*
 * Produces small test videos by running the ffmpeg command-line tool, and compares pictures
 * against frames decoded by that same tool. The makers build an argument string, pass it to
 * `run_ffmpeg` and return the file's path, or an empty path on failure. For picture checks,
 * `reference_pictures` extracts known frames and `closest_reference` tells which of them a given
 * picture resembles most. Output files have fixed names within the folder, and a repeated call
 * overwrites them.
 */
#include "media_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zoz::testing {

// The arguments go to the shell as they are, so callers quote what needs it; the output path is
// quoted here. Without -nostdin, ffmpeg could read from the test's terminal.
bool run_ffmpeg(const std::string& arguments, const std::filesystem::path& output) {
  std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " '" + output.string() + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

// The tracks differ in language, title and pitch, 440 Hz for English and 1000 Hz for Commentary,
// so a test can tell by sound which one plays. The explicit -map options are needed because ffmpeg
// would otherwise pick a single audio stream.
std::filesystem::path make_two_track_video(const std::filesystem::path& folder, int seconds) {
  auto output = folder / "two_tracks.mp4";
  std::ostringstream args;
  args << "-f lavfi -i testsrc=duration=" << seconds << ":size=320x240:rate=25"
       << " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" << seconds
       << " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" << seconds
       << " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p"
       << " -c:a aac -ac 2 -metadata:s:a:0 language=eng -metadata:s:a:0 title=English"
       << " -metadata:s:a:1 language=fra -metadata:s:a:1 title=Commentary -shortest";
  return run_ffmpeg(args.str(), output) ? output : std::filesystem::path();
}

std::filesystem::path make_tone_video(const std::filesystem::path& folder, int seconds,
                                      int frequency, double amplitude) {
  auto output = folder / ("tone_" + std::to_string(frequency) + ".mp4");
  std::ostringstream args;
  // The two expressions parted by "|" are the left and right channels, here identical. The double
  // quotes keep the shell from reading "|" as a pipe.
  args << "-f lavfi -i testsrc=duration=" << seconds << ":size=160x120:rate=25"
       << " -f lavfi -i \"aevalsrc=" << amplitude << "*sin(2*PI*" << frequency << "*t)|"
       << amplitude << "*sin(2*PI*" << frequency << "*t):s=48000:d=" << seconds << "\""
       << " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p"
       << " -c:a aac -b:a 192k -shortest";
  return run_ffmpeg(args.str(), output) ? output : std::filesystem::path();
}

std::filesystem::path make_test_pattern_video(const std::filesystem::path& folder, int seconds,
                                              int chapter) {
  auto video = folder / "pattern.mp4";
  std::ostringstream args;
  args << "-f lavfi -i testsrc=duration=" << seconds << ":size=320x240:rate=25"
       << " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" << seconds
       << " -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac -shortest";
  if (!run_ffmpeg(args.str(), video)) return {};
  // Zero or a negative length means no chapters, and the plain mp4 is the result.
  if (chapter <= 0) return video;
  auto metadata = folder / "chapters.txt";
  std::ofstream meta(metadata);
  meta << ";FFMETADATA1\n";
  // The last chapter is cut at the end of the video. With 10 seconds and a length of 4, the parts
  // run 0 to 4000, 4000 to 8000 and 8000 to 10000 in milliseconds.
  for (int start = 0, n = 1; start < seconds; start += chapter, ++n) {
    meta << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << start * 1000
         << "\nEND=" << std::min(start + chapter, seconds) * 1000 << "\ntitle=Part " << n << "\n";
  }
  // Flushes the text to disk before ffmpeg reads it.
  meta.close();
  auto chaptered = folder / "pattern_chapters.mkv";
  // Streams come from the first input, metadata and chapters from the second. Copying avoids a
  // second encode, so the pictures stay those of the mp4.
  std::string copy = "-i '" + video.string() + "' -i '" + metadata.string() +
                     "' -map 0 -map_metadata 1 -map_chapters 1 -c copy";
  return run_ffmpeg(copy, chaptered) ? chaptered : std::filesystem::path();
}

// Both ends are included and frames count from 0: 10 to 12 gives three pictures, with frame 10 at
// index 0. Width and height must be those of the video, as nothing is scaled.
std::vector<std::vector<std::uint8_t>> reference_pictures(const std::filesystem::path& video,
                                                          int first, int last, int width,
                                                          int height) {
  auto raw = video.parent_path() / ("reference_" + std::to_string(first) + ".rgba");
  std::ostringstream args;
  // The backslashes keep the commas inside the expression from ending the filter. With -vsync 0,
  // ffmpeg doesn't repeat or drop frames to even out the timing.
  args << "-i '" << video.string() << "' -vf \"select=between(n\\," << first << "\\," << last
       << ")\" -vsync 0 -f rawvideo -pix_fmt rgba";
  if (!run_ffmpeg(args.str(), raw)) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // RGBA takes four bytes a pixel, so 320 by 240 makes 307200. An incomplete picture at the end is
  // left out.
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    pictures.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return pictures;
}

// Mean absolute difference per colour channel, from 0 to 255, with alpha ignored. Two pixels that
// differ by 30 in one channel give 30 / 6 = 5. `pixels` must not be zero.
double picture_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) {
  double sum = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) sum += std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c]));
  }
  return sum / static_cast<double>(pixels * 3);
}

std::size_t closest_reference(const std::vector<std::vector<std::uint8_t>>& references,
                              const std::uint8_t* picture, std::size_t pixels) {
  std::size_t best = 0;
  // Lies above any possible difference, so the first reference always replaces it.
  double best_difference = 1e9;
  for (std::size_t i = 0; i < references.size(); ++i) {
    double d = picture_difference(references[i].data(), picture, pixels);
    // Printed so that a wrong match shows how close the other frames came.
    std::fprintf(stderr, "reference %zu: difference %.2f\n", i, d);
    // The strict comparison keeps the earliest frame on a tie.
    if (d < best_difference) {
      best_difference = d;
      best = i;
    }
  }
  return best;
}

}  // namespace zoz::testing
