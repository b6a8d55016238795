// The sound of one core instance: the core hands decoded 16-bit blocks to
// `open_core_audio_output`; the host folds, processes and converts them to
// the device's format, queues them, and plays the queue from the device's
// render callback, which is also the session's clock (the core's "external
// clock").
//
// Three kinds of thread meet here: the core's audio callback thread, the
// device's render thread and the command threads. Each group has its own
// lock; the only nesting is render -> volume and render -> rate, and no core
// function is called while the render lock is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "coreqel/audio_device.h"
#include "coreqel/audio_processing.h"
#include "pqel/pqel.h"
#include "support/guarded.h"

namespace zoz::coreqel {

struct CoreHostContext;

// The five clock entry points of the core the output reports to.
struct CoreAudioClockLink {
  pqel_update_audio_clock_fn update_audio_clock = nullptr;
  pqel_set_external_clock_fn set_external_clock = nullptr;
  pqel_set_audio_output_active_fn set_audio_output_active = nullptr;
  pqel_note_first_audible_audio_output_fn note_first_audible = nullptr;
  pqel_note_audio_clock_realign_observed_fn note_realign_observed = nullptr;

  bool linked() const { return update_audio_clock != nullptr; }
};

struct CoreAudioRenderState {
  bool clock_valid = false;
  double clock_position = 0;
  std::deque<float> queue;  // device layout, device rate
  CoreAudioDspState dsp;
  std::uint16_t device_channels = 2;
  pqel_player* instance = nullptr;
  std::uint32_t device_sample_rate = 48000;
  float rate_accumulator = 0;
  bool paused = false;
};

struct CoreAudioOutputState {
  support::Guarded<CoreAudioClockLink> link;
  support::Guarded<AudioProcessingSettings> settings;
  support::Guarded<CoreAudioSpectrumState> spectrum;
  support::Guarded<CoreAudioRenderState> render;
  support::Guarded<std::unique_ptr<AudioOutputStream>> stream;
  support::Guarded<float> volume{std::in_place, 1.0f};
  support::Guarded<float> rate{std::in_place, 1.0f};
  support::Guarded<float> centre_gain{std::in_place, 1.0f};
  std::atomic<std::uint64_t> accepted_generation{0};
  std::atomic<bool> first_audible_noted{false};
  // Counts resets; a stream opened across a reset is not kept.
  std::atomic<std::uint64_t> reset_epoch{0};
  // Output failures already written to standard error since the last reset,
  // one bit per message, so that a missing device is reported once per reset
  // rather than once per block.
  std::atomic<std::uint32_t> reported_failures{0};
};

std::shared_ptr<CoreAudioOutputState> new_core_audio_state();

// The audio-block callback of the host callback table.
void open_core_audio_output(pqel_player* instance, const PqelAudioBlock* block,
                            CoreHostContext* context);

// Renders `sample_count` f32 samples (whole device frames) into `buffer`.
void render_core_audio(CoreAudioOutputState& state, float* buffer, std::size_t sample_count);
// The device callbacks by sample format.
void write_core_audio_f32(CoreAudioOutputState& state, float* buffer, std::size_t sample_count);
void write_core_audio_i16(CoreAudioOutputState& state, std::int16_t* buffer,
                          std::size_t sample_count);
void write_core_audio_u16(CoreAudioOutputState& state, std::uint16_t* buffer,
                          std::size_t sample_count);
void report_audio_stream_error(const std::string& error);

std::uint32_t core_audio_device_rate(CoreAudioOutputState& state);

void set_core_audio_paused(CoreAudioOutputState& state, bool paused);
void set_core_audio_volume(CoreAudioOutputState& state, float volume);
void set_core_audio_rate(CoreAudioOutputState& state, float rate);
// Empties the queue, closes the stream, drops the processing and spectrum
// state, unlinks the instance and switches the core's audio output and
// external clock off for it.
void reset_core_audio_output(CoreAudioOutputState& state);

// Folds 3 to 8 (or more) channels to stereo; 1 and 2 are copied. Empty when
// the layout is refused. `out_channels` receives the resulting count.
bool downmix_core_audio(const std::int16_t* samples, std::size_t sample_count, int channels,
                        float centre_gain, std::vector<std::int16_t>& out, int& out_channels);
// Nearest-sample rate conversion and channel mapping to the device, as f32.
std::vector<float> convert_core_audio_for_device(
    const std::int16_t* samples, std::size_t sample_count, std::uint32_t source_channels,
    std::uint32_t source_rate, std::uint32_t device_channels, std::uint32_t device_rate);

// Updates the spectrum from a processed block while the page polls it.
void analyse_core_audio_spectrum(CoreAudioOutputState& state, const std::int16_t* samples,
                                 std::size_t sample_count, std::size_t channels,
                                 double sample_rate);
// Keeps the analysis running for another 600 ms and copies its values.
CoreAudioSpectrum poll_core_audio_spectrum(CoreAudioOutputState& state);

// Stores the mode, the flag and the ten gains; false for an invalid mode.
bool set_core_audio_equalizer(CoreAudioOutputState& state, std::string_view mode,
                              bool equalizer_enabled,
                              const std::array<float, kEqualizerBands>& gains_db);

}  // namespace zoz::coreqel
