// An audio backend whose rendering the test drives: the device, its
// configuration and its failures are scripted, and `render` pulls one device
// buffer through the open stream's data callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreqel/audio_device.h"

namespace zoz::testing {

struct ManualAudioScript {
  bool has_device = true;
  std::optional<std::string> config_error;
  coreqel::AudioDeviceConfig config{2, 48000, coreqel::AudioSampleFormat::f32};
  bool build_fails = false;
  bool start_fails = false;
};

class ManualAudioBackend final : public coreqel::AudioBackend,
                                 public std::enable_shared_from_this<ManualAudioBackend> {
 public:
  explicit ManualAudioBackend(ManualAudioScript script = {}) : script_(std::move(script)) {}

  std::unique_ptr<coreqel::AudioOutputDevice> default_output_device() override;

  void set_script(ManualAudioScript script);
  // Runs inside every look-up of the default device (a test holds it there).
  void set_device_hook(std::function<void()> hook);
  ManualAudioScript script();

  // Streams built so far, open ones, started (not paused) ones.
  int streams_built();
  int streams_open();
  bool stream_running();

  // Pulls `frames` device frames through the open stream (nothing when none
  // is open) and returns them as floats in -1..1, whatever the device format.
  std::vector<float> render(std::size_t frames);
  // The same, returning the raw samples of the device format.
  std::vector<std::uint8_t> render_raw(std::size_t frames);
  std::vector<std::uint8_t> render_raw(std::size_t frames, coreqel::AudioSampleFormat& format);

  struct StreamRecord;

 private:
  friend class ManualStream;
  friend class ManualDevice;

  std::mutex mutex_;
  ManualAudioScript script_;
  std::function<void()> device_hook_;
  int built_ = 0;
  int open_ = 0;
  std::shared_ptr<StreamRecord> current_;
};

}  // namespace zoz::testing
