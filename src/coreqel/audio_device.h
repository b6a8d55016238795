// The audio output the playback host renders into: a default output device
// with its default configuration, and output streams on it driven by a data
// callback. The product uses SDL2's audio (PulseAudio, PipeWire or ALSA);
// tests install a manual backend whose rendering they drive themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/result.h"

namespace zoz::coreqel {

enum class AudioSampleFormat { f32, i16, u16, other };

struct AudioDeviceConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  AudioSampleFormat format = AudioSampleFormat::f32;
};

// Fills `sample_count` interleaved samples at `buffer` in the stream's
// sample format. Runs on the backend's own thread.
using AudioDataCallback = std::function<void(void* buffer, std::size_t sample_count)>;
// A runtime error of an open stream, with its text.
using AudioErrorCallback = std::function<void(const std::string& error)>;

// An open output stream. Destroying it stops it and returns only once no
// callback of it runs any more.
class AudioOutputStream {
 public:
  virtual ~AudioOutputStream() = default;
  virtual support::Result<void, std::string> start() = 0;
  virtual support::Result<void, std::string> pause() = 0;
};

class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;
  virtual support::Result<AudioDeviceConfig, std::string> default_output_config() = 0;
  // A stream in the configuration's format at the device's default buffer
  // size, not yet started.
  virtual support::Result<std::unique_ptr<AudioOutputStream>, std::string> build_output_stream(
      const AudioDeviceConfig& config, AudioDataCallback data, AudioErrorCallback error) = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // The default output device, or null when there is none.
  virtual std::unique_ptr<AudioOutputDevice> default_output_device() = 0;
};

// The backend every core instance opens its output on: SDL2 unless another
// one was installed. Installing null returns to SDL2.
std::shared_ptr<AudioBackend> audio_backend();
void set_audio_backend(std::shared_ptr<AudioBackend> backend);

std::shared_ptr<AudioBackend> make_sdl_audio_backend();

}  // namespace zoz::coreqel
