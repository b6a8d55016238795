// The scriptable fake playback core for the browser tests: a core library
// (copied beside a copy of the bridge as dodUvurirIziDaro.so) whose 42
// functions are those of pqel_fake, which it loads. When the environment
// names a socket in ZOZ_FAKE_CORE_CONTROL, loading it scripts the fake's
// medium (a video of 640x360 for ten minutes with one bitmap subtitle track,
// "PGS 中文", off at first) and answers one command a line on that Unix
// socket, each with one line "ok <instance>" or "error <reason>":
//
//   bitmap X Y W H VIDEO_W VIDEO_H LEFT RIGHT
//       delivers an open-ended bitmap event on the subtitle track to the
//       newest instance, starting at its current time: a W x H picture at
//       (X, Y) of a video of VIDEO_W x VIDEO_H, its left half of the colour
//       LEFT and its right half of RIGHT (RRGGBBAA in hex);
//   clear
//       delivers an event without text or picture, which ends the cue.
//
// The library stays loaded once loaded (linked with -z nodelete), so the
// thread serving the socket outlives the host's unloads.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pqel/pqel.h"
#include "pqel/pqel_fake.h"

namespace {

constexpr int32_t kTrackIndex = 0;

void copy_text(char* to, std::size_t capacity, const char* text) {
  std::snprintf(to, capacity, "%s", text);
}

void script_medium() {
  PqelFakeScript script;
  pqel_fake_script_default(&script);
  script.duration = 600.0;
  script.width = 640;
  script.height = 360;
  PqelMediaInfo& info = script.media_info;
  info.duration = script.duration;
  info.video_width = script.width;
  info.video_height = script.height;
  info.video_auto_select_area = static_cast<int64_t>(script.width) * script.height;
  info.subtitle_track_count = 1;
  info.subtitle_selected_index = -1;
  PqelSubtitleTrack& track = info.subtitle_tracks[0];
  copy_text(track.title, sizeof track.title, "PGS 中文");
  copy_text(track.language, sizeof track.language, "chi");
  track.codec_id = 94214;  // HDMV PGS in FFmpeg's numbering
  track.bitmap = 1;
  track.track_index = kTrackIndex;
  track.stream_index = 2;
  track.stable_track_id = 3;
  track.stable_track_hash = 0x5047530000000003ull;
  script.render_contract.has_bitmap_subtitle_tracks = 1;
  pqel_fake_reset();
  pqel_fake_set_script(&script);
}

bool parse_colour(const std::string& hex, uint8_t (&rgba)[4]) {
  if (hex.size() != 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
  if (end != hex.c_str() + hex.size()) return false;
  for (int k = 0; k < 4; ++k) rgba[k] = static_cast<uint8_t>(value >> (24 - 8 * k));
  return true;
}

// Runs one command line; answers its reply line.
std::string run(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  const int32_t ordinal = pqel_fake_instance_count();
  pqel_player* handle = ordinal > 0 ? pqel_fake_handle(ordinal) : nullptr;
  if (handle == nullptr) return "error no live instance";
  PqelSubtitleEvent event{};
  event.start_pts = pqel_get_current_time(handle);
  event.end_pts = 0;
  event.track_index = kTrackIndex;
  PqelSeekAdmissionV1 admission{};
  if (pqel_fake_last_admission(ordinal, &admission) == 0) {
    event.seek_generation = static_cast<int64_t>(admission.generation);
  }
  std::vector<uint8_t> pixels;
  if (command == "bitmap") {
    int32_t x = 0, y = 0, width = 0, height = 0, video_width = 0, video_height = 0;
    std::string left_hex, right_hex;
    uint8_t left[4], right[4];
    if (!(words >> x >> y >> width >> height >> video_width >> video_height >> left_hex >>
          right_hex) ||
        width < 2 || height < 1 || width > 4096 || height > 4096 || !parse_colour(left_hex, left) ||
        !parse_colour(right_hex, right)) {
      return "error bad bitmap command";
    }
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int32_t row = 0; row < height; ++row) {
      for (int32_t column = 0; column < width; ++column) {
        const uint8_t* colour = column < width / 2 ? left : right;
        std::memcpy(&pixels[(static_cast<std::size_t>(row) * width + column) * 4], colour, 4);
      }
    }
    event.bitmap = pixels.data();
    event.bitmap_width = width;
    event.bitmap_height = height;
    event.bitmap_x = x;
    event.bitmap_y = y;
    event.video_width = video_width;
    event.video_height = video_height;
  } else if (command != "clear") {
    return "error unknown command";
  }
  if (pqel_fake_emit_subtitle(ordinal, &event) != 0) return "error the event was not delivered";
  return "ok " + std::to_string(ordinal);
}

void serve_connection(int connection) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(connection, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string reply = run(pending.substr(0, end)) + "\n";
      pending.erase(0, end + 1);
      if (::write(connection, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
        ::close(connection);
        return;
      }
    }
  }
  ::close(connection);
}

void serve(int listener) {
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    std::thread(serve_connection, connection).detach();
  }
}

__attribute__((constructor)) void start_control() {
  const char* path = std::getenv("ZOZ_FAKE_CORE_CONTROL");
  if (path == nullptr || *path == '\0') return;
  script_medium();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) {
    std::fprintf(stderr, "fake core: the control socket's path is too long\n");
    return;
  }
  copy_text(address.sun_path, sizeof address.sun_path, path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    std::fprintf(stderr, "fake core: cannot listen on %s\n", path);
    return;
  }
  std::thread(serve, listener).detach();
}

}  // namespace
