// The product's audio output: SDL2's audio subsystem, which picks PulseAudio,
// PipeWire or ALSA by itself. SDL is initialised on first use. When it finds
// no output device and no stream of the process is open, it is started again
// (at most once a second), so that a sound server that comes up after the
// player, or comes back after a restart, is found by the next audio block.
#include <SDL2/SDL.h>

#include <chrono>
#include <mutex>

#include "coreqel/audio_device.h"

namespace zoz::coreqel {
namespace {

constexpr std::chrono::seconds kRestartInterval{1};

// Every call into SDL's audio subsystem that opens, probes or restarts it is
// made under this lock, so that a restart never runs beside an open.
struct SdlAudio {
  std::mutex mutex;
  bool hints_set = false;
  bool initialised = false;
  int open_streams = 0;
  std::chrono::steady_clock::time_point last_start{};
};

SdlAudio& sdl_audio() {
  static SdlAudio audio;
  return audio;
}

// With the lock held.
bool start_sdl_audio(SdlAudio& audio) {
  if (audio.initialised) return true;
  if (!audio.hints_set) {
    // SDL would otherwise take SIGINT and SIGTERM for its own quit event,
    // and the program would no longer end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "ZoziveDed");
    audio.hints_set = true;
  }
  audio.last_start = std::chrono::steady_clock::now();
  audio.initialised = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  return audio.initialised;
}

// With the lock held.
bool has_default_device() {
  SDL_AudioSpec spec{};
  char* name = nullptr;
  bool found = SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0;
  if (found) SDL_free(name);
  return found || SDL_GetNumAudioDevices(0) > 0;
}

// The default device's spec, or SDL's error text.
support::Result<SDL_AudioSpec, std::string> default_spec() {
  SDL_AudioSpec spec{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
    SDL_free(name);
    return spec;
  }
  std::string error = SDL_GetError();
  if (SDL_GetNumAudioDevices(0) > 0 && SDL_GetAudioDeviceSpec(0, 0, &spec) == 0) return spec;
  return support::fail(error.empty() ? std::string("SDL 未报告默认设备格式") : error);
}

AudioSampleFormat format_of(SDL_AudioFormat format) {
  if (format == AUDIO_F32SYS) return AudioSampleFormat::f32;
  if (format == AUDIO_S16SYS) return AudioSampleFormat::i16;
  if (format == AUDIO_U16SYS) return AudioSampleFormat::u16;
  return AudioSampleFormat::other;
}

class SdlOutputStream final : public AudioOutputStream {
 public:
  SdlOutputStream(AudioDataCallback data, std::size_t bytes_per_sample)
      : data_(std::move(data)), bytes_per_sample_(bytes_per_sample) {}
  ~SdlOutputStream() override {
    if (device_ == 0) return;
    auto& audio = sdl_audio();
    std::lock_guard lock(audio.mutex);
    // Waits for a running callback to finish.
    SDL_CloseAudioDevice(device_);
    --audio.open_streams;
  }

  void set_device(SDL_AudioDeviceID device) { device_ = device; }

  support::Result<void, std::string> start() override {
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }
  support::Result<void, std::string> pause() override {
    SDL_PauseAudioDevice(device_, 1);
    return {};
  }

  static void SDLCALL render(void* user, Uint8* stream, int length) {
    auto* self = static_cast<SdlOutputStream*>(user);
    if (length <= 0) return;
    self->data_(stream, static_cast<std::size_t>(length) / self->bytes_per_sample_);
  }

 private:
  AudioDataCallback data_;
  std::size_t bytes_per_sample_;
  SDL_AudioDeviceID device_ = 0;
};

class SdlOutputDevice final : public AudioOutputDevice {
 public:
  support::Result<AudioDeviceConfig, std::string> default_output_config() override {
    auto& audio = sdl_audio();
    std::lock_guard lock(audio.mutex);
    if (!start_sdl_audio(audio)) return support::fail(std::string(SDL_GetError()));
    auto spec = default_spec();
    if (!spec) return support::fail(spec.error());
    return AudioDeviceConfig{static_cast<std::uint16_t>(spec->channels),
                             static_cast<std::uint32_t>(spec->freq > 0 ? spec->freq : 0),
                             format_of(spec->format)};
  }

  support::Result<std::unique_ptr<AudioOutputStream>, std::string> build_output_stream(
      const AudioDeviceConfig& config, AudioDataCallback data, AudioErrorCallback) override {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(config.sample_rate);
    wanted.channels = static_cast<Uint8>(config.channels);
    std::size_t bytes_per_sample = 4;
    switch (config.format) {
      case AudioSampleFormat::f32:
        wanted.format = AUDIO_F32SYS;
        break;
      case AudioSampleFormat::i16:
        wanted.format = AUDIO_S16SYS;
        bytes_per_sample = 2;
        break;
      case AudioSampleFormat::u16:
        wanted.format = AUDIO_U16SYS;
        bytes_per_sample = 2;
        break;
      case AudioSampleFormat::other:
        return support::fail(std::string("不支持的采样格式"));
    }
    auto stream = std::make_unique<SdlOutputStream>(std::move(data), bytes_per_sample);
    wanted.callback = &SdlOutputStream::render;
    wanted.userdata = stream.get();
    auto& audio = sdl_audio();
    std::lock_guard lock(audio.mutex);
    if (!start_sdl_audio(audio)) return support::fail(std::string(SDL_GetError()));
    SDL_AudioSpec obtained{};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) return support::fail(std::string(SDL_GetError()));
    stream->set_device(device);
    ++audio.open_streams;
    return std::unique_ptr<AudioOutputStream>(std::move(stream));
  }
};

class SdlAudioBackend final : public AudioBackend {
 public:
  std::unique_ptr<AudioOutputDevice> default_output_device() override {
    auto& audio = sdl_audio();
    std::lock_guard lock(audio.mutex);
    bool due = std::chrono::steady_clock::now() - audio.last_start >= kRestartInterval;
    if (audio.initialised) {
      if (has_default_device()) return std::make_unique<SdlOutputDevice>();
      // SDL chose its driver and listed its devices when it started; only a
      // new start looks again. A stream of the process still open keeps it.
      if (audio.open_streams > 0 || !due) return nullptr;
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      audio.initialised = false;
    } else if (!due) {
      return nullptr;
    }
    if (start_sdl_audio(audio) && has_default_device()) return std::make_unique<SdlOutputDevice>();
    return nullptr;
  }
};

struct BackendSetting {
  std::mutex mutex;
  std::shared_ptr<AudioBackend> backend;
};

BackendSetting& backend_setting() {
  static BackendSetting setting;
  return setting;
}

}  // namespace

std::shared_ptr<AudioBackend> make_sdl_audio_backend() {
  return std::make_shared<SdlAudioBackend>();
}

std::shared_ptr<AudioBackend> audio_backend() {
  auto& setting = backend_setting();
  std::lock_guard lock(setting.mutex);
  if (!setting.backend) setting.backend = make_sdl_audio_backend();
  return setting.backend;
}

void set_audio_backend(std::shared_ptr<AudioBackend> backend) {
  auto& setting = backend_setting();
  std::lock_guard lock(setting.mutex);
  setting.backend = std::move(backend);
}

}  // namespace zoz::coreqel
