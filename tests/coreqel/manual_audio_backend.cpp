/*
 * Stands in for a sound device: nothing plays, and audio moves when a test asks for a buffer. The
 * backend hands out a device, the device builds a stream, and stream and backend share one
 * StreamRecord through which the render calls reach the data callback. The backend's `mutex_`
 * guards the script, the counters and the current record, while each record's `render_mutex` keeps
 * its callback and the stream's destruction apart. Code that needs both locks takes `render_mutex`
 * first.
 */
#include "manual_audio_backend.h"

#include <cstring>

namespace zoz::testing {

// Shared between the stream and the backend, so a render that has picked up the record can still
// lock it and read `closed` after the stream is destroyed.
struct ManualAudioBackend::StreamRecord {
  coreqel::AudioDeviceConfig config;
  coreqel::AudioDataCallback data;
  bool running = false;
  bool closed = false;
  std::mutex render_mutex;
};

class ManualStream final : public coreqel::AudioOutputStream {
 public:
  ManualStream(std::shared_ptr<ManualAudioBackend> backend,
               std::shared_ptr<ManualAudioBackend::StreamRecord> record, bool start_fails)
      : backend_(std::move(backend)), record_(std::move(record)), start_fails_(start_fails) {}
  ~ManualStream() override {
    // Like a real device: no callback runs once the stream is gone.
    std::lock_guard render(record_->render_mutex);
    // Taken while `render_mutex` is held. Rendering lets go of `mutex_` before it waits for
    // `render_mutex`, so the two can't block each other.
    std::lock_guard lock(backend_->mutex_);
    record_->closed = true;
    record_->running = false;
    --backend_->open_;
    // A newer stream may have taken over: if A and then B were built, destroying A must leave B as
    // the one being rendered.
    if (backend_->current_ == record_) backend_->current_.reset();
  }

  support::Result<void, std::string> start() override {
    if (start_fails_) return support::fail(std::string("start refused"));
    std::lock_guard lock(backend_->mutex_);
    record_->running = true;
    return {};
  }
  support::Result<void, std::string> pause() override {
    std::lock_guard lock(backend_->mutex_);
    // Changes just what `stream_running` reports. Rendering checks `closed`, so a paused stream
    // still delivers when pulled.
    record_->running = false;
    return {};
  }

 private:
  std::shared_ptr<ManualAudioBackend> backend_;
  std::shared_ptr<ManualAudioBackend::StreamRecord> record_;
  bool start_fails_;
};

class ManualDevice final : public coreqel::AudioOutputDevice {
 public:
  explicit ManualDevice(std::shared_ptr<ManualAudioBackend> backend)
      : backend_(std::move(backend)) {}

  support::Result<coreqel::AudioDeviceConfig, std::string> default_output_config() override {
    // Read at each call, so a script set after the device was handed out still takes effect.
    auto script = backend_->script();
    if (script.config_error) return support::fail(*script.config_error);
    return script.config;
  }

  support::Result<std::unique_ptr<coreqel::AudioOutputStream>, std::string> build_output_stream(
      const coreqel::AudioDeviceConfig& config, coreqel::AudioDataCallback data,
      coreqel::AudioErrorCallback) override {
    // The stream gets its `start_fails` from this copy; changing the script later doesn't alter a
    // stream already built.
    auto script = backend_->script();
    if (script.build_fails) return support::fail(std::string("build refused"));
    auto record = std::make_shared<ManualAudioBackend::StreamRecord>();
    record->config = config;
    record->data = std::move(data);
    {
      // Reached after the refusal check, so a refused build isn't counted. The newest stream
      // becomes the one that render calls pull from.
      std::lock_guard lock(backend_->mutex_);
      ++backend_->built_;
      ++backend_->open_;
      backend_->current_ = record;
    }
    return std::unique_ptr<coreqel::AudioOutputStream>(
        std::make_unique<ManualStream>(backend_, record, script.start_fails));
  }

 private:
  std::shared_ptr<ManualAudioBackend> backend_;
};

std::unique_ptr<coreqel::AudioOutputDevice> ManualAudioBackend::default_output_device() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = device_hook_;
  }
  // Runs on a copy and without the lock, so the hook may block or call back into the backend. The
  // script is read afterwards, so a change made by the hook applies to this look-up.
  if (hook) hook();
  if (!script().has_device) return nullptr;
  // `shared_from_this` requires the backend itself to be owned by a shared_ptr.
  return std::make_unique<ManualDevice>(shared_from_this());
}

void ManualAudioBackend::set_script(ManualAudioScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void ManualAudioBackend::set_device_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  device_hook_ = std::move(hook);
}

ManualAudioScript ManualAudioBackend::script() {
  std::lock_guard lock(mutex_);
  return script_;
}

int ManualAudioBackend::streams_built() {
  std::lock_guard lock(mutex_);
  return built_;
}

int ManualAudioBackend::streams_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

bool ManualAudioBackend::stream_running() {
  std::lock_guard lock(mutex_);
  return current_ && current_->running;
}

std::vector<std::uint8_t> ManualAudioBackend::render_raw(std::size_t frames) {
  coreqel::AudioSampleFormat format;
  return render_raw(frames, format);
}

std::vector<std::uint8_t> ManualAudioBackend::render_raw(std::size_t frames,
                                                         coreqel::AudioSampleFormat& format) {
  std::shared_ptr<StreamRecord> record;
  {
    std::lock_guard lock(mutex_);
    record = current_;
  }
  if (!record) return {};
  std::lock_guard render(record->render_mutex);
  // The stream may have been destroyed between the two locks; its callback must not run then.
  if (record->closed) return {};
  format = record->config.format;
  // Counts samples over all channels: 480 stereo frames are 960 samples, or 3840 bytes as f32 and
  // 1920 in the 16-bit formats.
  std::size_t samples = frames * record->config.channels;
  std::size_t width = record->config.format == coreqel::AudioSampleFormat::f32 ? 4 : 2;
  std::vector<std::uint8_t> bytes(samples * width);
  // Runs on the calling thread with `render_mutex` held, so the callback must not destroy its own
  // stream, whose destructor waits for that lock.
  record->data(bytes.data(), samples);
  return bytes;
}

std::vector<float> ManualAudioBackend::render(std::size_t frames) {
  // Stays f32 when no stream is open, and the empty byte buffer then gives an empty result.
  coreqel::AudioSampleFormat format = coreqel::AudioSampleFormat::f32;
  auto bytes = render_raw(frames, format);
  std::vector<float> out;
  if (format == coreqel::AudioSampleFormat::f32) {
    out.resize(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
  } else if (format == coreqel::AudioSampleFormat::i16) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      std::int16_t v;
      std::memcpy(&v, bytes.data() + i, 2);
      // 32767 maps to 1.0.
      out.push_back(static_cast<float>(v) / 32767.0f);
    }
  } else {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      std::uint16_t v;
      std::memcpy(&v, bytes.data() + i, 2);
      // Unsigned samples are centred first: 0 becomes -1, 65535 becomes 1, and the middle lands
      // near 0.
      out.push_back((static_cast<float>(v) / 65535.0f - 0.5f) * 2.0f);
    }
  }
  return out;
}

}  // namespace zoz::testing
