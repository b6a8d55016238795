// AI windows of cloud videos from end to end: the window job with the real
// cloud branch against the double, whose media host serves HLS renditions
// made by the ffmpeg tool at test time (MPEG-TS, AES-128 encrypted TS and
// fMP4), the stand-in recognition tool, and the diagnostics a window that
// fails twice leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "ai_subtitles/ai_audio_stream.h"
#include "ai_subtitles/hls_playlist.h"
#include "ai_subtitles/hls_window.h"
#include "ai_subtitles/temp_area.h"
#include "ai_subtitles/window_job.h"
#include "hls_fixture.h"
#include "window_job_fixture.h"

namespace zoz::ai_subtitles::job_testing {
namespace {

using doubles::MediaAnswer;
using zoz::testing::HlsFixture;

fs::path fixtures_root() {
  const char* root = std::getenv("ZOZ_TEST_ROOT");
  return (root && *root ? fs::path(root) : fs::temp_directory_path()) / "hls-fixtures";
}

// A 150-second rendition of speech-like sound (a voiced tone whose loudness
// moves at syllable pace) in 6-second segments, made once per run, with a
// master playlist whose lower-bandwidth variant is it. Empty on failure.
fs::path rendition(const std::string& kind) {
  fs::path folder = fixtures_root() / kind;
  if (fs::exists(folder / "master.m3u8")) return folder;
  fs::path partial = fixtures_root() / (kind + ".partial." + std::to_string(::getpid()));
  fs::remove_all(partial);
  fs::create_directories(partial);
  std::string options = "-hls_segment_filename '" + (partial / "seg%03d.ts").string() + "'";
  if (kind == "aes") {
    // The key's URI is relative, as a service writes it.
    std::ofstream(partial / "enc.key", std::ios::binary)
        << std::string("\x10\x32\x54\x76\x98\xba\xdc\xfe\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
    std::ofstream(partial / "keyinfo")
        << "enc.key\n" << (partial / "enc.key").string() << "\n000102030405060708090a0b0c0d0e0f\n";
    options += " -hls_key_info_file '" + (partial / "keyinfo").string() + "'";
  } else if (kind == "fmp4") {
    options = "-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename '" +
              (partial / "seg%03d.m4s").string() + "'";
  }
  std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "'aevalsrc=0.4*sin(2*PI*180*t)*(0.55+0.45*sin(2*PI*3*t)):s=22050:d=150' "
      "-c:a aac -b:a 32k -f hls -hls_time 6 -hls_playlist_type vod " + options + " '" +
      (partial / "index.m3u8").string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ofstream(partial / "master.m3u8")
      << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nhigh/index.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nindex.m3u8\n";
  fs::remove(partial / "keyinfo");
  std::error_code raced;
  fs::rename(partial, folder, raced);
  if (raced) fs::remove_all(partial);
  return folder;
}

class CloudWindowEndToEndTest : public WindowJobTest {
 protected:
  void SetUp() override {
    WindowJobTest::SetUp();
  }

  // "pc-<kind>": a 1920x1080 transcode that must never be read and the
  // 640x360 one whose master playlist is the rendition's.
  void publish(const std::string& kind, const fs::path& folder) {
    f.media.serve_media_folder("/media/" + kind + "/", folder, f.required());
    f.media.set_answer(
        MediaAnswer::play, "pc-" + kind,
        zoz::testing::MediaFixture::ok(
            {{"video_url",
              {f.element(f.media_address("/media/big/index.m3u8"), 3, 1920, 1080),
               f.element(f.media_address("/media/" + kind + "/master.m3u8"), 1, 640, 360)}}}));
  }

  AiSubtitleRequest cloud_request(const std::string& kind, double start) {
    AiSubtitleRequest r = request("e2e-" + kind, start, 60);
    r.media_path.reset();
    r.cloud_pick_code = "pc-" + kind;
    return r;
  }

  // The segment routes of the media host, in order.
  std::vector<std::string> segment_requests(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& request : f.cloud.requests()) {
      const std::string prefix = "/media/" + kind + "/seg";
      if (request.route.rfind(prefix, 0) != 0) continue;
      out.push_back(request.route.substr(("/media/" + kind + "/").size()));
      EXPECT_EQ(request.header("X-Qel-Lease"), f.lease) << request.route;
    }
    return out;
  }

  // The segments of the rendition's playlist that overlap the window.
  static std::vector<std::string> kept_segments(const fs::path& folder, double start,
                                                double length) {
    auto playlist = read_hls_playlist(HlsFixture::read(folder / "index.m3u8"));
    const auto& media = std::get<HlsMediaPlaylist>(*playlist);
    std::vector<std::string> out;
    for (std::size_t i : select_window_segments(media, start, length).positions) {
      out.push_back(media.segments[i].uri);
    }
    return out;
  }

  void cut(const std::string& kind) {
    fs::path folder = rendition(kind);
    ASSERT_FALSE(folder.empty()) << "the ffmpeg tool could not make the " << kind << " rendition";
    publish(kind, folder);
    auto result = generate_ai_subtitle_window(cloud_request(kind, 65), app, f.state.get());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_DOUBLE_EQ(result->window_start, 65);
    EXPECT_DOUBLE_EQ(result->window_end, 125);
    // The stand-in writes one cue for every 5 s of the WAV it was given:
    // twelve cues are a WAV of the window's 60 s.
    ASSERT_EQ(result->cues.size(), 12u);
    EXPECT_DOUBLE_EQ(result->cues.front().start_seconds, 65.5);
    EXPECT_DOUBLE_EQ(result->cues.back().start_seconds, 120.5);
    EXPECT_EQ(tool_log().size(), 2u);  // transcribe and translate
    // Only the segments of the window were read, each with the header block.
    std::vector<std::string> kept = kept_segments(folder, 65, 60);
    EXPECT_GE(kept.size(), 10u);
    EXPECT_EQ(segment_requests(kind), kept);
    EXPECT_EQ(f.cloud.count("/media/big/index.m3u8"), 0u);
    // The master once, the media playlist by the walk and again for the window.
    EXPECT_EQ(f.cloud.count("/media/" + kind + "/master.m3u8"), 1u);
    EXPECT_EQ(f.cloud.count("/media/" + kind + "/index.m3u8"), 2u);
    EXPECT_EQ(f.cloud.count("/media/" + kind + "/high/index.m3u8"), 0u);
    // Nothing of the window stays behind.
    EXPECT_FALSE(fs::exists(temp_area() / ("e2e-" + kind + "-hls")));
  }

  HlsFixture f;
};

TEST_F(CloudWindowEndToEndTest, ATransportStreamWindowIsTranscribed) {
  cut("ts");
}

// A data folder whose path holds blanks, '#', '%' and Chinese letters: the
// local playlist must still lead FFmpeg to its files.
class CloudWindowInAnAwkwardFolderTest : public CloudWindowEndToEndTest {
 protected:
  void SetUp() override {
    appdata_folder = "应用 数据 #1 100%?x=1";
    CloudWindowEndToEndTest::SetUp();
  }
};

TEST_F(CloudWindowInAnAwkwardFolderTest, AnEncryptedWindowIsTranscribed) {
  ASSERT_NE(temp_area().string().find("应用 数据 #1 100%?x=1"), std::string::npos);
  cut("aes");
}

TEST_F(CloudWindowEndToEndTest, AnEncryptedWindowIsTranscribedWithItsKey) {
  cut("aes");
  // The key stands before the first segment only; the window starts later.
  EXPECT_EQ(f.cloud.count("/media/aes/enc.key"), 1u);
  for (const auto& request : f.cloud.requests_to("/media/aes/enc.key")) {
    EXPECT_EQ(request.header("X-Qel-Lease"), f.lease);
  }
}

TEST_F(CloudWindowEndToEndTest, AnFmp4WindowIsTranscribedWithItsInitializationSection) {
  cut("fmp4");
  EXPECT_EQ(f.cloud.count("/media/fmp4/init.mp4"), 1u);
}

TEST_F(CloudWindowEndToEndTest, AWindowThatFailsTwiceLeavesItsDiagnostics) {
  // An old diagnostic folder of 11 MiB: pruning the area removes it.
  fs::path old = temp_area() / "old-hls";
  fs::create_directories(old);
  std::ofstream(old / "diagnostic.txt") << "segments=0\n";
  std::ofstream(old / "filler.bin") << std::string(11 << 20, 'x');
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(48));

  // Ten segments of 1000 bytes that look like transport packets (a sync
  // byte, a PAT identifier) but hold nothing FFmpeg can cut.
  std::string junk(1000, '\xff');
  for (std::size_t at = 0; at + 4 <= junk.size(); at += 188) junk.replace(at, 4, "\x47\x40\x00\x10", 4);
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:3\n";
  for (int i = 0; i < 10; ++i) {
    playlist += "#EXTINF:10,\nj" + std::to_string(i) + ".ts\n";
    f.serve("junk/j" + std::to_string(i) + ".ts", junk);
  }
  f.serve("junk/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
  f.media.set_answer(MediaAnswer::play, "pc-junk",
                     zoz::testing::MediaFixture::ok(
                         {{"video_url", {f.element(f.media_address("/media/junk/index.m3u8"), 1,
                                                   640, 360)}}}));
  AiSubtitleRequest r = cloud_request("junk", 0);
  r.request_id = "junk-1";
  auto result = generate_ai_subtitle_window(r, app, f.state.get());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ai_subtitle_cloud_audio_extract_failed");
  EXPECT_NE(result.error().message.find("first_code=ai_subtitle_audio_extract_failed"),
            std::string::npos)
      << result.error().message;
  EXPECT_NE(result.error().message.find(
                "HLS 本地化统计：segments=6; total_bytes=6000; min_bytes=1000; max_bytes=1000; "
                "extensions=ts; payloads=mpegts; playlist_bytes="),
            std::string::npos)
      << result.error().message;

  fs::path folder = temp_area() / "junk-1-hls";
  EXPECT_EQ(listing(temp_area()),
            (std::vector<std::string>{"junk-1-hls", "junk-1-hls/diagnostic-window.m3u8",
                                      "junk-1-hls/diagnostic.txt",
                                      "junk-1-hls/first-segment-head.bin"}));
  std::string redacted = HlsFixture::read(folder / "diagnostic-window.m3u8");
  std::string local_playlist_head =
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:3\n#EXTINF:10,\n"
      "segment-000000.ts\n#EXTINF:10,\nsegment-000001.ts\n";
  EXPECT_TRUE(redacted.starts_with(local_playlist_head)) << redacted;
  EXPECT_TRUE(redacted.ends_with("segment-000005.ts\n#EXT-X-ENDLIST")) << redacted;
  // The playlist as written had one more line feed than its diagnostic copy,
  // and named its files by their paths.
  std::size_t playlist_bytes = redacted.size() + 1 + 6 * (folder.string().size() + 1);
  EXPECT_EQ(HlsFixture::read(folder / "diagnostic.txt"),
            "playlist_bytes=" + std::to_string(playlist_bytes) +
                "\nsegments=6\nbyterange_tags=0\nkey_tags=0\nmap_tags=0\n"
                "discontinuity_tags=0\nmedia_sequence=#EXT-X-MEDIA-SEQUENCE:3\n"
                "discontinuity_sequence=absent\nfirst_segment_bytes=1000\n"
                "first_segment_mod_188=60\nprobe_packets=5\nsynchronized_packets=5\n"
                "pat_packets=5\nscrambled_packets=0\n");
  EXPECT_EQ(HlsFixture::read(folder / "first-segment-head.bin"), junk);
  // No header block, token, cookie or service address in any of them.
  for (const char* name : {"diagnostic-window.m3u8", "diagnostic.txt", "first-segment-head.bin"}) {
    std::string text = HlsFixture::read(folder / name);
    for (const std::string& secret : f.cloud.secrets()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name;
    }
    EXPECT_EQ(text.find("X-Qel-Lease"), std::string::npos) << name;
    EXPECT_EQ(text.find("localhost"), std::string::npos) << name;
    EXPECT_EQ(text.find("?t="), std::string::npos) << name;
    EXPECT_EQ(text.find("&t="), std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace zoz::ai_subtitles::job_testing
