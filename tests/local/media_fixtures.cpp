/*
 * Turns lists of arguments into ffmpeg child processes and waits for each to end, so the media is
 * on disk once a call returns. make_video and make_every_media_extension build the command lines
 * and hand them to run_ffmpeg, whose exception ends the whole call when the tool cannot start or
 * fails. Pictures and tones come from ffmpeg's own testsrc and sine generators, so no sample file
 * is needed. Folders are created before ffmpeg runs, because it does not create the folder of an
 * output.
 */
#include "media_fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <algorithm>

#include <stdexcept>

extern char** environ;

namespace zoz::testing {
namespace fs = std::filesystem;

void run_ffmpeg(const std::vector<std::string>& arguments) {
  // -nostdin keeps ffmpeg from reading the test's standard input, and -y makes it replace an
  // existing output instead of asking.
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so `all` must not change or go away before the
  // spawn. The null pushed after them marks the end of the list.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The tool is found through PATH. No shell takes part, so blanks and non-ASCII characters in a
  // path need no quoting.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start ffmpeg");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so WIFEXITED has to be asked before WEXITSTATUS.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ffmpeg failed");
}

void make_video(const fs::path& path, double seconds, int width, int height) {
  fs::create_directories(path.parent_path());
  // std::to_string writes six decimals: 4.0 becomes "4.000000". Picture and tone get the same text
  // and so the same length.
  const std::string duration = std::to_string(seconds);
  // testsrc delivers RGB, which libx264 would otherwise encode as 4:4:4; yuv420p gives the common
  // form that decoders expect.
  run_ffmpeg({"-f",
              "lavfi",
              "-i",
              "testsrc=duration=" + duration + ":size=" + std::to_string(width) + "x" +
                  std::to_string(height) + ":rate=25",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:duration=" + duration,
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-g",
              "25",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-shortest",
              path.string()});
}

std::vector<std::string> make_every_media_extension(const fs::path& folder,
                                                    const std::string& stem) {
  fs::create_directories(folder);
  const std::string base = (folder / stem).string();
  struct Output {
    const char* extension;
    std::vector<std::string> options;
  };
  const std::vector<Output> video = {
      {"mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
      {"m4v", {"-c:v", "libx264", "-preset", "ultrafast", "-an", "-f", "mp4"}},
      {"mov", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
      {"mkv", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"}},
      {"webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}},
      {"avi", {"-c:v", "mpeg4", "-c:a", "mp2"}},
      {"asf", {"-c:v", "wmv2", "-c:a", "wmav2"}},
      {"wmv", {"-c:v", "wmv2", "-c:a", "wmav2"}},
      {"flv", {"-c:v", "flv", "-c:a", "aac"}},
      {"ts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
      {"mts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
      {"m2t", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
      {"m2ts", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-f", "mpegts"}},
      {"mpg", {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}},
      {"mpeg", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}},
      {"vob", {"-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"}},
      {"ogv", {"-c:v", "libtheora", "-c:a", "libvorbis"}},
      {"3gp", {"-c:v", "h263", "-s", "176x144", "-an"}},
      {"rm", {"-c:v", "rv10", "-c:a", "ac3", "-f", "rm"}},
      {"rmvb", {"-c:v", "rv10", "-c:a", "ac3", "-f", "rm"}},
  };
  const std::vector<Output> audio = {
      {"mp3", {"-c:a", "libmp3lame"}},
      {"wav", {"-c:a", "pcm_s16le"}},
      {"m4a", {"-c:a", "aac", "-f", "ipod"}},
      {"aac", {"-c:a", "aac", "-f", "adts"}},
      {"ogg", {"-c:a", "libvorbis"}},
      {"wma", {"-c:a", "wmav2", "-f", "asf"}},
      {"aif", {"-c:a", "pcm_s16be", "-f", "aiff"}},
      {"aiff", {"-c:a", "pcm_s16be"}},
      {"flac", {"-c:a", "flac"}},
      {"opus", {"-c:a", "libopus"}},
      {"wv", {"-c:a", "wavpack", "-f", "wv"}},
  };

  // Input 0 is the picture and input 1 the tone; the -map options below refer to these numbers.
  std::vector<std::string> arguments = {
      "-f", "lavfi", "-i", "testsrc=duration=0.4:size=128x96:rate=25",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=0.4:sample_rate=48000"};
  std::vector<std::string> made;
  for (const Output& output : video) {
    // ffmpeg applies options to the next output named and then starts afresh, so maps, options and
    // file name must be added in this order for each output.
    arguments.insert(arguments.end(), {"-map", "0:v"});
    // Outputs with -an (m4v and 3gp) are silent, so they get no audio map.
    if (std::find(output.options.begin(), output.options.end(), "-an") == output.options.end()) {
      arguments.insert(arguments.end(), {"-map", "1:a"});
    }
    arguments.insert(arguments.end(), output.options.begin(), output.options.end());
    arguments.push_back(base + "." + output.extension);
    made.push_back(stem + "." + output.extension);
  }
  for (const Output& output : audio) {
    arguments.insert(arguments.end(), {"-map", "1:a"});
    arguments.insert(arguments.end(), output.options.begin(), output.options.end());
    arguments.push_back(base + "." + output.extension);
    made.push_back(stem + "." + output.extension);
  }
  // One process encodes all 31 outputs of both tables, so a single encoder that is not available
  // fails the whole set.
  run_ffmpeg(arguments);

  // A DASH manifest and an HLS playlist; their segments and init files are
  // named outside the sets.
  const fs::path segments = folder / (stem + "-segments");
  fs::create_directories(segments);
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=0.4:size=64x48:rate=10", "-c:v", "libx264",
              "-preset", "ultrafast", "-f", "dash", "-init_seg_name", "dash-init.m4s",
              "-media_seg_name", "chunk-$Number$.m4s", base + ".mpd"});
  made.push_back(stem + ".mpd");
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=0.4:size=64x48:rate=10", "-c:v", "libx264",
              "-preset", "ultrafast", "-f", "hls", "-hls_segment_type", "fmp4",
              "-hls_fmp4_init_filename", "hls-init.m4s", "-hls_segment_filename",
              (segments / "part-%d.m4s").string(), base + ".m3u8"});
  made.push_back(stem + ".m3u8");
  // The copies keep the bytes of their source: the .iso file holds what the .vob file holds. They
  // must come after the first run, which writes the sources, and overwriting lets a second call
  // use the same folder.
  for (auto [extension, from] : {std::pair{"iso", "vob"}, std::pair{"iff", "aiff"},
                                 std::pair{"dsf", "wav"}, std::pair{"dff", "wav"}}) {
    fs::copy_file(base + "." + from, base + "." + extension, fs::copy_options::overwrite_existing);
    made.push_back(stem + "." + extension);
  }
  return made;
}

}  // namespace zoz::testing
