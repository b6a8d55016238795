// Seeks, frames, thumbnails, external subtitles and chapters against the
// product's core on testsrc media, with ffmpeg's own decode of the same file
// as the reference picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/legacy_text.h"
#include "coreqel/core_library.h"
#include "coreqel/picture_lead.h"
#include "coreqel/video_frames.h"
#include "host_fixture.h"
#include "media_fixtures.h"

namespace zoz::coreqel {
namespace {

using support::Json;
using testing::Host;
using testing::TempDir;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// One RGBA picture of this size takes four times as many bytes: 76800 pixels make 307200.
constexpr std::size_t kPixels = kWidth * kHeight;

struct PulledFrame {
  double pts = -1;
  std::vector<std::uint8_t> rgba;
};

// The next frame of the window, in the binary format.
std::optional<PulledFrame> pull_frame(Host& host, std::chrono::milliseconds limit) {
  std::optional<PulledFrame> frame;
  // The result is not needed, since an empty `frame` already tells the caller that the time ran
  // out.
  testing::eventually(
      [&] {
        auto answer = host.call("get_playback_core_video_frame_binary");
        // The binary answer is an 80-byte header followed by the pixels. Anything shorter means
        // that no picture is ready yet, and the poll goes on.
        if (answer.bytes.size() < 80) return false;
        PulledFrame pulled;
        // Copied byte by byte because a position inside the answer need not be aligned for a
        // double. The time is at byte 40, the pixel format at byte 32.
        std::memcpy(&pulled.pts, answer.bytes.data() + 40, 8);
        std::int32_t format = 0;
        std::memcpy(&format, answer.bytes.data() + 32, 4);
        EXPECT_EQ(format, PQEL_PIXEL_RGBA);
        pulled.rgba.assign(answer.bytes.begin() + 80, answer.bytes.end());
        frame = std::move(pulled);
        return true;
      },
      limit);
  return frame;
}

// Points the library lookup at the real core for each test and takes the setting back afterwards,
// so that other tests in the process are not affected. Media and subtitle files go into a folder
// of the test's own.
class RealCorePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    set_core_library_base_folder(testing::real_core_library().parent_path());
  }
  void TearDown() override { set_core_library_base_folder(std::nullopt); }

  // The open command answers once the open has been submitted, which can be before the medium can
  // be used. The state is therefore polled until it is "ready", for up to 10 seconds.
  void open_ready(Host& host, const std::filesystem::path& media) {
    host.ok("open_playback_core_media", Json{{"path", media.string()}}.dump());
    ASSERT_TRUE(testing::eventually(
        [&] {
          auto state = host.ok("get_playback_core_status")["state"];
          return state == "ready";
        },
        std::chrono::seconds(10)));
  }

  TempDir dir;
};

TEST_F(RealCorePictures, ASeekTo10SecondsShowsThePictureOf10Seconds) {
  auto media = testing::make_test_pattern_video(dir.path(), 30);
  ASSERT_FALSE(media.empty());
  // At 25 pictures a second, picture 250 is the one at 10 s, and 249 and 251 lie 0.04 s to either
  // side.
  auto references = testing::reference_pictures(media, 249, 251, kWidth, kHeight);
  ASSERT_EQ(references.size(), 3u);
  Host host;
  open_ready(host, media);
  host.ok("play_playback_core");
  // A picture from the start must have been shown first; then the picture pulled after the seek
  // proves that the seek replaced it.
  ASSERT_TRUE(pull_frame(host, std::chrono::seconds(5)));
  host.ok("pause_playback_core");

  auto landed = host.ok("seek_playback_core", R"({"position":10})");
  EXPECT_NEAR(landed["currentTime"].get<double>(), 10.0, 0.05);
  // Pulled while paused, so the seek itself has to bring the new picture.
  auto frame = pull_frame(host, std::chrono::seconds(5));
  ASSERT_TRUE(frame);
  // Just over one picture's length of 0.04 s, which allows the neighbouring picture and no more.
  EXPECT_NEAR(frame->pts, 10.0, 0.041);
  ASSERT_EQ(frame->rgba.size(), kPixels * 4);
  // Within a frame of the reference for 10 s, and far from the start.
  std::size_t closest = testing::closest_reference(references, frame->rgba.data(), kPixels);
  EXPECT_LE(closest, 2u);
  // Index 1 is picture 250, the one at exactly 10 s.
  EXPECT_LT(testing::picture_difference(references[1].data(), frame->rgba.data(), kPixels), 3.0);
  // The counter-check: the first picture of the same video must miss the limit that the landed one
  // keeps. Otherwise the limit could not tell pictures of this pattern apart.
  auto start = testing::reference_pictures(media, 0, 0, kWidth, kHeight);
  EXPECT_GT(testing::picture_difference(start[0].data(), frame->rgba.data(), kPixels), 3.0);
  host.ok("close_playback_core");
}

TEST_F(RealCorePictures, AThumbnailAt5SecondsIsThePictureOf5Seconds) {
  auto media = testing::make_test_pattern_video(dir.path(), 12);
  ASSERT_FALSE(media.empty());
  // Picture 125 is the one at 5 s, at index 1 of the three.
  auto references = testing::reference_pictures(media, 124, 126, kWidth, kHeight);
  ASSERT_EQ(references.size(), 3u);
  Host host;
  open_ready(host, media);
  auto thumbnail = host.ok("get_playback_core_thumbnail", R"({"position":5})");
  ASSERT_TRUE(thumbnail.is_object());
  EXPECT_EQ(thumbnail["width"], kWidth);
  EXPECT_NEAR(thumbnail["pts"].get<double>(), 5.0, 0.041);
  // The thumbnail comes as JSON, with the pixels as a list of numbers in its first plane, and not
  // in the binary form of the live pictures.
  std::vector<std::uint8_t> rgba = thumbnail["planes"][0].get<std::vector<std::uint8_t>>();
  ASSERT_EQ(rgba.size(), kPixels * 4);
  EXPECT_LT(testing::picture_difference(references[1].data(), rgba.data(), kPixels), 3.0);
  // The playing session was not disturbed.
  EXPECT_EQ(host.ok("get_playback_core_status")["state"], "ready");
  host.ok("close_playback_core");
}

TEST_F(RealCorePictures, AnExternalSrtCueAppearsAtItsTime) {
  auto media = testing::make_test_pattern_video(dir.path(), 8);
  ASSERT_FALSE(media.empty());
  auto srt = dir.path() / "外挂字幕.srt";
  // The stream is a temporary and closes at the end of the statement, so the whole file is on disk
  // before the core is asked to load it.
  std::ofstream(srt) << "1\n00:00:01,500 --> 00:00:03,500\nHello from the <i>file</i>\n\n"
                        "2\n00:00:04,000 --> 00:00:05,000\n第二句\n";
  Host host;
  open_ready(host, media);
  auto loaded =
      host.ok("load_playback_core_external_subtitle", Json{{"path", srt.string()}}.dump());
  EXPECT_TRUE(loaded["available"]);
  auto info = host.ok("get_playback_core_media_info");
  ASSERT_GE(info["subtitleTracks"].size(), 1u);
  // The track just loaded is the last in the list. Its title is the file's name, which also shows
  // that a name outside ASCII comes through intact.
  auto track = info["subtitleTracks"].back();
  EXPECT_EQ(track["title"], "外挂字幕.srt");
  // External tracks get stream indexes far below zero, which keeps them apart from the streams of
  // the medium itself.
  EXPECT_LT(track["streamIndex"].get<int>(), -100000);
  // Loading is enough to select the track; no separate command is sent.
  EXPECT_EQ(info["subtitleSelectedIndex"], track["trackIndex"]);

  host.ok("play_playback_core");
  Json cue;
  ASSERT_TRUE(testing::eventually(
      [&] {
        cue = host.ok("get_playback_core_subtitle");
        return cue.is_object();
      },
      std::chrono::seconds(6)));
  double now = host.ok("get_playback_core_status")["currentTime"];
  // The clock is read after the cue was seen, so it must be near or past the cue's start of 1.5 s.
  // The 0.1 s is the tolerance for a cue that shows slightly early.
  EXPECT_GE(now, 1.4);
  EXPECT_EQ(cue["startPts"], 1.5);
  EXPECT_EQ(cue["endPts"], 3.5);
  // Looks for the words before the italic tag, so the check does not depend on how the tag is
  // handled.
  EXPECT_NE(cue["text"].get<std::string>().find("Hello from the"), std::string::npos);
  EXPECT_EQ(cue["trackIndex"], track["trackIndex"]);
  ASSERT_TRUE(
      testing::eventually([&] { return host.ok("get_playback_core_subtitle")["text"] == "第二句"; },
                          std::chrono::seconds(5)));
  host.ok("close_playback_core");
}

// Chinese subtitle files as subtitle sites hand them out: Traditional ones
// in Big5, Simplified ones in GBK, CRLF line ends, the ASS script header of
// the editors that made them.
std::string ass_script(std::string_view dialogue) {
  // The dialogue fills the last field of its line, so commas in it stay part of the text. The cue
  // lasts from 0.2 s to 7.5 s, nearly the whole 8 s video, and covers the 2 s the test seeks to.
  return "[Script Info]\r\n; Script made by a subtitle editor\r\nTitle: \r\n"
         "ScriptType: v4.00+\r\nCollisions: Normal\r\nPlayResX: 384\r\nPlayResY: 288\r\n"
         "Timer: 100.0000\r\nWrapStyle: 0\r\n\r\n[V4+ Styles]\r\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
         "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
         "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
         "Style: Default,SimHei,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,"
         "0,0,1,2,0,2,10,10,10,134\r\n\r\n[Events]\r\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
         "Dialogue: 0,0:00:00.20,0:00:07.50,Default,,0000,0000,0000,," +
         std::string(dialogue) + "\r\n";
}

TEST_F(RealCorePictures, ChineseSubtitleFilesShowInTheirEncoding) {
  auto media = testing::make_test_pattern_video(dir.path(), 8);
  ASSERT_FALSE(media.empty());
  // Holds the file's name, its bytes in the legacy encoding, and the text expected on screen in
  // UTF-8. In the GBK case the override tag disappears and \N becomes a line break.
  struct File {
    const char* name;
    std::string bytes;
    const char* text;
  };
  const File files[] = {
      {"繁体.srt",
       testing::encoded_as("1\r\n00:00:00,200 --> 00:00:07,500\r\n你好，世界：這是繁體中文字幕\r\n\r\n",
                           "BIG5"),
       "你好，世界：這是繁體中文字幕"},
      {"简体.ass",
       testing::encoded_as(ass_script("{\\fs22}你好，世界：这是简体中文字幕\\N第二行"), "GBK"),
       "你好，世界：这是简体中文字幕\n第二行"},
      {"繁體.ass", testing::encoded_as(ass_script("我們明天見，別忘了帶傘。"), "BIG5"),
       "我們明天見，別忘了帶傘。"},
      {"繁體.ssa", testing::encoded_as(ass_script("這是第三個檔案"), "BIG5"), "這是第三個檔案"},
  };
  Host host;
  open_ready(host, media);
  for (const File& file : files) {
    const auto path = dir.path() / file.name;
    // Binary mode writes the encoded bytes and the CR LF endings as they are.
    std::ofstream(path, std::ios::binary) << file.bytes;
    host.ok("load_playback_core_external_subtitle", Json{{"path", path.string()}}.dump());
    // The medium is never played here, so the seek puts the clock inside the cue, which every one
    // of the files has at 2 s.
    host.ok("seek_playback_core", R"({"position":2})");
    std::string shown;
    EXPECT_TRUE(testing::eventually(
        [&] {
          auto cue = host.ok("get_playback_core_subtitle");
          // Keeps the last text seen for the failure message. Comparing the whole text also means
          // that a cue left from the file before does not count, and the poll goes on.
          if (cue.is_object()) shown = cue["text"].get<std::string>();
          return shown == file.text;
        },
        std::chrono::seconds(6)))
        << file.name << " shows " << shown;
  }
  host.ok("close_playback_core");
}

TEST_F(RealCorePictures, AChapterSeekLandsAtTheChapterStart) {
  // 24 s with a chapter every 8 s gives three chapters, starting at 0, 8 and 16 s.
  auto media = testing::make_test_pattern_video(dir.path(), 24, 8);
  ASSERT_FALSE(media.empty());
  Host host;
  open_ready(host, media);
  auto info = host.ok("get_playback_core_media_info");
  ASSERT_EQ(info["chapters"].size(), 3u);
  EXPECT_EQ(info["chapters"][1]["title"], "Part 2");
  EXPECT_EQ(info["chapters"][1]["startTime"], 8.0);
  host.ok("play_playback_core");
  ASSERT_TRUE(pull_frame(host, std::chrono::seconds(5)));

  // The index counts from 0, so 1 is the chapter titled "Part 2", which starts at 8 s.
  host.ok("seek_playback_core_chapter", R"({"index":1})");
  std::optional<PulledFrame> landing;
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto frame = pull_frame(host, std::chrono::milliseconds(200));
        // Playback runs on during the seek, so pictures from the start of the video may still come
        // out. Those are before 7.5 s and are passed over; the first one later than that is the
        // landing.
        if (frame && frame->pts >= 7.5) landing = frame;
        return landing.has_value();
      },
      std::chrono::seconds(5)));
  // Allows two pictures of 0.04 s each, because the video is playing and the first one may be
  // missed.
  EXPECT_NEAR(landing->pts, 8.0, 0.081);
  auto references = testing::reference_pictures(media, 200, 200, kWidth, kHeight);
  ASSERT_EQ(references.size(), 1u);
  // Picture 200 is the one at 8 s and the next is at 8.04 s. The pixels are compared only when the
  // landing is picture 200 itself, as a later one rightly looks different.
  if (landing->pts < 8.02) {
    EXPECT_LT(testing::picture_difference(references[0].data(), landing->rgba.data(), kPixels),
              3.0);
  }
  host.ok("close_playback_core");
}

// Picture `index` of a video as ffmpeg converts it to 8-bit yuv420p (the
// planes packed), the conversion the core made of every 10-bit picture
// before it handed 10-bit pictures over as they are.
std::vector<std::uint8_t> eight_bit_planes(const std::filesystem::path& video, int index,
                                           const std::filesystem::path& into) {
  std::ostringstream args;
  // The backslash keeps the comma inside the select expression; a bare one would end the filter.
  // The single quotes are for the shell, in case the path holds blanks.
  args << "-i '" << video.string() << "' -vf \"select=eq(n\\," << index
       << ")\" -vsync 0 -frames:v 1 -f rawvideo -pix_fmt yuv420p";
  // A failed run gives an empty list, which the caller's size check then turns into "no picture".
  if (!testing::run_ffmpeg(args.str(), into)) return {};
  std::ifstream in(into, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(RealCorePictures, ATenBitPictureLooksAsItDidWhenTheCoreMadeItEightBit) {
  // HEVC Main10 test patterns, one per coefficient set of the host's
  // conversion (BT.601 below 1280 pixels wide, BT.709 from there).
  struct Case {
    int width, height;
  };
  for (Case c : {Case{320, 240}, Case{1280, 720}}) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    auto media = dir.path() / ("ten_bit_" + size + ".mkv");
    ASSERT_TRUE(testing::run_ffmpeg("-f lavfi -i testsrc2=size=" + size +
                                        ":rate=25:duration=2 -pix_fmt yuv420p10le -c:v libx265"
                                        " -preset ultrafast -x265-params log-level=error",
                                    media));
    // Before: the 8-bit planes of picture `index`, through the host's
    // 8-bit conversion.
    const int cw = c.width / 2, ch = c.height / 2;
    auto before_at = [&](int index) -> std::optional<CoreVideoFrame> {
      auto planes = eight_bit_planes(
          media, index, dir.path() / ("planes_" + size + "_" + std::to_string(index) + ".yuv"));
      // The pointers set below trust this size; a short file would let the conversion read past
      // the end of the buffer.
      if (planes.size() != static_cast<std::size_t>(c.width * c.height + 2 * cw * ch)) {
        return std::nullopt;
      }
      // Points into `planes` without copying, so `planes` must live until the conversion has
      // returned.
      PqelVideoFrame eight{};
      eight.width = c.width;
      eight.height = c.height;
      eight.format = PQEL_PIXEL_YUV420P;
      // Raw planes say nothing about their range, so it has to be stated here for the conversion
      // to scale them rightly.
      eight.color_range = PQEL_COLOR_RANGE_LIMITED;
      eight.data[0] = planes.data();
      eight.data[1] = planes.data() + c.width * c.height;
      eight.data[2] = eight.data[1] + cw * ch;
      // The planes are packed, so a row is exactly as long as it is wide, with no padding.
      eight.linesize[0] = c.width;
      eight.linesize[1] = eight.linesize[2] = cw;
      auto converted = convert_core_frame_pixels(eight);
      if (!converted || converted->format != PQEL_PIXEL_RGBA) return std::nullopt;
      return converted;
    };
    // The core made its 8-bit planes with an ordered dither and a shift by
    // two bits; the host's conversion scales 0..1023 to 0..255 without one.
    // The two pictures agree within a level per channel on average and
    // within 4 everywhere (a wrong byte order, shift or range is tens of
    // levels off).
    auto agree = [&](const std::vector<std::uint8_t>& rgba, const CoreVideoFrame& before,
                     const char* what) {
      // Stops the comparison before the loop below would index one picture by the other's size.
      ASSERT_EQ(rgba.size(), before.planes[0].size()) << size << " " << what;
      std::array<double, 3> sum{};
      std::array<int, 3> largest{};
      const std::size_t pixels = rgba.size() / 4;
      // Collects the sum and the largest difference for red, green and blue apart, so that a fault
      // in one channel is not thinned out by the other two. Alpha is not compared but must be
      // fully opaque in every pixel.
      for (std::size_t i = 0; i < pixels; ++i) {
        for (int k = 0; k < 3; ++k) {
          const int d = std::abs(int(rgba[4 * i + k]) - int(before.planes[0][4 * i + k]));
          sum[k] += d;
          largest[k] = std::max(largest[k], d);
        }
        ASSERT_EQ(rgba[4 * i + 3], 255) << size << " " << what;
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(sum[k] / pixels, 1.0) << size << " " << what << " channel " << k;
        EXPECT_LE(largest[k], 4) << size << " " << what << " channel " << k;
      }
    };

    // After: the core's 10-bit picture, pulled as the page pulls it.
    Host host;
    open_ready(host, media);
    // 0.6 s at 25 pictures a second is picture 15. The session is not played, so the picture
    // pulled next is the one the seek landed on.
    auto landed = host.ok("seek_playback_core", R"({"position":0.6})");
    EXPECT_NEAR(landed["currentTime"].get<double>(), 0.6, 0.05) << size;
    auto after = pull_frame(host, std::chrono::seconds(5));
    ASSERT_TRUE(after) << size;
    // Far tighter than a picture's length: the pixels are about to be compared with picture 15,
    // and a neighbour would not match.
    EXPECT_NEAR(after->pts, 0.6, 0.001) << size;
    auto before = before_at(15);
    ASSERT_TRUE(before) << size;
    agree(after->rgba, *before, "live picture");

    // A thumbnail of the file takes the same way.
    auto thumbnail = host.ok("get_playback_core_thumbnail", R"({"position":1.2})");
    ASSERT_TRUE(thumbnail.is_object()) << size;
    const double pts = thumbnail["pts"].get<double>();
    EXPECT_NEAR(pts, 1.2, 0.041) << size;
    // The thumbnail may be a picture off, so the reference is chosen by the time it reports: 1.2 s
    // gives 30. Rounding matters, as a product just below 30 would be cut to 29.
    auto thumbnail_before = before_at(static_cast<int>(std::lround(pts * 25)));
    ASSERT_TRUE(thumbnail_before) << size;
    agree(thumbnail["planes"][0].get<std::vector<std::uint8_t>>(), *thumbnail_before, "thumbnail");
    host.ok("close_playback_core");
  }
}

TEST_F(RealCorePictures, PicturesComeEarlyByTheLeadThePageAsksFor) {
  // The page reports 60 ms from the take to the canvas: the core then
  // hands pictures over that much (and the mailbox wait and half an
  // interval) before their time, at the rate the medium plays.
  auto media = testing::make_test_pattern_video(dir.path(), 30);
  ASSERT_FALSE(media.empty());
  Host host;
  open_ready(host, media);
  host.ok("play_playback_core");
  for (double rate : {1.0, 2.0}) {
    // Set on the same running session, so at rate 2 the lead has to adapt from what it was at rate
    // 1.
    host.ok("set_playback_core_rate", "{\"rate\":" + std::to_string(rate) + "}");
    std::vector<double> early;  // the picture's time minus the clock, at its take
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends after 40 pictures, or after 20 seconds if they do not come; the count is checked after
    // the loop.
    while (early.size() < 40 && std::chrono::steady_clock::now() < until) {
      auto answer = host.call("get_playback_core_video_frame_binary", R"({"deliveryMs":60})");
      // Read after the picture was taken. The clock moves on in between, so the lead is measured
      // slightly too small and not too large.
      const double now = host.ok("get_playback_core_status")["currentTime"].get<double>();
      if (answer.bytes.size() < 80) {
        // No picture was ready: wait a little and ask again, without adding a value.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      double pts = 0;
      std::memcpy(&pts, answer.bytes.data() + 40, 8);
      // Positive when the picture came before its time. It is in seconds of the medium, which pass
      // twice as fast as real time at rate 2.
      early.push_back(pts - now);
    }
    ASSERT_GE(early.size(), 40u) << "rate " << rate;
    // The lead settles within the first pictures; judge the rest.
    std::vector<double> settled(early.begin() + 10, early.end());
    // Of the 30 values left, this puts the one at index 15 where sorting would. The median is used
    // so that a few late pictures on a busy machine do not decide the result.
    std::nth_element(settled.begin(), settled.begin() + settled.size() / 2, settled.end());
    const double median = settled[settled.size() / 2];
    // 60 ms were asked for and 40 ms are required, in real time. In the medium's time that is more
    // than 0.04 s at rate 1 and 0.08 s at rate 2.
    EXPECT_GT(median, 0.04 * rate) << "rate " << rate;
    // Takes in all the pictures, also the first ten left out of the median: the bound has to hold
    // while the lead is still settling.
    EXPECT_LT(*std::max_element(early.begin(), early.end()), (kMaxPictureLead + 0.05) * rate)
        << "rate " << rate << ": never more than the lead's bound early";
  }
  host.ok("close_playback_core");
}

}  // namespace
}  // namespace zoz::coreqel
