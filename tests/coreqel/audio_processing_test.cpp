// Sound modes, the equaliser and the spectrum: the DSP on synthetic tones and
// the three commands.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "coreqel/audio_output.h"
#include "coreqel/audio_processing.h"
#include "coreqel/session_slot.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using testing::FakeCore;
using testing::Host;

// The tone is interleaved, with the same value in every channel of a frame, so the result holds
// frames * channels samples. The phase starts at zero on each call, so blocks made one after
// another join without a click only when a whole number of cycles fits. 1000 Hz over 4800 frames
// at 48000 is exactly 100 cycles.
std::vector<std::int16_t> tone(double frequency, double amplitude, std::size_t frames,
                               int channels = 2, double rate = 48000) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < frames; ++i) {
    // An amplitude of 1.0 reaches 32767, the largest sample. Anything above it would no longer fit
    // the 16-bit cast.
    auto v = static_cast<std::int16_t>(
        std::round(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

// Only the first channel is measured, which is enough because tone() fills the channels alike.
// More frames than skip_frames must be present, otherwise n stays 0 and the quotient is no number.
double rms(const std::vector<std::int16_t>& samples, std::size_t skip_frames, int channels = 2) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = skip_frames * channels; i < samples.size(); i += channels) {
    sum += double(samples[i]) * samples[i];
    ++n;
  }
  return std::sqrt(sum / n);
}

// The 20 in front of the logarithm is for amplitude ratios: half the level gives about -6 dB and
// an unchanged level gives 0.
double db(double ratio) {
  return 20 * std::log10(ratio);
}

// Runs a tone through a mode long enough for the smoothing to settle and
// answers its level change in dB.
double gain_db(AudioProcessingMode mode, double frequency, bool eq = false,
               std::array<float, kEqualizerBands> gains = {}) {
  AudioProcessingSettings settings;
  settings.mode = mode;
  settings.equalizer_enabled = eq;
  settings.band_gains_db = gains;
  // One state serves all the blocks, so whatever the processing carries from block to block runs
  // on as in continuous playback. A new state per block would measure the start-up again and
  // again.
  CoreAudioDspState dsp;
  std::vector<std::int16_t> last;
  // 40 blocks of 4800 frames are four seconds at 48000.
  for (int block = 0; block < 40; ++block) {
    // Processing works in place, so each round needs a fresh tone. Reusing the buffer would apply
    // the mode on top of its own output.
    last = tone(frequency, 0.25, 4800);
    process_core_audio(last.data(), last.size(), 2, 48000, settings, dsp);
  }
  // Only the second half of the last block counts, frames 2400 to 4799, set against the same
  // frames of the untouched tone. Rounding and phase are then equal on both sides, and a mode that
  // does nothing gives 0 dB.
  return db(rms(last, 2400) / rms(tone(frequency, 0.25, 4800), 2400));
}

// Names are compared as they stand, without changing case, trimming blanks or treating an
// underscore as a hyphen.
TEST(AudioProcessing, ModeNamesMatchExactly) {
  EXPECT_EQ(parse_audio_processing_mode("surround"), AudioProcessingMode::surround);
  EXPECT_EQ(parse_audio_processing_mode("deep-bass"), AudioProcessingMode::deep_bass);
  for (const char* bad : {"Night", "deep_bass", "", " original"}) {
    EXPECT_FALSE(parse_audio_processing_mode(bad)) << bad;
  }
}

TEST(AudioProcessing, OriginalModeLeavesTheSamplesAlone) {
  auto samples = tone(1000, 0.5, 4800);
  auto before = samples;
  CoreAudioDspState dsp;
  process_core_audio(samples.data(), samples.size(), 2, 48000, AudioProcessingSettings{}, dsp);
  EXPECT_EQ(samples, before);
  // With default settings no peaking filter is even set up in the state.
  EXPECT_TRUE(dsp.peaking.empty());
}

// The bass gains its lead by lowering everything else: 50 Hz stays where it was and 2000 Hz falls
// by about 5.5 dB, a factor of 0.53. Full-scale bass therefore needs no level above the original.
TEST(AudioProcessing, DeepBassKeepsBassLevelAndLowersTheRestByTheHeadroom) {
  EXPECT_NEAR(gain_db(AudioProcessingMode::deep_bass, 50), 0.0, 0.8);
  EXPECT_NEAR(gain_db(AudioProcessingMode::deep_bass, 2000), -5.5, 0.5);
}

TEST(AudioProcessing, EqualiserBandsCutAndBoostAroundTheirCentres) {
  // The empty braces set all bands to 0 dB, so the one assigned below is the only one at work.
  std::array<float, kEqualizerBands> cut{};
  cut[5] = -12;  // 1 kHz
  EXPECT_NEAR(gain_db(AudioProcessingMode::original, 1000, true, cut), -12.0, 0.5);
  // The same gains with the switch off change nothing: equalizer_enabled decides, not the gains.
  EXPECT_NEAR(gain_db(AudioProcessingMode::original, 1000, false, cut), 0.0, 0.01);
  std::array<float, kEqualizerBands> boost{};
  boost[7] = 6;  // 4 kHz, taken back by the headroom elsewhere
  // A boost of 6 dB is paid for by lowering the whole signal by 6 dB, so the boosted band ends at
  // 6 - 6 = 0. At 250 Hz only the lowering is left, hence -6. The cut above calls for no headroom
  // and shows its full -12.
  EXPECT_NEAR(gain_db(AudioProcessingMode::original, 4000, true, boost), 0.0, 0.5);
  EXPECT_NEAR(gain_db(AudioProcessingMode::original, 250, true, boost), -6.0, 0.5);
}

TEST(AudioProcessing, TheLimiterKeepsPeaksNearMinusOneDecibel) {
  AudioProcessingSettings settings;
  settings.mode = AudioProcessingMode::dialogue;
  CoreAudioDspState dsp;
  std::int16_t peak = 0;
  for (int block = 0; block < 20; ++block) {
    auto loud = tone(2000, 1.0, 4800);
    process_core_audio(loud.data(), loud.size(), 2, 48000, settings, dsp);
    // Blocks 0 to 5 are left out while the limiter settles; the peak is taken over the last 14.
    if (block > 5) {
      // The template argument is spelled out because std::abs answers an int, and deduction from
      // two different types would not compile.
      for (auto s : loud) peak = std::max<std::int16_t>(peak, std::abs(s));
    }
  }
  // 0.8912509 is 10^(-1/20), one decibel below full scale, which is 29204 as a sample. The extra 1
  // % allows peaks up to about 29495.
  EXPECT_LE(peak, 0.8912509 * 32767 * 1.01);
}

TEST(AudioProcessing, NightModeCompressesLoudPassages) {
  double loud = gain_db(AudioProcessingMode::night, 1000);
  AudioProcessingSettings settings;
  settings.mode = AudioProcessingMode::night;
  CoreAudioDspState dsp;
  std::vector<std::int16_t> quiet;
  // gain_db() has its amplitude fixed at 0.25, so the quiet tone needs a loop of its own, with the
  // same block count and the same half measured.
  for (int block = 0; block < 40; ++block) {
    quiet = tone(1000, 0.01, 4800);
    process_core_audio(quiet.data(), quiet.size(), 2, 48000, settings, dsp);
  }
  double quiet_gain = db(rms(quiet, 2400) / rms(tone(1000, 0.01, 4800), 2400));
  // A -12 dBFS tone is pulled down, a -40 dBFS tone gets the make-up gain.
  EXPECT_LT(loud, quiet_gain - 3);
  EXPECT_GT(quiet_gain, 2.0);
}

TEST(AudioProcessing, SurroundWidensStereoButNotMono) {
  AudioProcessingSettings settings;
  settings.mode = AudioProcessingMode::surround;
  CoreAudioDspState stereo_dsp;
  std::vector<std::int16_t> stereo;
  for (int block = 0; block < 40; ++block) {
    stereo.clear();
    // Constant samples instead of a tone let the result be read straight from the last frame. With
    // L = 8000 and R = 0 the middle is 4000 and the side is 4000, and 4000 * 1.32 = 5280.
    for (int i = 0; i < 4800; ++i) {
      stereo.push_back(8000);
      stereo.push_back(0);
    }
    process_core_audio(stereo.data(), stereo.size(), 2, 48000, settings, stereo_dsp);
  }
  // Side raised by 32 %: L = 4000 + 5280, R = 4000 - 5280.
  EXPECT_NEAR(stereo[stereo.size() - 2], 9280, 40);
  EXPECT_NEAR(stereo[stereo.size() - 1], -1280, 40);

  // Mono gets a state of its own so that nothing left from the stereo run reaches it. One channel
  // has no side signal to raise, and the level must stay at 8000.
  CoreAudioDspState mono_dsp;
  std::vector<std::int16_t> mono(4800, 8000);
  for (int block = 0; block < 40; ++block) {
    mono.assign(4800, 8000);
    process_core_audio(mono.data(), mono.size(), 1, 48000, settings, mono_dsp);
  }
  EXPECT_NEAR(mono.back(), 8000, 40);
}

TEST(AudioProcessing, ProcessingRefusesUnusableBlocks) {
  AudioProcessingSettings settings;
  settings.mode = AudioProcessingMode::surround;
  // A zero, negative, not-a-number or infinite rate must leave the block as it came, sample for
  // sample, although the mode asks for processing.
  for (double rate : {0.0, -48000.0, std::nan(""), static_cast<double>(INFINITY)}) {
    auto samples = tone(1000, 0.5, 100);
    auto before = samples;
    CoreAudioDspState dsp;
    process_core_audio(samples.data(), samples.size(), 2, rate, settings, dsp);
    EXPECT_EQ(samples, before);
  }
  // Six channels are refused in the same way, with a valid rate, so the channel count alone is the
  // reason.
  auto six = tone(1000, 0.5, 100, 6);
  auto before = six;
  CoreAudioDspState dsp;
  process_core_audio(six.data(), six.size(), 6, 48000, settings, dsp);
  EXPECT_EQ(six, before);
}

TEST(AudioSpectrum, RunsOnlyWhilePolledOnEverySixthBlock) {
  auto state = new_core_audio_state();
  auto block = tone(1000, 0.5, 1024);
  analyse_core_audio_spectrum(*state, block.data(), block.size(), 2, 48000);
  // This poll does two things: it shows that the block before it produced no result, and it marks
  // the spectrum as wanted for the blocks that follow.
  EXPECT_EQ(poll_core_audio_spectrum(*state).sequence, 0u);
  for (int i = 0; i < 12; ++i)
    analyse_core_audio_spectrum(*state, block.data(), block.size(), 2, 48000);
  auto polled = poll_core_audio_spectrum(*state);
  EXPECT_EQ(polled.sequence, 2u);
  // 1 kHz lies between the 800 Hz and 1200 Hz bands; far bands stay low.
  EXPECT_GT(polled.bands[7], polled.bands[0]);
  EXPECT_GT(polled.bands[7], polled.bands[15]);
  EXPECT_GT(polled.energy, 0.0f);
  // Each analysis moves the peak 82 % of the way to the new value: 0 to 0.41, then 0.41 + 0.82 *
  // 0.09 = 0.4838.
  EXPECT_NEAR(polled.peak, 0.5 * (1 - 0.18 * 0.18), 0.01);  // two rising blends of 0.82

  // Very short blocks still count towards the six: the third analysis happens and pulls the peak
  // down from its earlier value.
  std::vector<std::int16_t> tiny(14, 1000);  // seven frames
  for (int i = 0; i < 6; ++i)
    analyse_core_audio_spectrum(*state, tiny.data(), tiny.size(), 2, 48000);
  auto pulled = poll_core_audio_spectrum(*state);
  EXPECT_EQ(pulled.sequence, 3u);
  EXPECT_LT(pulled.peak, polled.peak);

  // A reset takes the sequence back to 0 along with the bands, so a reader may see the number go
  // down.
  reset_core_audio_output(*state);
  auto cleared = poll_core_audio_spectrum(*state);
  EXPECT_EQ(cleared.sequence, 0u);
  EXPECT_EQ(cleared.bands[7], 0.0f);
}

TEST(AudioCommands, ModeAndBandsAreCheckedBeforeTheSession) {
  Host host;
  auto bands = [](std::string list) {
    return R"({"mode":"dialogue","equalizerEnabled":true,"bands":[)" + list + "]}";
  };
  // Both the mode and the band list are wrong here, and the answer names the mode, so the mode is
  // checked first.
  auto mode = host.error("set_playback_core_audio_processing",
                         R"({"mode":"Night","equalizerEnabled":true,"bands":[1]})");
  EXPECT_EQ(mode["code"], "playback_audio_mode_invalid");
  EXPECT_EQ(mode["message"], "声音模式无效");
  // Nine bands, eleven bands, and ten bands with one gain beyond the limit: count and range share
  // one error.
  for (std::string list :
       {"0,0,0,0,0,0,0,0,0", "0,0,0,0,0,0,0,0,0,0,0", "0,0,0,0,0,12.5,0,0,0,0"}) {
    auto error = host.error("set_playback_core_audio_processing", bands(list));
    EXPECT_EQ(error["code"], "playback_equalizer_invalid");
    EXPECT_EQ(error["message"], "10 段均衡器增益必须在 -12 dB 到 +12 dB 之间");
  }
  // Exactly 12 and -12 are allowed. Only after these checks pass does the absent session become
  // the answer.
  auto no_session =
      host.error("set_playback_core_audio_processing", bands("12,-12,0,0,0,0,0,0,0,0"));
  EXPECT_EQ(no_session["code"], "playback_core_session_unavailable");
  auto eq = host.error("set_playback_core_equalizer", R"({"bass":12.01,"mid":0,"treble":0})");
  EXPECT_EQ(eq["message"], "均衡器增益必须在 -12 dB 到 +12 dB 之间");
  // A string among the bands fails while the arguments are being read, before the command's own
  // checks. Such a rejection is a plain JSON string, not an object with a code.
  auto argument = host.call("set_playback_core_audio_processing",
                            R"({"mode":"night","equalizerEnabled":true,"bands":[1,"2"]})");
  EXPECT_EQ(argument.kind, testing::Answer::Kind::rejected);
  EXPECT_TRUE(argument.json().is_string());
}

TEST(AudioCommands, SettingsReachTheSessionsAudioState) {
  FakeCore fake;
  Host host;
  host.ok("open_playback_core_media", R"({"path":"/media/a.mp4"})");
  auto slot = find_core_session(*host.state().playback_core_registry, "player-1");
  // The settings are returned as a copy and both locks end with the call, so the next command
  // finds them free.
  auto settings = [&] {
    auto state = slot->state.lock();
    return **(*state)->session->context->audio->settings.lock();
  };
  host.ok("set_playback_core_audio_processing",
          R"({"mode":"deep-bass","equalizerEnabled":true,"bands":[12,-12,1,2,3,4,5,6,7,8]})");
  EXPECT_EQ(settings().mode, AudioProcessingMode::deep_bass);
  EXPECT_TRUE(settings().equalizer_enabled);
  EXPECT_EQ(settings().band_gains_db[1], -12.0f);

  // The three-band command also puts the mode back to original, replacing the deep bass set above.
  // A gain of 0.005 is too small to count and leaves the equaliser off, while 0.01 below turns it
  // on.
  host.ok("set_playback_core_equalizer", R"({"bass":0,"mid":0.005,"treble":0})");
  EXPECT_EQ(settings().mode, AudioProcessingMode::original);
  EXPECT_FALSE(settings().equalizer_enabled);
  host.ok("set_playback_core_equalizer", R"({"bass":3,"mid":0.01,"treble":-2})");
  EXPECT_TRUE(settings().equalizer_enabled);
  // Bass spreads over bands 0 to 3, mid over 4 to 6 and treble over 7 to 9.
  EXPECT_EQ(settings().band_gains_db,
            (std::array<float, 10>{3, 3, 3, 3, 0.01f, 0.01f, 0.01f, -2, -2, -2}));

  auto spectrum = host.ok("get_playback_core_audio_spectrum");
  EXPECT_EQ(spectrum["bands"].size(), 16u);
  EXPECT_EQ(spectrum["sequence"], 0);
  // A window without a session gets sixteen zero bands rather than an error, so the caller can
  // keep polling.
  auto none = host.ok("get_playback_core_audio_spectrum", "{}", "player-2");
  EXPECT_EQ(none["bands"], support::Json(std::vector<double>(16, 0.0)));
  EXPECT_EQ(none["energy"], 0.0);
}

}  // namespace
}  // namespace zoz::coreqel
