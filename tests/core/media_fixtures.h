// Media made by the ffmpeg tool at test time, cached under the test root
// (ZOZ_TEST_ROOT, else the system's temporary folder) so that the test
// processes of one run share them; generation is serialised by a file lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace core_test {

namespace fs = std::filesystem;

// The folder holding the generated fixtures.
fs::path fixture_dir();
// The path of a fixture, generated on first use. Names:
//   av.mp4       320x240 testsrc 25 fps H.264 (a key frame each second) and a
//                440 Hz sine AAC 48 kHz stereo, 5 s, moov first
//   gop.mp4      the same picture with one key frame only
//   short.mp4    1.5 s of av.mp4's kind
//   multi.mkv    6 s: H.264, audio "Main" (eng, 440 Hz, 48 kHz stereo) and
//                "Commentary" (jpn, 880 Hz, 44.1 kHz mono), a text subtitle
//                track "Chinese" (chi) with the cues of subtitles.srt, and
//                chapters Intro 0-2, Middle 2-4, End 4-6
//   bitmap.mkv   4.5 s H.264 with a DVD (bitmap) subtitle track: a red box
//                1.0-2.5 s and a green box 3.0-4.0 s
//   tone.wav     3 s 440 Hz sine, 48 kHz stereo, no video
//   early-audio.mp4  6 s of noisy lossless H.264 (several MiB) whose audio ends
//                after 1 s
//   subtitles.srt, subtitles-gb18030.srt (the same cues in GB18030)
//   hls/index.m3u8  av.mp4 as an HLS rendition of 1 s segments
//   tiny.mp4, tiny.mkv, tiny.ts   1 s 64x48 10 fps with 8 kHz mono audio
//   nomoov.mp4   av.mp4 written with its index at the end
fs::path fixture(const std::string& name);

// A fresh private folder for this process's own files.
fs::path scratch_dir();

// Runs a shell command; its exit status, standard output into *out.
int run(const std::string& command, std::string* out = nullptr);
std::string quoted(const fs::path& p);

// ffprobe -show_format -show_streams -show_chapters as JSON.
nlohmann::json ffprobe(const fs::path& media);
// The picture at t as ffmpeg decodes it after an exact seek: Y, U, V planes
// of a yuv420p frame, packed.
std::vector<uint8_t> ffmpeg_frame_yuv420p(const fs::path& media, double t);

// The largest absolute sample value of the first seconds of a medium's audio
// as ffmpeg decodes it to signed 16-bit.
int ffmpeg_audio_peak(const fs::path& media, double seconds);

std::vector<uint8_t> read_file(const fs::path& p);
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes);
void write_text(const fs::path& p, const std::string& text);

// The cues of subtitles.srt, for comparison.
struct SrtCue {
  double start, end;
  std::string text;  // as a player shows it
};
std::vector<SrtCue> srt_cues();

}  // namespace core_test
