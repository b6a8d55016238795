// The host's own shaping of the core's sound: six sound modes, a ten-band
// equaliser, a bass shelf, stereo widening, a night compressor and a peak
// limiter; and the sixteen-band spectrum the player screen's visualiser
// polls.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zoz::coreqel {

enum class AudioProcessingMode : std::uint8_t {
  original = 0,
  dialogue = 1,
  night = 2,
  deep_bass = 3,
  clear_voice = 4,
  surround = 5,
};

inline constexpr std::size_t kEqualizerBands = 10;
inline constexpr std::size_t kSpectrumBands = 16;

// "original", "dialogue", "night", "deep-bass", "clear-voice", "surround",
// matched exactly.
std::optional<AudioProcessingMode> parse_audio_processing_mode(std::string_view text);

// The downmix centre gain the mode aims for.
float centre_gain_target(AudioProcessingMode mode);

struct AudioProcessingSettings {
  std::array<float, kEqualizerBands> band_gains_db{};  // each within -12..+12
  AudioProcessingMode mode = AudioProcessingMode::original;
  bool equalizer_enabled = false;
};

// Stores the mode, the flag and the gains (each clamped to -12..+12); false
// and nothing stored when the mode text is invalid.
bool apply_audio_equalizer(AudioProcessingSettings& settings, std::string_view mode,
                           bool equalizer_enabled,
                           const std::array<float, kEqualizerBands>& gains_db);

struct CoreAudioDspState {
  std::vector<std::array<float, 2>> peaking;  // channels x 10 filters
  std::vector<std::array<float, 2>> shelf;    // one per channel
  std::array<float, kEqualizerBands> band_gains_db{};
  float bass_amount = 0;
  float surround_amount = 0;
  float night_amount = 0;
  float envelope = 0;
  float limiter_gain = 1;

  void clear() { *this = CoreAudioDspState{}; }
};

// Processes interleaved 16-bit samples in place (mono or stereo only).
void process_core_audio(std::int16_t* samples, std::size_t sample_count, std::size_t channels,
                        double sample_rate, const AudioProcessingSettings& settings,
                        CoreAudioDspState& dsp);

struct CoreAudioSpectrumState {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::uint64_t block_counter = 0;
  std::array<float, kSpectrumBands> bands{};
  std::uint64_t sequence = 0;
  float energy = 0;
  float peak = 0;
};

struct CoreAudioSpectrum {
  std::array<float, kSpectrumBands> bands{};
  float energy = 0;
  float peak = 0;
  std::uint64_t sequence = 0;
};

// The new band levels, energy and peak of one block (before blending).
struct SpectrumMeasurement {
  std::array<float, kSpectrumBands> bands{};
  float energy = 0;
  float peak = 0;
};
SpectrumMeasurement measure_core_audio_spectrum(const std::int16_t* samples,
                                                std::size_t sample_count, std::size_t channels,
                                                double sample_rate);
// Blends a measurement into the smoothed levels and counts the analysis.
void blend_core_audio_spectrum(CoreAudioSpectrumState& state, const SpectrumMeasurement& fresh);

}  // namespace zoz::coreqel
