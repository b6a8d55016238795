/*
 * Takes 16-bit PCM blocks, turns them into float samples in the output device's channel count and
 * rate, and queues them for the device's callback to play. open_core_audio_output opens the stream
 * when an accepted block finds none, then runs the block through downmix, processing, spectrum
 * analysis and conversion. render_core_audio drains the queue at the playback rate and reports the
 * resulting clock to the linked player. Both sides meet in CoreAudioOutputState, whose parts have
 * separate locks; reset_core_audio_output empties the queue and closes the stream, and the next
 * accepted block opens a new one.
 */
#include "coreqel/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "coreqel/host_context.h"

namespace zoz::coreqel {
namespace {

constexpr std::int32_t kMaxBlockBytes = 16 * 1024 * 1024;

// Bits of CoreAudioOutputState::reported_failures.
enum OutputFailure : std::uint32_t {
  kNoDevice = 1u << 0,
  kNoConfig = 1u << 1,
  kBadFormat = 1u << 2,
  kBuildFailed = 1u << 3,
  kStartFailed = 1u << 4,
};

// Prints a failure only when its bit was still clear. Each accepted block retries the open while
// there is no stream, so the line would otherwise repeat per block; a reset clears the bits.
void report_once(CoreAudioOutputState& state, OutputFailure failure, const std::string& line) {
  if (state.reported_failures.fetch_or(failure) & failure) return;
  std::fprintf(stderr, "%s\n", line.c_str());
}

float read_or(support::Guarded<float>& value, float fallback) {
  auto held = value.lock();
  return held ? **held : fallback;
}

bool block_acceptable(const CoreHostContext* context, const PqelAudioBlock* block,
                      const CoreAudioOutputState* state) {
  if (context == nullptr || context->closed.load() || context->audio_suppressed.load()) {
    return false;
  }
  if (block == nullptr || state == nullptr) return false;
  std::uint64_t accepted = state->accepted_generation.load(std::memory_order_relaxed);
  if (accepted != 0 && accepted != block->generation) return false;
  if (block->sample_rate < 0 || block->channels < 0 || block->byte_length < 0) return false;
  if (block->data == nullptr || block->byte_length == 0 || block->channels == 0) return false;
  if (block->sample_format != PQEL_SAMPLE_S16 || !std::isfinite(block->pts)) return false;
  if (block->byte_length > kMaxBlockBytes) return false;
  // Only whole frames pass: six channels of 16-bit samples take 12 bytes a frame, so 4096 bytes
  // are refused and 4104 accepted.
  return block->byte_length % (2 * block->channels) == 0;
}

// Each callback holds a shared_ptr to the state, so the state lives as long as a stream can still
// call it. A format without a writer gives an empty function, which the caller tests for.
AudioDataCallback data_callback_for(const std::shared_ptr<CoreAudioOutputState>& state,
                                    AudioSampleFormat format) {
  switch (format) {
    case AudioSampleFormat::f32:
      return [state](void* buffer, std::size_t samples) {
        write_core_audio_f32(*state, static_cast<float*>(buffer), samples);
      };
    case AudioSampleFormat::i16:
      return [state](void* buffer, std::size_t samples) {
        write_core_audio_i16(*state, static_cast<std::int16_t*>(buffer), samples);
      };
    case AudioSampleFormat::u16:
      return [state](void* buffer, std::size_t samples) {
        write_core_audio_u16(*state, static_cast<std::uint16_t*>(buffer), samples);
      };
    case AudioSampleFormat::other:
      break;
  }
  return nullptr;
}

// Opens the device stream for the state; false when the block is to be
// dropped.
bool open_output_stream(const std::shared_ptr<CoreAudioOutputState>& state,
                        const CoreHostContext& context, std::uint64_t epoch) {
  CoreAudioOutputState& s = *state;
  auto device = audio_backend()->default_output_device();
  if (!device) {
    report_once(s, kNoDevice, "音频输出不可用：未找到默认输出设备");
    return false;
  }
  auto config = device->default_output_config();
  if (!config) {
    report_once(s, kNoConfig, "音频输出不可用：无法读取默认设备配置：" + config.error());
    return false;
  }
  if (config->channels == 0 || config->sample_rate == 0) return false;
  // Set before the stream starts, since rendering uses device_channels to split its buffer into
  // frames and stays silent while it is 0.
  if (auto render = s.render.lock()) {
    (*render)->device_channels = config->channels;
    (*render)->device_sample_rate = config->sample_rate;
  }
  AudioDataCallback data = data_callback_for(state, config->format);
  if (!data) {
    report_once(s, kBadFormat, "音频输出不可用：设备采样格式不受支持");
    return false;
  }
  auto stream = device->build_output_stream(*config, std::move(data), &report_audio_stream_error);
  if (!stream) {
    report_once(s, kBuildFailed, "音频输出不可用：创建音频输出流失败");
    return false;
  }
  if (!(*stream)->start()) {
    report_once(s, kStartFailed, "音频输出不可用：启动音频输出流失败");
    return false;
  }
  // Closed outside the stream lock: a stream that lost the race, or one that
  // was found in the slot.
  std::unique_ptr<AudioOutputStream> dropped;
  bool kept = false;
  {
    auto slot = s.stream.lock();
    if (!slot) return false;
    // A reset or a close since the slot was found empty: this stream would
    // outlive the output it was opened for.
    if (s.reset_epoch.load() != epoch || context.closed.load()) {
      dropped = std::move(*stream);
    } else {
      dropped = std::exchange(**slot, std::move(*stream));
      kept = true;
    }
  }
  return kept;
}

}  // namespace

std::shared_ptr<CoreAudioOutputState> new_core_audio_state() {
  return std::make_shared<CoreAudioOutputState>();
}

// Folds three or more channels to stereo and copies mono or stereo unchanged. Except with four
// channels, s[2] is scaled by centre_gain. Dividing by the sum of a side's weights keeps
// full-scale input in range: six channels at gain 1 weigh 1 + 0.707 + 0.35 + 0.707 = 2.764, so
// 10000 in every channel gives 10000 on both sides. A partial frame returns false.
bool downmix_core_audio(const std::int16_t* samples, std::size_t sample_count, int channels,
                        float centre_gain, std::vector<std::int16_t>& out, int& out_channels) {
  if (channels <= 0) return false;
  const auto c = static_cast<std::size_t>(channels);
  if (sample_count % c != 0) return false;
  if (channels <= 2) {
    out.assign(samples, samples + sample_count);
    out_channels = channels;
    return true;
  }
  const double a = 0.707 * static_cast<double>(centre_gain);
  const std::size_t frames = sample_count / c;
  out.resize(frames * 2);
  out_channels = 2;
  auto to_sample = [](double v) {
    return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
  };
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int16_t* s = samples + i * c;
    double left = 0;
    double right = 0;
    double divisor = 1;
    switch (channels) {
      case 3:
        left = s[0] + a * s[2];
        right = s[1] + a * s[2];
        divisor = 1 + a;
        break;
      case 4:
        left = s[0] + 0.707 * s[2];
        right = s[1] + 0.707 * s[3];
        divisor = 1.707;
        break;
      case 5:
        left = s[0] + a * s[2] + 0.707 * s[3];
        right = s[1] + a * s[2] + 0.707 * s[4];
        divisor = 1.707 + a;
        break;
      case 6:
        left = s[0] + a * s[2] + 0.35 * s[3] + 0.707 * s[4];
        right = s[1] + a * s[2] + 0.35 * s[3] + 0.707 * s[5];
        divisor = 2.057 + a;
        break;
      case 7:
        left = s[0] + a * s[2] + 0.35 * s[3] + 0.5 * s[4] + 0.707 * s[5];
        right = s[1] + a * s[2] + 0.35 * s[3] + 0.5 * s[4] + 0.707 * s[6];
        divisor = 2.557 + a;
        break;
      default:
        // Takes eight or more channels; those past index 7 do not contribute.
        left = s[0] + a * s[2] + 0.35 * s[3] + 0.5 * s[4] + 0.707 * s[6];
        right = s[1] + a * s[2] + 0.35 * s[3] + 0.5 * s[5] + 0.707 * s[7];
        divisor = 2.557 + a;
        break;
    }
    divisor = std::max(divisor, 1.0);
    out[i * 2] = to_sample(left / divisor);
    out[i * 2 + 1] = to_sample(right / divisor);
  }
  return true;
}

// Resamples by picking the source frame at or before each output position, without interpolation,
// and maps channels in the same pass. The result is empty for a zero rate or channel count, or for
// less than one source frame.
std::vector<float> convert_core_audio_for_device(
    const std::int16_t* samples, std::size_t sample_count, std::uint32_t source_channels,
    std::uint32_t source_rate, std::uint32_t device_channels, std::uint32_t device_rate) {
  std::vector<float> out;
  if (device_rate == 0 || source_rate == 0 || source_channels == 0 || device_channels == 0) {
    return out;
  }
  if (sample_count < source_channels) return out;
  const std::uint64_t n = source_channels;
  const std::uint64_t m = device_channels;
  const std::uint64_t frames = sample_count / n;
  // Rounded up so the block's tail is covered: 1024 frames from 44100 to 48000 Hz come to 1114.6,
  // so 1115 are made, and the last one, i = 1114, reads source frame 1023.
  const std::uint64_t out_frames =
      (static_cast<std::uint64_t>(device_rate) * frames + source_rate - 1) / source_rate;
  out.resize(out_frames * m);
  for (std::uint64_t i = 0; i < out_frames; ++i) {
    std::uint64_t k = std::min<std::uint64_t>(frames - 1, source_rate * i / device_rate);
    const std::int16_t* frame = samples + k * n;
    float* target = out.data() + i * m;
    if (n == 1) {
      for (std::uint64_t j = 0; j < m; ++j) target[j] = static_cast<float>(frame[0]) / 32767.0f;
    } else if (m == 1) {
      double sum = 0;
      for (std::uint64_t j = 0; j < n; ++j) sum += frame[j];
      target[0] = static_cast<float>(sum / static_cast<double>(n)) / 32767.0f;
    } else {
      for (std::uint64_t j = 0; j < m; ++j) {
        // Device channels beyond the source repeat its last channel: stereo on a six-channel
        // device puts the second source channel in 1 to 5.
        target[j] = static_cast<float>(frame[std::min(j, n - 1)]) / 32767.0f;
      }
    }
  }
  return out;
}

void open_core_audio_output(pqel_player* instance, const PqelAudioBlock* block,
                            CoreHostContext* context) {
  const std::shared_ptr<CoreAudioOutputState> shared = context ? context->audio : nullptr;
  if (!block_acceptable(context, block, shared.get())) return;
  CoreAudioOutputState& state = *shared;

  bool has_stream = false;
  std::uint64_t epoch = 0;
  {
    // Emptiness and epoch are read under the lock that reset holds while it advances the epoch, so
    // a reset after this point shows as a changed epoch when the new stream is to be stored.
    auto slot = state.stream.lock();
    if (!slot) return;
    has_stream = **slot != nullptr;
    epoch = state.reset_epoch.load();
  }
  if (!has_stream && !open_output_stream(shared, *context, epoch)) return;

  AudioProcessingSettings settings;
  if (auto held = state.settings.lock()) settings = **held;
  const auto channels = static_cast<std::size_t>(block->channels);
  const std::size_t sample_count = static_cast<std::size_t>(block->byte_length) / 2;
  const std::size_t frames = sample_count / channels;
  float centre = 1.0f;
  if (auto held = state.centre_gain.lock()) {
    float target = centre_gain_target(settings.mode);
    double d = static_cast<double>(frames) / static_cast<double>(block->sample_rate);
    float g = **held;
    if (block->sample_rate > 0) {
      // Moves the gain towards its target with a 0.04 s time constant, whatever the block size, so
      // a mode change does not jump. A 960-frame block at 48000 Hz lasts 0.02 s and closes 1 -
      // exp(-0.5), about 39 percent, of the gap.
      g = g + (target - g) * static_cast<float>(1 - std::exp(-d / 0.04));
    }
    if (std::fabs(g - 1.0f) < 1.1920929e-7f) g = 1.0f;
    **held = g;
    centre = g;
  }

  std::vector<std::int16_t> folded;
  int folded_channels = 0;
  if (!downmix_core_audio(reinterpret_cast<const std::int16_t*>(block->data), sample_count,
                          block->channels, centre, folded, folded_channels)) {
    return;
  }
  // The dsp state is shared with reset, which clears it under the same lock. What this step leaves
  // in `folded` is what the spectrum and the device get.
  if (auto render = state.render.lock()) {
    process_core_audio(folded.data(), folded.size(), static_cast<std::size_t>(folded_channels),
                       static_cast<double>(block->sample_rate), settings, (*render)->dsp);
  }
  analyse_core_audio_spectrum(state, folded.data(), folded.size(),
                              static_cast<std::size_t>(folded_channels),
                              static_cast<double>(block->sample_rate));

  std::uint32_t device_rate = core_audio_device_rate(state);
  std::uint32_t device_channels = 2;
  if (auto render = state.render.lock()) device_channels = (*render)->device_channels;
  std::vector<float> converted = convert_core_audio_for_device(
      folded.data(), folded.size(), static_cast<std::uint32_t>(folded_channels),
      static_cast<std::uint32_t>(block->sample_rate), device_channels, device_rate);
  if (converted.empty()) return;

  bool paused = false;
  {
    auto render = state.render.lock();
    if (!render) return;
    CoreAudioRenderState& r = **render;
    // Checked again because the accepted generation may have changed while the block was being
    // processed; samples of an old generation must not join the queue.
    std::uint64_t accepted = state.accepted_generation.load(std::memory_order_relaxed);
    if (accepted != 0 && accepted != block->generation) return;
    // With an empty queue this block plays next, so its timestamp becomes the clock. With samples
    // still waiting, the clock runs on from what the callback has consumed.
    if (r.queue.empty()) {
      r.clock_position = block->pts;
      r.clock_valid = true;
    }
    r.instance = instance;
    r.queue.insert(r.queue.end(), converted.begin(), converted.end());
    // One second of device samples, 96000 for stereo at 48000 Hz. Past eight seconds (768000) the
    // oldest are erased until four (384000) remain, which bounds the queue.
    const std::size_t frame_samples =
        static_cast<std::size_t>(r.device_sample_rate) * r.device_channels;
    if (r.queue.size() > frame_samples * 8) {
      r.queue.erase(r.queue.begin(), r.queue.begin() + static_cast<std::ptrdiff_t>(
                                                           r.queue.size() - frame_samples * 4));
    }
    paused = r.paused;
  }
  if (!paused && !context->closed.load()) {
    if (auto link = state.link.lock()) {
      if ((*link)->linked()) {
        (*link)->set_external_clock(instance, 1);
        (*link)->set_audio_output_active(instance, 1);
      }
    }
  }
  context->first_audio_frame.store(true);
}

// Runs on the device's callback. Frames come off the queue under the render lock; the clock is
// reported after that lock is released, from copies of the position and instance.
void render_core_audio(CoreAudioOutputState& state, float* buffer, std::size_t sample_count) {
  // Silence first: each early return, and the part of the buffer a short queue leaves unfilled,
  // then plays as zeros.
  std::fill(buffer, buffer + sample_count, 0.0f);
  bool clock_valid = false;
  double position = 0;
  pqel_player* instance = nullptr;
  {
    auto render = state.render.lock();
    if (!render) return;
    CoreAudioRenderState& r = **render;
    if (r.paused || r.device_channels == 0) return;
    // Volume and rate are locked while render is held, so code holding either of them must not go
    // on to take the render lock.
    float volume = read_or(state.volume, 1.0f);
    float rate = std::clamp(read_or(state.rate, 1.0f), 0.5f, 4.0f);
    const std::size_t channels = r.device_channels;
    if (sample_count < channels) return;
    const std::size_t frames = sample_count / channels;
    std::size_t written = 0;
    std::uint64_t consumed = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      if (r.queue.size() < channels) break;
      for (std::size_t c = 0; c < channels; ++c) buffer[i * channels + c] = r.queue[c] * volume;
      ++written;
      // The accumulator carries fractions of a frame over to the next frame and the next call. At
      // rate 1.5 it drops 1, then 2 queued frames in turn; at 0.5 it drops 0, then 1, so each
      // frame plays twice.
      r.rate_accumulator += rate;
      auto k = static_cast<std::size_t>(std::floor(r.rate_accumulator));
      r.rate_accumulator -= static_cast<float>(k);
      std::size_t available = r.queue.size() / channels;
      std::size_t take = std::min(k, available);
      r.queue.erase(r.queue.begin(),
                    r.queue.begin() + static_cast<std::ptrdiff_t>(take * channels));
      consumed += take;
    }
    if (written == 0) return;
    if (r.clock_valid) {
      // Counts queued frames consumed, not frames written: 480 written at rate 1.5 consume 720, so
      // the clock moves 0.015 s at 48000 Hz.
      r.clock_position += static_cast<double>(consumed) / static_cast<double>(r.device_sample_rate);
    }
    clock_valid = r.clock_valid;
    position = r.clock_position;
    instance = r.instance;
  }
  if (!clock_valid || instance == nullptr) return;
  auto link = state.link.lock();
  if (!link || !(*link)->linked()) return;
  (*link)->update_audio_clock(instance, position);
  (*link)->note_realign_observed(instance, position);
  if (!state.first_audible_noted.exchange(true)) (*link)->note_first_audible(instance);
}

void write_core_audio_f32(CoreAudioOutputState& state, float* buffer, std::size_t sample_count) {
  render_core_audio(state, buffer, sample_count);
}

void write_core_audio_i16(CoreAudioOutputState& state, std::int16_t* buffer,
                          std::size_t sample_count) {
  std::vector<float> scratch(sample_count, 0.0f);
  render_core_audio(state, scratch.data(), sample_count);
  for (std::size_t i = 0; i < sample_count; ++i) {
    double v = std::round(static_cast<double>(std::clamp(scratch[i], -1.0f, 1.0f)) * 32767.0);
    buffer[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
}

void write_core_audio_u16(CoreAudioOutputState& state, std::uint16_t* buffer,
                          std::size_t sample_count) {
  std::vector<float> scratch(sample_count, 0.0f);
  render_core_audio(state, scratch.data(), sample_count);
  for (std::size_t i = 0; i < sample_count; ++i) {
    double x = static_cast<double>(std::clamp(scratch[i], -1.0f, 1.0f));
    // Shifts -1..1 to 0..1, so silence lands mid-range: 0 gives 32767.5, rounded to 32768.
    double v = std::round((x * 0.5 + 0.5) * 65535.0);
    buffer[i] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
  }
}

void report_audio_stream_error(const std::string& error) {
  std::fprintf(stderr, "音频输出流错误：%s\n", error.c_str());
}

std::uint32_t core_audio_device_rate(CoreAudioOutputState& state) {
  auto render = state.render.lock();
  return render ? (*render)->device_sample_rate : 48000;
}

// The flag goes first: rendering then writes silence and keeps the queue whatever the device call
// returns. Without a stream the flag still holds, so one opened later starts out silent.
void set_core_audio_paused(CoreAudioOutputState& state, bool paused) {
  if (auto render = state.render.lock()) (*render)->paused = paused;
  if (auto slot = state.stream.lock()) {
    if (**slot) {
      if (paused) {
        (void)(**slot)->pause();
      } else {
        (void)(**slot)->start();
      }
    }
  }
}

void set_core_audio_volume(CoreAudioOutputState& state, float volume) {
  if (auto held = state.volume.lock()) **held = std::clamp(volume, 0.0f, 1.0f);
}

void set_core_audio_rate(CoreAudioOutputState& state, float rate) {
  if (auto held = state.rate.lock()) **held = std::clamp(rate, 0.5f, 4.0f);
}

// Drops what belongs to the current playback. Volume, rate, equalizer settings, centre gain and
// the accepted generation are left as they were.
void reset_core_audio_output(CoreAudioOutputState& state) {
  pqel_player* instance = nullptr;
  if (auto render = state.render.lock()) {
    CoreAudioRenderState& r = **render;
    r.clock_valid = false;
    r.queue.clear();
    instance = std::exchange(r.instance, nullptr);
    r.paused = false;
    r.rate_accumulator = 0;
    r.dsp.clear();
  }
  // The render lock must be free by now: destroying the stream waits for a running callback, which
  // may itself be waiting for that lock. The epoch moves under the stream lock, so an open in
  // progress notices and drops its own stream.
  std::unique_ptr<AudioOutputStream> closing;
  if (auto slot = state.stream.lock()) {
    state.reset_epoch.fetch_add(1);
    closing = std::move(**slot);
    closing.reset();
  }
  state.first_audible_noted.store(false);
  state.reported_failures.store(0);
  if (instance != nullptr) {
    if (auto link = state.link.lock()) {
      if ((*link)->linked()) {
        (*link)->set_audio_output_active(instance, 0);
        (*link)->set_external_clock(instance, 0);
      }
    }
  }
  if (auto spectrum = state.spectrum.lock()) **spectrum = CoreAudioSpectrumState{};
}

// Measures only while someone polls, and then one block in six, so 20 ms blocks give a reading
// every 120 ms. The measurement runs without the lock, which is taken again to blend the result
// in.
void analyse_core_audio_spectrum(CoreAudioOutputState& state, const std::int16_t* samples,
                                 std::size_t sample_count, std::size_t channels,
                                 double sample_rate) {
  {
    auto spectrum = state.spectrum.lock();
    if (!spectrum) return;
    auto& s = **spectrum;
    if (!s.deadline || std::chrono::steady_clock::now() > *s.deadline) return;
    ++s.block_counter;
    if (s.block_counter % 6 != 0) return;
  }
  SpectrumMeasurement fresh =
      measure_core_audio_spectrum(samples, sample_count, channels, sample_rate);
  if (auto spectrum = state.spectrum.lock()) blend_core_audio_spectrum(**spectrum, fresh);
}

CoreAudioSpectrum poll_core_audio_spectrum(CoreAudioOutputState& state) {
  CoreAudioSpectrum result;
  auto spectrum = state.spectrum.lock();
  if (!spectrum) return result;
  auto& s = **spectrum;
  // Each poll keeps the analysis going for another 600 ms; after a longer gap, a poll returns the
  // stored values and starts it again.
  s.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  result.bands = s.bands;
  result.energy = s.energy;
  result.peak = s.peak;
  result.sequence = s.sequence;
  return result;
}

// An unknown mode returns false and leaves the settings as they were. New settings are heard from
// the next block on, as queued samples have already been processed.
bool set_core_audio_equalizer(CoreAudioOutputState& state, std::string_view mode,
                              bool equalizer_enabled,
                              const std::array<float, kEqualizerBands>& gains_db) {
  if (!parse_audio_processing_mode(mode)) return false;
  if (auto settings = state.settings.lock()) {
    apply_audio_equalizer(**settings, mode, equalizer_enabled, gains_db);
  }
  return true;
}

}  // namespace zoz::coreqel
