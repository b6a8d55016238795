/*
 * Shapes 16-bit blocks in place and measures their spectrum. For each block the settings become
 * target gains, the state kept in `CoreAudioDspState` glides toward them, filter coefficients are
 * rebuilt from that state, and each frame then passes through shelf, band filters, headroom,
 * widening, night compressor and limiter. Filter memory and gains carry over from block to block,
 * so one stream's blocks must arrive in order with the same state. The spectrum half is separate:
 * a stateless measurement of a block's tail, then a blend into smoothed levels. Nothing here
 * locks, so callers must serialise access to both states.
 */
#include "coreqel/audio_processing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zoz::coreqel {
namespace {

constexpr std::array<double, kEqualizerBands> kBandCentres = {31,   62,   125,  250,  500,
                                                              1000, 2000, 4000, 8000, 16000};
constexpr std::array<double, kSpectrumBands> kSpectrumCentres = {
    60, 90, 140, 220, 340, 520, 800, 1200, 1800, 2700, 4000, 5800, 8000, 11000, 14000, 17000};

using Preset = std::array<float, kEqualizerBands>;
// Gains in dB, in the order of `kBandCentres`; `targets_of` adds the user's gains to them when the
// equaliser is on.
constexpr Preset kPresetOriginal = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Preset kPresetDialogue = {-2.5f, -2, -1.5f, -1, 0, 1.5f, 3, 2, 0, -1};
constexpr Preset kPresetNight = {-2, -1, 0, 0.5f, 1, 1, 0.5f, 0, -1, -2};
constexpr Preset kPresetDeepBass = {0, 0, 0, -1, -1, 0, 0, 0, 0, 0};
constexpr Preset kPresetClearVoice = {-1, -1, -1, -2, -1, 0.5f, 2.5f, 1.5f, 0.5f, -0.5f};

const Preset& preset(AudioProcessingMode mode) {
  switch (mode) {
    case AudioProcessingMode::dialogue:
      return kPresetDialogue;
    case AudioProcessingMode::night:
      return kPresetNight;
    case AudioProcessingMode::deep_bass:
      return kPresetDeepBass;
    case AudioProcessingMode::clear_voice:
      return kPresetClearVoice;
    case AudioProcessingMode::original:
    case AudioProcessingMode::surround:
      break;
  }
  return kPresetOriginal;
}

// Coefficients are already divided by a0, and the defaults pass the signal through unchanged. The
// two delay values belong to the caller, so one filter can serve both channels, each with its own
// memory.
struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

  // Transposed direct form II.
  float run(float x, std::array<float, 2>& s) const {
    float y = b0 * x + s[0];
    s[0] = b1 * x - a1 * y + s[1];
    s[1] = b2 * x - a2 * y;
    return y;
  }
};

// The gain at the centre is a squared, hence the division by 40: 6 dB gives about 2.0. At 0 dB
// numerator and denominator match, so the filter does nothing.
Biquad peaking_filter(double centre, double gain_db, double fs) {
  // Keeps the centre below half the sample rate, where the filter would stop being stable. At
  // 32000 Hz the 16000 Hz band moves to 14400 Hz.
  double f = std::min(centre, 0.45 * fs);
  double w = 2 * std::numbers::pi * f / fs;
  double a = std::pow(10.0, gain_db / 40);
  double alpha = std::sin(w) / 2.4;
  double a0 = 1 + alpha / a;
  return {static_cast<float>((1 + alpha * a) / a0), static_cast<float>(-2 * std::cos(w) / a0),
          static_cast<float>((1 - alpha * a) / a0), static_cast<float>(-2 * std::cos(w) / a0),
          static_cast<float>((1 - alpha / a) / a0)};
}

// Low shelf with its corner at 105 Hz; like the peaking filter, it passes the signal unchanged at
// 0 dB.
Biquad bass_shelf(double shelf_db, double fs) {
  double f = std::min(0.45 * fs, 105.0);
  double w = 2 * std::numbers::pi * f / fs;
  double a = std::pow(10.0, shelf_db / 40);
  double cw = std::cos(w);
  double beta = 2 * std::sqrt(a) * (std::sin(w) / 2) * std::sqrt((a + 1 / a) * 0.28205132 + 2);
  double a0 = (a + 1) + (a - 1) * cw + beta;
  return {static_cast<float>(a * ((a + 1) - (a - 1) * cw + beta) / a0),
          static_cast<float>(2 * a * ((a - 1) - (a + 1) * cw) / a0),
          static_cast<float>(a * ((a + 1) - (a - 1) * cw - beta) / a0),
          static_cast<float>(-2 * ((a - 1) + (a + 1) * cw) / a0),
          static_cast<float>(((a + 1) + (a - 1) * cw - beta) / a0)};
}

// The values the smoothed state moves toward. `active` is false when the settings alone ask for no
// audible change.
struct Targets {
  std::array<float, kEqualizerBands> bands{};
  float bass = 0;
  float surround = 0;
  float night = 0;
  bool active = false;
};

Targets targets_of(const AudioProcessingSettings& settings) {
  Targets targets;
  const Preset& base = preset(settings.mode);
  for (std::size_t j = 0; j < kEqualizerBands; ++j) {
    // The limit applies to the sum: a preset gain of 3 dB plus a user gain of 11 dB gives 12, not
    // 14. With the equaliser off the preset still applies.
    targets.bands[j] = settings.equalizer_enabled
                           ? std::clamp(base[j] + settings.band_gains_db[j], -12.0f, 12.0f)
                           : base[j];
    if (std::fabs(targets.bands[j]) >= 0.01f) targets.active = true;
  }
  targets.bass = settings.mode == AudioProcessingMode::deep_bass ? 1.0f : 0.0f;
  targets.surround = settings.mode == AudioProcessingMode::surround ? 1.0f : 0.0f;
  targets.night = settings.mode == AudioProcessingMode::night ? 1.0f : 0.0f;
  // Surround has flat bands, and user gains can cancel the night or deep-bass preset, so the band
  // check alone could miss these modes.
  if (settings.mode == AudioProcessingMode::night ||
      settings.mode == AudioProcessingMode::deep_bass ||
      settings.mode == AudioProcessingMode::surround) {
    targets.active = true;
  }
  return targets;
}

bool bands_quiet(const CoreAudioDspState& dsp) {
  return std::all_of(dsp.band_gains_db.begin(), dsp.band_gains_db.end(),
                     [](float g) { return std::fabs(g) < 0.01f; });
}

// No absolute value is needed: the amounts start at 0 and move part of the way toward 0 or 1, so
// they don't go negative.
bool amounts_quiet(const CoreAudioDspState& dsp) {
  return dsp.bass_amount < 0.001f && dsp.surround_amount < 0.001f && dsp.night_amount < 0.001f;
}

std::int16_t to_sample(float value) {
  double scaled = std::round(static_cast<double>(std::clamp(value, -1.0f, 1.0f)) * 32767.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Moves part of the way to the new value, with separate speeds up and down. From 0.2 to 0.7 at
// 0.68 gives 0.54; from 0.7 to 0.2 at 0.24 gives 0.58.
float blend(float current, float fresh, float rising, float falling) {
  return current + (fresh - current) * (fresh > current ? rising : falling);
}

}  // namespace

std::optional<AudioProcessingMode> parse_audio_processing_mode(std::string_view text) {
  if (text == "original") return AudioProcessingMode::original;
  if (text == "dialogue") return AudioProcessingMode::dialogue;
  if (text == "night") return AudioProcessingMode::night;
  if (text == "deep-bass") return AudioProcessingMode::deep_bass;
  if (text == "clear-voice") return AudioProcessingMode::clear_voice;
  if (text == "surround") return AudioProcessingMode::surround;
  return std::nullopt;
}

// Linear factors, not dB: 1.2589254 is +2 dB, 1.1885022 is +1.5 dB and 1.1220185 is +1 dB.
float centre_gain_target(AudioProcessingMode mode) {
  switch (mode) {
    case AudioProcessingMode::dialogue:
      return 1.2589254f;
    case AudioProcessingMode::night:
      return 1.1220185f;
    case AudioProcessingMode::clear_voice:
      return 1.1885022f;
    case AudioProcessingMode::original:
    case AudioProcessingMode::deep_bass:
    case AudioProcessingMode::surround:
      break;
  }
  return 1.0f;
}

bool apply_audio_equalizer(AudioProcessingSettings& settings, std::string_view mode,
                           bool equalizer_enabled,
                           const std::array<float, kEqualizerBands>& gains_db) {
  auto parsed = parse_audio_processing_mode(mode);
  if (!parsed) return false;
  for (std::size_t j = 0; j < kEqualizerBands; ++j) {
    // Stored even when the flag is off; `targets_of` ignores the gains until it is on.
    settings.band_gains_db[j] = std::clamp(gains_db[j], -12.0f, 12.0f);
  }
  settings.mode = *parsed;
  settings.equalizer_enabled = equalizer_enabled;
  return true;
}

void process_core_audio(std::int16_t* samples, std::size_t sample_count, std::size_t channels,
                        double sample_rate, const AudioProcessingSettings& settings,
                        CoreAudioDspState& dsp) {
  if (channels != 1 && channels != 2) return;
  if (sample_count < channels) return;
  if (!(sample_rate > 0) || !std::isfinite(sample_rate)) return;
  const Targets targets = targets_of(settings);
  // Skips the block, leaving its samples bit-exact, only when both the targets and the state are
  // at rest. After a switch back to flat settings the state is still gliding down, and stopping
  // early would make the sound jump.
  if (bands_quiet(dsp) && amounts_quiet(dsp) && dsp.limiter_gain >= 0.999f && !targets.active) {
    return;
  }
  const double fs = sample_rate;
  const std::size_t frames = sample_count / channels;

  // The step grows with block length, so the glide takes the same time whatever the block size:
  // 480 frames at 48000 Hz last 10 ms and give 1 - exp(-0.25), about 0.22.
  const float g = static_cast<float>(1 - std::exp(-(static_cast<double>(frames) / fs) / 0.04));
  for (std::size_t j = 0; j < kEqualizerBands; ++j) {
    dsp.band_gains_db[j] += (targets.bands[j] - dsp.band_gains_db[j]) * g;
  }
  dsp.bass_amount += (targets.bass - dsp.bass_amount) * g;
  dsp.surround_amount += (targets.surround - dsp.surround_amount) * g;

  // Only grows, so existing filter memory survives; clearing it between blocks would cause clicks.
  if (dsp.peaking.size() < channels * kEqualizerBands) {
    dsp.peaking.resize(channels * kEqualizerBands, {0, 0});
  }
  if (dsp.shelf.size() < channels) dsp.shelf.resize(channels, {0, 0});

  std::array<Biquad, kEqualizerBands> peaks;
  for (std::size_t j = 0; j < kEqualizerBands; ++j) {
    peaks[j] = peaking_filter(kBandCentres[j], dsp.band_gains_db[j], fs);
  }
  const double shelf_db = 5.5 * std::clamp(static_cast<double>(dsp.bass_amount), 0.0, 1.0);
  const Biquad shelf = bass_shelf(shelf_db, fs);
  // Starting from the shelf gain, which is at least 0, keeps the headroom factor at or below 1. A
  // full 5.5 dB shelf with no louder band gives about 0.53. Overlapping boosts can still add up
  // beyond this; the limiter handles those peaks.
  double loudest = shelf_db;
  for (float gain : dsp.band_gains_db) loudest = std::max(loudest, static_cast<double>(gain));
  const float headroom = static_cast<float>(std::pow(10.0, -loudest / 20));

  // Per-frame factors, unlike the per-block `g`. `attack` and `release` are the share of the old
  // envelope kept, so they are used as 1 minus the value; the other two are the step itself.
  const float night_step = static_cast<float>(1 - std::exp(-1 / (0.05 * fs)));
  const float attack = static_cast<float>(std::exp(-1 / (0.01 * fs)));
  const float release = static_cast<float>(std::exp(-1 / (0.25 * fs)));
  const float limiter_release = static_cast<float>(1 - std::exp(-1 / (0.1 * fs)));

  std::array<float, 2> frame{};
  for (std::size_t i = 0; i < frames; ++i) {
    std::int16_t* at = samples + i * channels;
    dsp.night_amount += (targets.night - dsp.night_amount) * night_step;
    for (std::size_t c = 0; c < channels; ++c) {
      float x = static_cast<float>(at[c]) / 32767.0f;
      x = shelf.run(x, dsp.shelf[c]);
      for (std::size_t j = 0; j < kEqualizerBands; ++j) {
        x = peaks[j].run(x, dsp.peaking[c * kEqualizerBands + j]);
      }
      frame[c] = x * headroom;
    }
    // Widens by scaling the difference of the channels by up to 1.32 while their sum stays the
    // same: 0.5 and 0.1 become 0.564 and 0.036.
    if (channels == 2 && dsp.surround_amount > 0.0001f) {
      float mid = (frame[0] + frame[1]) / 2;
      float side = (frame[0] - frame[1]) / 2 * (1 + 0.32f * std::min(1.0f, dsp.surround_amount));
      frame[0] = mid + side;
      frame[1] = mid - side;
    }
    // The louder channel drives one gain for both, so the stereo balance doesn't shift.
    float p = 0;
    for (std::size_t c = 0; c < channels; ++c) p = std::max(p, std::fabs(frame[c]));
    dsp.envelope += (p - dsp.envelope) * (1 - (p > dsp.envelope ? attack : release));
    // The floor avoids the logarithm of zero during silence.
    float level = 20 * std::log10(std::max(dsp.envelope, 0.000001f));
    // Above -24 dB, three dB of input yield one of output: -6 becomes -18, a cut of 12 dB. The
    // factor 1.4125376 then adds 3 dB back, so quiet sound is raised and loud sound lowered, in
    // proportion to `night_amount`.
    float wanted = level > -24 ? (level + 24) / 3 - 24 : level;
    float compress = std::pow(10.0f, (wanted - level) / 20);
    float night_gain = 1 + std::clamp(dsp.night_amount, 0.0f, 1.0f) * (compress * 1.4125376f - 1);
    float q = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      frame[c] *= night_gain;
      q = std::max(q, std::fabs(frame[c]));
    }
    // Peaks are held to about 0.89 (-1 dB): a peak of 1.2 asks for a gain of 0.743. The gain drops
    // within the same frame but recovers slowly, which avoids pumping.
    float wanted_gain = q > 0.8912509f ? 0.8912509f / q : 1.0f;
    if (wanted_gain < dsp.limiter_gain) {
      dsp.limiter_gain = wanted_gain;
    } else {
      dsp.limiter_gain += (1 - dsp.limiter_gain) * limiter_release;
    }
    for (std::size_t c = 0; c < channels; ++c) at[c] = to_sample(frame[c] * dsp.limiter_gain);
  }

  // Snaps the last tiny remainders to rest, so that later blocks take the early return.
  if (!targets.active && bands_quiet(dsp) && amounts_quiet(dsp) && dsp.limiter_gain > 0.999f) {
    dsp.clear();
  }
}

SpectrumMeasurement measure_core_audio_spectrum(const std::int16_t* samples,
                                                std::size_t sample_count, std::size_t channels,
                                                double sample_rate) {
  SpectrumMeasurement result;
  if (channels == 0 || !(sample_rate > 0) || !std::isfinite(sample_rate)) return result;
  const std::size_t frames = sample_count / channels;
  // Too short a block yields all zeros; the limit also keeps n - 1 below from being zero.
  if (frames < 8) return result;
  const std::size_t n = std::min<std::size_t>(frames, 512);
  const std::int16_t* first = samples + (frames - n) * channels;
  std::vector<double> windowed(n);
  double peak = 0;
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += first[i * channels + c];
    double mono = sum / (static_cast<double>(channels) * 32767.0);
    peak = std::max(peak, std::fabs(mono));
    squares += mono * mono;
    // The window tapers both ends to reduce leakage between bands. Peak and energy use the
    // unwindowed signal.
    windowed[i] = mono * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                               static_cast<double>(n - 1)));
  }
  const double fs = sample_rate;
  const double ceiling = 0.45 * fs;
  for (std::size_t b = 0; b < kSpectrumBands; ++b) {
    const double centre = kSpectrumCentres[b];
    double loudest = 0;
    // Probes three frequencies per band and keeps the strongest, so a tone slightly off centre
    // still registers.
    for (double f : {std::min(0.82 * centre, ceiling), std::min(centre, ceiling),
                     std::min(1.22 * centre, ceiling)}) {
      double k = 2 * std::cos(2 * std::numbers::pi * f / fs);
      double s1 = 0;
      double s2 = 0;
      for (double v : windowed) {
        double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
      }
      // Goertzel magnitude. Rounding could push the sum just below zero, hence the floor before
      // the root. The factor 4 / n undoes the window's halving and the n / 2 of a sine, so a
      // full-scale tone reads about 1.
      double magnitude =
          std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) * 4 / static_cast<double>(n);
      loudest = std::max(loudest, magnitude);
    }
    // Logarithmic scale from 0 to 1 that lifts quiet bands: a magnitude of 0.1 shows as about
    // 0.37.
    result.bands[b] =
        static_cast<float>(std::clamp(std::log(1 + 22 * loudest) / std::log(23.0), 0.0, 1.0));
  }
  result.energy = static_cast<float>(std::clamp(
      std::log(1 + 18 * std::sqrt(squares / static_cast<double>(n))) / std::log(19.0), 0.0, 1.0));
  result.peak = static_cast<float>(std::clamp(peak, 0.0, 1.0));
  return result;
}

// Levels rise quickly and fall slowly. The step is per call, not per second, so the smoothing
// speed depends on how often this runs.
void blend_core_audio_spectrum(CoreAudioSpectrumState& state, const SpectrumMeasurement& fresh) {
  for (std::size_t b = 0; b < kSpectrumBands; ++b) {
    state.bands[b] = blend(state.bands[b], fresh.bands[b], 0.68f, 0.24f);
  }
  state.energy = blend(state.energy, fresh.energy, 0.72f, 0.22f);
  state.peak = blend(state.peak, fresh.peak, 0.82f, 0.18f);
  ++state.sequence;
}

}  // namespace zoz::coreqel
