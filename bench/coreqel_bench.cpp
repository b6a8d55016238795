// Times the playback host the way the player screen uses it, through the
// dispatcher's real command table and the product's core:
//   coreqel_bench frames FILE [SECONDS]   plays FILE and pulls frames with
//       get_playback_core_video_frame_binary in a loop (one call in flight, as
//       the page does); prints pulled frames and bytes per second, the cost
//       of a call that carries a frame, and the host's conversion of one
//       picture of the file's size
//   coreqel_bench seeks FILE [COUNT]      pauses, then seeks to COUNT spread
//       positions with seek_playback_core, timing the call to its answer (the
//       landing) and to the first pulled frame; mpv, paused on the same file,
//       seeks to each position in turn with its exact seek over its IPC
//       socket (`seek POS absolute+exact`, until the playback-restart event),
//       the one going first alternating seek by seek
// The core is the one beside this program.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/recording_app.h"
#include "coreqel/audio_device.h"
#include "coreqel/command_bodies.h"
#include "coreqel/video_frames.h"
#include "coreqel/window_playback.h"
#include "support/json.h"
#include "support/task_runtime.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zoz::support::Json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// No sound device is needed for timing pictures and seeks.
class SilentBackend final : public zoz::coreqel::AudioBackend {
 public:
  std::unique_ptr<zoz::coreqel::AudioOutputDevice> default_output_device() override {
    return nullptr;
  }
};

class Host {
 public:
  Host()
      : env_{state_.area_states(), &app_, &zoz::support::TaskRuntime::shared()},
        dispatcher_(zoz::app::command_table(), env_) {
    zoz::coreqel::set_audio_backend(std::make_shared<SilentBackend>());
  }
  zoz::testing::Answer call(const std::string& name, const std::string& payload = "{}") {
    return zoz::testing::call(dispatcher_, name, payload, "player-1");
  }
  bool ok(const std::string& name, const std::string& payload = "{}") {
    auto answer = call(name, payload);
    if (answer.kind == zoz::testing::Answer::Kind::rejected) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer.text.c_str());
      return false;
    }
    return true;
  }
  std::string state() { return call("get_playback_core_status").json()["state"]; }
  // The context a command body receives from the dispatcher.
  zoz::command::CommandContext context() { return zoz::command::CommandContext(env_, webview_); }

 private:
  zoz::app::RuntimeState state_;
  zoz::testing::RecordingApp app_;
  zoz::command::CommandEnv env_;
  zoz::command::CallingWebview webview_{"player-1", true};
  zoz::command::CommandDispatcher dispatcher_;
};

bool open_ready(Host& host, const std::string& file) {
  if (!host.ok("open_playback_core_media", Json{{"path", file}}.dump())) return false;
  auto until = Clock::now() + std::chrono::seconds(20);
  while (host.state() != "ready") {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double conversion_ms(int width, int height) {
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height, 100);
  std::vector<std::uint8_t> u(static_cast<std::size_t>(width / 2) * (height / 2), 90);
  std::vector<std::uint8_t> v(u.size(), 160);
  PqelVideoFrame frame{};
  frame.data[0] = y.data();
  frame.data[1] = u.data();
  frame.data[2] = v.data();
  frame.linesize[0] = width;
  frame.linesize[1] = frame.linesize[2] = width / 2;
  frame.width = width;
  frame.height = height;
  frame.format = PQEL_PIXEL_YUV420P;
  std::vector<double> times;
  for (int i = 0; i < 50; ++i) {
    auto start = Clock::now();
    auto converted = zoz::coreqel::convert_core_frame_pixels(frame);
    times.push_back(ms_since(start));
    if (!converted) return -1;
  }
  return percentile(times, 0.5);
}

int frames(const std::string& file, double seconds) {
  Host host;
  if (!open_ready(host, file)) return 1;
  if (!host.ok("play_playback_core")) return 1;
  std::uint64_t last_sequence = 0;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<double> carrying;
  auto start = Clock::now();
  while (ms_since(start) < seconds * 1000) {
    auto call_start = Clock::now();
    auto pulled =
        zoz::coreqel::commands::get_playback_core_video_frame_binary(host.context(), std::nullopt);
    double took = ms_since(call_start);
    if (!pulled) return 1;
    zoz::command::Bytes answer = std::move(pulled).value();
    if (answer.data.size() < 80) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    std::uint64_t sequence = 0;
    std::memcpy(&sequence, answer.data.data() + 16, 8);
    std::memcpy(&width, answer.data.data() + 24, 4);
    std::memcpy(&height, answer.data.data() + 28, 4);
    if (sequence != last_sequence) ++frames;
    last_sequence = sequence;
    bytes += answer.data.size();
    carrying.push_back(took);
  }
  double wall = ms_since(start) / 1000;
  auto info = host.call("get_playback_core_media_info").json();
  host.ok("close_playback_core");
  std::printf("source: %dx%d at %.2f fps; frames reach the page as %ux%u RGBA\n",
              info["videoWidth"].get<int>(), info["videoHeight"].get<int>(),
              info["videoFps"].get<double>(), width, height);
  std::printf("pulled frames: %.1f per second (%llu in %.1f s)\n",
              static_cast<double>(frames) / wall, static_cast<unsigned long long>(frames), wall);
  std::printf("pulled bytes: %.1f MB per second\n", static_cast<double>(bytes) / wall / 1e6);
  std::printf("binary frame command with a frame: median %.3f ms, p99 %.3f ms\n",
              percentile(carrying, 0.5), percentile(carrying, 0.99));
  std::printf("host conversion of one %dx%d yuv420p picture: median %.2f ms\n",
              info["videoWidth"].get<int>(), info["videoHeight"].get<int>(),
              conversion_ms(info["videoWidth"].get<int>(), info["videoHeight"].get<int>()));
  return 0;
}

std::vector<double> positions(double duration, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    // Spread over the file, never on a key-frame-friendly round number.
    out.push_back(std::fmod(1.37 + i * 0.61803398875 * duration, duration - 1.0));
  }
  return out;
}

double probe_duration(Host& host) {
  return host.call("get_playback_core_status").json()["duration"].get<double>();
}

void print_latencies(const char* what, const std::vector<double>& times) {
  std::printf("%s: median %.1f ms, p90 %.1f ms, max %.1f ms (%zu seeks)\n", what,
              percentile(times, 0.5), percentile(times, 0.9), percentile(times, 1.0), times.size());
}

// mpv's JSON IPC: one line per message.
class MpvSocket {
 public:
  bool connect(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~MpvSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(const std::string& line) {
    std::string text = line + "\n";
    (void)::write(fd_, text.data(), text.size());
  }
  // The next message, or an empty object when the socket closed.
  Json next() {
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        auto parsed = zoz::support::parse_json(line);
        if (parsed) return std::move(parsed).value();
        continue;
      }
      char chunk[4096];
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) return Json::object();
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Waits for the event of that name.
  bool wait_event(const std::string& name) {
    for (;;) {
      Json message = next();
      if (message.empty()) return false;
      if (message.contains("event") && message["event"] == name) return true;
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// mpv paused on the file, seeked over its IPC socket.
class MpvPlayer {
 public:
  bool start(const std::string& file) {
    socket_path_ =
        (std::filesystem::temp_directory_path() / ("coreqel-bench-mpv-" + std::to_string(getpid())))
            .string();
    std::vector<std::string> words = {"mpv",
                                      "--no-config",
                                      "--load-scripts=no",
                                      "--osc=no",
                                      "--really-quiet",
                                      "--vo=null",
                                      "--ao=null",
                                      "--hwdec=no",
                                      "--pause",
                                      "--keep-open=yes",
                                      "--hr-seek=yes",
                                      "--input-ipc-server=" + socket_path_,
                                      file};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "mpv", nullptr, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "mpv could not be started\n");
      pid_ = 0;
      return false;
    }
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!socket_.connect(socket_path_)) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first picture after loading counts as a restart too.
    return socket_.wait_event("playback-restart");
  }
  // Milliseconds from the command to the playback-restart event; < 0 when
  // mpv went away.
  double seek(double position) {
    auto start = Clock::now();
    socket_.send(Json{{"command", {"seek", position, "absolute+exact"}}}.dump());
    if (!socket_.wait_event("playback-restart")) return -1;
    return ms_since(start);
  }
  ~MpvPlayer() {
    if (pid_ > 0) {
      socket_.send(R"({"command":["quit"]})");
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!socket_path_.empty()) std::filesystem::remove(socket_path_);
  }

 private:
  MpvSocket socket_;
  std::string socket_path_;
  pid_t pid_ = 0;
};

// The host and mpv, both paused on the file, seek to the same positions in
// turn, seek by seek, the one going first alternating: whatever else loads
// the machine loads both alike.
int seeks(const std::string& file, int count) {
  Host host;
  if (!open_ready(host, file)) return 1;
  host.ok("pause_playback_core");
  const double duration = probe_duration(host);
  MpvPlayer mpv;
  if (!mpv.start(file)) return 1;
  // Waits until a frame newer than the one before the seek can be pulled.
  auto host_seek = [&](double position, double& landing, double& first_frame) {
    auto start = Clock::now();
    if (!host.ok("seek_playback_core", Json{{"position", position}}.dump())) return false;
    landing = ms_since(start);
    while (host.call("get_playback_core_video_frame_binary").bytes.size() < 80) {
      if (ms_since(start) > 10'000) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    first_frame = ms_since(start);
    return true;
  };
  std::vector<double> landing, first_frame, peer, ratio;
  int i = 0;
  for (double position : positions(duration, count)) {
    double land = 0, frame = 0, mpv_ms = 0;
    if (i++ % 2 == 0) {
      if (!host_seek(position, land, frame)) return 1;
      mpv_ms = mpv.seek(position);
    } else {
      mpv_ms = mpv.seek(position);
      if (!host_seek(position, land, frame)) return 1;
    }
    if (mpv_ms < 0) return 1;
    landing.push_back(land);
    first_frame.push_back(frame);
    peer.push_back(mpv_ms);
    ratio.push_back(frame / mpv_ms);
  }
  host.ok("close_playback_core");
  print_latencies("host seek, call to landing answer", landing);
  print_latencies("host seek, call to first pulled frame", first_frame);
  print_latencies("mpv exact seek, command to playback-restart", peer);
  std::printf("host first pulled frame / mpv, per seek: median %.2f\n", percentile(ratio, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: coreqel_bench frames|seeks FILE [SECONDS|COUNT]\n");
    return 2;
  }
  std::string mode = argv[1];
  std::string file = std::filesystem::absolute(argv[2]).string();
  if (mode == "frames") return frames(file, argc > 3 ? std::atof(argv[3]) : 10.0);
  if (mode == "seeks") return seeks(file, argc > 3 ? std::atoi(argv[3]) : 20);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
