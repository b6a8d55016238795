// The product's SDL2 output against a real sound server: a PulseAudio
// daemon of the test's own with a null sink consumes the real core's sound
// at real time, so two seconds of sound take two seconds to play, also when
// the server came up after the output first looked for a device.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "coreqel/audio_device.h"
#include "coreqel/core_library.h"
#include "host_fixture.h"
#include "media_fixtures.h"

// POSIX leaves this declaration to the program. Child processes are given this environment, so
// they see the variables the test sets before it starts them.
extern char** environ;

namespace zoz::coreqel {
namespace {

using testing::TempDir;

// Counts the samples the device pulls through each stream of the backend.
class CountingBackend final : public AudioBackend {
 public:
  explicit CountingBackend(std::shared_ptr<AudioBackend> inner) : inner_(std::move(inner)) {}

  // A missing device is passed on as null, so the output behaves as it would with the inner
  // backend alone.
  std::unique_ptr<AudioOutputDevice> default_output_device() override {
    auto device = inner_->default_output_device();
    if (!device) return nullptr;
    return std::make_unique<Device>(std::move(device), *this);
  }

  std::uint64_t samples() const { return samples_.load(); }
  std::uint32_t channels() const { return channels_.load(); }
  std::uint32_t rate() const { return rate_.load(); }

 private:
  class Device final : public AudioOutputDevice {
   public:
    Device(std::unique_ptr<AudioOutputDevice> inner, CountingBackend& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    support::Result<AudioDeviceConfig, std::string> default_output_config() override {
      return inner_->default_output_config();
    }
    support::Result<std::unique_ptr<AudioOutputStream>, std::string> build_output_stream(
        const AudioDeviceConfig& config, AudioDataCallback data,
        AudioErrorCallback error) override {
      // Recorded before the stream is built, so both numbers are known by the time the first
      // samples are counted.
      owner_.channels_ = config.channels;
      owner_.rate_ = config.sample_rate;
      // The callback captures this pointer and not the device, so it does not depend on the device
      // object outliving the stream. It does need the backend to outlive the stream.
      CountingBackend* owner = &owner_;
      return inner_->build_output_stream(
          config,
          [owner, data = std::move(data)](void* buffer, std::size_t samples) {
            data(buffer, samples);
            // Counts single samples, each channel apart: one moment of stereo sound adds 2.
            owner->samples_ += samples;
          },
          std::move(error));
    }

   private:
    std::unique_ptr<AudioOutputDevice> inner_;
    CountingBackend& owner_;
  };

  std::shared_ptr<AudioBackend> inner_;
  // Atomic because the device's callback may run on an audio thread while the test reads the
  // counts.
  std::atomic<std::uint64_t> samples_{0};
  std::atomic<std::uint32_t> channels_{0};
  std::atomic<std::uint32_t> rate_{0};
};

// Starts a program found through PATH and returns its process id, or 0 on failure. The argument
// pointers lead into `words`, which stays alive until the call returns, and the list must end in a
// null pointer.
pid_t spawn(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

// The guard matters beyond a failed start: kill with 0 would signal the test's whole process
// group. Waiting afterwards reaps the child and makes sure it is gone before the test's folder is
// removed.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// SDL by default takes over SIGINT and SIGTERM to turn them into quit events, which would keep the
// process from ending on them. A null new action makes sigaction only read the current one.
TEST(SdlAudioOutput, LeavesTheProcessSignalsAlone) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  (void)make_sdl_audio_backend()->default_output_device();
  for (int signal : {SIGTERM, SIGINT}) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
  }
  // Confirms the starting point: had SIGTERM been handled before, the loop above would have said
  // nothing about the backend.
  EXPECT_EQ(before.sa_handler, SIG_DFL);
}

TEST(PulseAudioOutput, TwoSecondsOfSoundAreConsumedInTwoSeconds) {
  if (std::system("command -v pulseaudio >/dev/null && command -v parec >/dev/null") != 0) {
    GTEST_SKIP() << "pulseaudio and parec are not installed";
  }
  TempDir dir;
  auto runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  // A runtime folder must belong to its user alone, so the rights for group and others are taken
  // away.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // All of these must be set before the backend looks for a device and before the daemon starts,
  // since both read them. Together they keep the test away from the user's own sound server and
  // settings.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);
  unsetenv("PULSE_SERVER");
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  // Before the sound server runs there is no device; the output started
  // then must still find the server once it runs.
  EXPECT_FALSE(make_sdl_audio_backend()->default_output_device());

  // Runs without the default script, so just the two modules named here are loaded. It stays in
  // the foreground, which keeps the returned process id the one to stop, and does not exit while
  // idle.
  pid_t daemon =
      spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=error", "-L",
             "module-null-sink sink_name=ci_sink rate=48000", "-L", "module-native-protocol-unix"});
  ASSERT_GT(daemon, 0);
  // The socket is what clients connect to; its appearance shows that the server can be reached.
  ASSERT_TRUE(
      testing::eventually([&] { return std::filesystem::exists(runtime / "pulse" / "native"); },
                          std::chrono::seconds(10)));
  // A reader on the monitor keeps the idle sink at low latency.
  pid_t reader = spawn({"sh", "-c",
                        "exec parec -d ci_sink.monitor --latency-msec=20 --format=s16le "
                        "--rate=48000 --channels=2 > /dev/null"});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  // Eight seconds leave enough sound for the half second of settling and the two measured seconds,
  // so the medium cannot end during the measurement.
  auto media = testing::make_tone_video(dir.path(), 8, 440, 0.3);
  ASSERT_FALSE(media.empty());
  auto counting = std::make_shared<CountingBackend>(make_sdl_audio_backend());
  set_core_library_base_folder(testing::real_core_library().parent_path());
  {
    testing::Host host;
    // Set before the open, so that the session's sound goes through the counting backend from the
    // start.
    set_audio_backend(counting);
    host.ok("open_playback_core_media", support::Json{{"path", media.string()}}.dump());
    ASSERT_TRUE(
        testing::eventually([&] { return host.ok("get_playback_core_status")["state"] == "ready"; },
                            std::chrono::seconds(10)));
    host.ok("play_playback_core");
    ASSERT_TRUE(
        testing::eventually([&] { return counting->samples() > 0; }, std::chrono::seconds(10)))
        << "the sound server never pulled any sound";
    // Leaves out the start, when a stream may take more at once to fill its buffers than it plays.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::uint64_t before = counting->samples();
    double position = host.ok("get_playback_core_status")["currentTime"];
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Divides by the time that really passed, because a sleep can take longer than asked.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // At 48000 Hz stereo, 192000 samples divided by 2 times 48000 make 2 seconds of sound.
    double played = static_cast<double>(counting->samples() - before) /
                    (counting->channels() * counting->rate());
    EXPECT_NEAR(played / wall, 1.0, 0.1) << played << " s of sound in " << wall << " s";
    // The media clock follows the sound the device took.
    double advanced = host.ok("get_playback_core_status")["currentTime"].get<double>() - position;
    EXPECT_NEAR(advanced / wall, 1.0, 0.1) << advanced << " s of media in " << wall << " s";
    auto status = host.ok("get_playback_core_status");
    EXPECT_EQ(status["firstAudioFrame"], true);
    host.ok("close_playback_core");
  }
  set_core_library_base_folder(std::nullopt);
  // The shell replaced itself with parec through exec, so the signal reaches parec and not a shell
  // around it.
  stop(reader);
  stop(daemon);
}

}  // namespace
}  // namespace zoz::coreqel
