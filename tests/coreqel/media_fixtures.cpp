#include "media_fixtures.h"

#include <cstdlib>
#include <sstream>

namespace zoz::testing {

bool run_ffmpeg(const std::string& arguments, const std::filesystem::path& output) {
  std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " '" + output.string() + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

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
  args << "-f lavfi -i testsrc=duration=" << seconds << ":size=160x120:rate=25"
       << " -f lavfi -i \"aevalsrc=" << amplitude << "*sin(2*PI*" << frequency << "*t)|"
       << amplitude << "*sin(2*PI*" << frequency << "*t):s=48000:d=" << seconds << "\""
       << " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p"
       << " -c:a aac -b:a 192k -shortest";
  return run_ffmpeg(args.str(), output) ? output : std::filesystem::path();
}

}  // namespace zoz::testing
