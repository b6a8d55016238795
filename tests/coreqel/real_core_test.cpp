// The host against the product's core on media made by ffmpeg: opening,
// status, media info, track changes and transport, and the PCM the host
// renders into a manual output device.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "coreqel/audio_processing.h"
#include "coreqel/core_session.h"
#include "host_fixture.h"
#include "media_fixtures.h"

namespace zoz::coreqel {
namespace {

using support::Json;
using testing::Host;
using testing::ManualAudioScript;
using testing::TempDir;

class RealCore : public ::testing::Test {
 protected:
  void SetUp() override {
    set_core_library_base_folder(testing::real_core_library().parent_path());
  }
  void TearDown() override { set_core_library_base_folder(std::nullopt); }

  Json open_and_play(Host& host, const std::filesystem::path& media) {
    std::string payload = Json{{"path", media.string()}}.dump();
    host.ok("open_playback_core_media", payload);
    EXPECT_TRUE(testing::eventually(
        [&] {
          auto state = host.ok("get_playback_core_status")["state"];
          return state == "ready" || state == "playing";
        },
        std::chrono::seconds(10)));
    host.ok("play_playback_core");
    Json status;
    EXPECT_TRUE(testing::eventually(
        [&] {
          status = host.ok("get_playback_core_status");
          return status["state"] == "playing";
        },
        std::chrono::seconds(10)));
    return status;
  }

  TempDir dir;
};

// Renders `seconds` of device audio in 20 ms pieces at about real time.
std::vector<float> record(testing::ManualAudioBackend& device, double seconds, int rate,
                          int channels) {
  std::vector<float> out;
  const std::size_t piece = static_cast<std::size_t>(rate) / 50;
  for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto got = device.render(piece);
    if (got.empty()) got.assign(piece * static_cast<std::size_t>(channels), 0.0f);
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

// The samples from `from` on without the gaps where the device ran dry (runs
// of eight or more exact zeros), so that a loaded machine does not skew
// the level or the frequency.
std::vector<float> audible(const std::vector<float>& samples, std::size_t from) {
  std::vector<float> out;
  std::size_t i = from;
  while (i < samples.size()) {
    std::size_t zeros = 0;
    while (i + zeros < samples.size() && samples[i + zeros] == 0.0f) ++zeros;
    if (zeros < 8) out.insert(out.end(), samples.begin() + i, samples.begin() + i + zeros);
    i += zeros;
    if (i < samples.size()) out.push_back(samples[i++]);
  }
  return out;
}

double rms_of(const std::vector<float>& samples, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(samples.size() - from));
}

// Rising zero crossings per second of a mono signal.
double frequency_of(const std::vector<float>& samples, std::size_t from, int rate) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  return crossings * rate / static_cast<double>(samples.size() - from);
}

// The level change the host's equaliser gives a 1 kHz stereo tone at 48 kHz.
double equaliser_gain_db(const std::array<float, kEqualizerBands>& gains) {
  AudioProcessingSettings settings;
  settings.equalizer_enabled = true;
  settings.band_gains_db = gains;
  CoreAudioDspState dsp;
  double in = 0;
  double out = 0;
  for (int block = 0; block < 20; ++block) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 4800; ++i) {
      auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
      samples.push_back(v);
      samples.push_back(v);
    }
    auto original = samples;
    process_core_audio(samples.data(), samples.size(), 2, 48000, settings, dsp);
    if (block < 10) continue;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      in += double(original[i]) * original[i];
      out += double(samples[i]) * samples[i];
    }
  }
  return 10 * std::log10(out / in);
}

// A FIFO named like a medium would wait for a writer for ever, a link to a
// device would never end and an empty file holds nothing: each is refused at
// once by the open, the thumbnail and the availability check, and the same
// window then opens a good file.
TEST_F(RealCore, FilesThatAreNotRegularOrHoldNothingAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir.path() / "f.mp4").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.mkv");
  { std::ofstream(dir.path() / "empty.mp4"); }
  Host host;
  for (const char* name : {"f.mp4", "zero.mkv", "empty.mp4"}) {
    const std::string path = (dir.path() / name).string();
    auto error = host.error("open_playback_core_media", Json{{"path", path}}.dump());
    EXPECT_EQ(error["code"], "playback_core_open_failed") << name;
    EXPECT_EQ(error["message"], "ZoziveDed Core 打开失败，错误码 2") << name;
    EXPECT_EQ(host.ok("get_local_media_thumbnail", Json{{"path", path}, {"position", 1}}.dump()),
              Json())
        << name;
    EXPECT_EQ(host.ok("is_local_playback_media_available", Json{{"path", path}}.dump()), false)
        << name;
  }
  // A playlist whose part is the FIFO fails too, rather than waiting.
  {
    std::ofstream(dir.path() / "list.m3u8")
        << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nf.mp4\n#EXT-X-ENDLIST\n";
  }
  EXPECT_EQ(host.error("open_playback_core_media",
                       Json{{"path", (dir.path() / "list.m3u8").string()}}.dump())["code"],
            "playback_core_open_failed");
  auto media = testing::make_test_pattern_video(dir.path(), 2);
  ASSERT_FALSE(media.empty());
  open_and_play(host, media);
  EXPECT_EQ(host.ok("get_playback_core_status")["mediaPath"], media.string());
}

TEST_F(RealCore, OpensALocalFilePlaysSwitchesTrackPausesAndCloses) {
  auto media = testing::make_two_track_video(dir.path(), 6);
  ASSERT_FALSE(media.empty());
  Host host;
  auto playing = open_and_play(host, media);
  EXPECT_EQ(playing["mediaPath"], media.string());
  EXPECT_NEAR(playing["duration"].get<double>(), 6.0, 0.2);

  auto info = host.ok("get_playback_core_media_info");
  ASSERT_EQ(info["audioTracks"].size(), 2u);
  EXPECT_EQ(info["videoWidth"], 320);
  EXPECT_NEAR(info["videoFps"].get<double>(), 25.0, 0.01);
  EXPECT_EQ(info["audioTracks"][0]["language"], "eng");
  EXPECT_EQ(info["audioTracks"][1]["language"], "fra");
  EXPECT_EQ(info["audioSelectedIndex"], info["audioTracks"][0]["trackIndex"]);

  auto second = info["audioTracks"][1]["trackIndex"].get<int>();
  host.ok("select_playback_core_audio_track", Json{{"index", second}}.dump());
  EXPECT_TRUE(testing::eventually([&] {
    auto now = host.ok("get_playback_core_media_info");
    return now["audioSelectedIndex"] == second && now["audioTracks"][1]["selected"] == true;
  }));

  EXPECT_EQ(host.ok("pause_playback_core")["state"], "paused");
  double frozen = host.ok("get_playback_core_status")["currentTime"];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NEAR(host.ok("get_playback_core_status")["currentTime"].get<double>(), frozen, 0.05);
  host.ok("play_playback_core");
  EXPECT_TRUE(testing::eventually([&] {
    return host.ok("get_playback_core_status")["currentTime"].get<double>() > frozen + 0.2;
  }));
  auto status = host.ok("get_playback_core_status");
  EXPECT_EQ(status["firstVideoFrame"], true);
  EXPECT_EQ(status["projection"]["capabilityMatrix"]["canSeek"], true);

  auto closed = host.ok("close_playback_core");
  EXPECT_EQ(closed["message"], "ZoziveDed Core 会话已释放");
  EXPECT_FALSE(check_core_global_state());
}

TEST_F(RealCore, ThePcmReachesTheDeviceConvertedAtItsRateWithVolumeAndEqualiser) {
  auto media = testing::make_tone_video(dir.path(), 12, 1000, 0.5);
  ASSERT_FALSE(media.empty());
  Host host;
  ManualAudioScript mono16;
  mono16.config = {1, 44100, AudioSampleFormat::i16};
  host.audio()->set_script(mono16);
  open_and_play(host, media);

  auto full = audible(record(*host.audio(), 1.5, 44100, 1), 0);
  ASSERT_GT(full.size(), 44100u);
  const std::size_t settle = 44100 / 4;
  double level = rms_of(full, settle);
  EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.03);
  EXPECT_NEAR(frequency_of(full, settle, 44100), 1000.0, 15.0);

  host.ok("set_playback_core_volume", R"({"volume":0.5})");
  auto half = audible(record(*host.audio(), 0.6, 44100, 1), 0);
  EXPECT_NEAR(rms_of(half, 4410) / level, 0.5, 0.03);

  host.ok("set_playback_core_volume", R"({"volume":1})");
  host.ok("set_playback_core_equalizer", R"({"bass":0,"mid":-12,"treble":0})");
  // Queued audio was processed before the change; take what came after.
  auto cut = audible(record(*host.audio(), 2.5, 44100, 1), 44100 * 2);
  ASSERT_GT(cut.size(), 44100u / 4);
  double cut_db = 20 * std::log10(rms_of(cut, 0) / level);
  double expected = equaliser_gain_db({0, 0, 0, 0, -12, -12, -12, 0, 0, 0});
  EXPECT_LT(expected, -12.0);
  EXPECT_NEAR(cut_db, expected, 1.0);
  EXPECT_NEAR(frequency_of(cut, 0, 44100), 1000.0, 15.0);
  host.ok("close_playback_core");
}

}  // namespace
}  // namespace zoz::coreqel
