// The media fixture for HLS windows: playlists and files served by the
// double's media host to requests that carry the play answer's lease
// header, a signed-in state whose virtual wall clock starts at the real
// now (the media host checks "t" against real time), and readings of what
// the double saw.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../cloudqel/media_fixture.h"
#include "cloudqel/cloud_state.h"

namespace zoz::testing {

namespace fs = std::filesystem;

class HlsFixture : public MediaFixture {
 public:
  HlsFixture() {
    clock.set_wall(std::chrono::system_clock::now());
    state = signed_in(false);
  }

  // The block every stream request must carry.
  std::string headers() const {
    return "X-Qel-Lease: " + lease + "\r\nUser-Agent: QelTest/1\r\nReferer: https://web.localhost/\r\n";
  }
  std::vector<std::pair<std::string, std::string>> required() const {
    return {{"X-Qel-Lease", lease}};
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path file = dir.path() / "served" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Serves the bytes at "/media/<name>" and returns its address.
  std::string serve(const std::string& name, const std::string& bytes) {
    media.serve_media("/media/" + name, write(name, bytes), required());
    return media_address("/media/" + name);
  }

  // The requests to the media host, by route without "/media/".
  std::vector<std::string> media_routes() {
    std::vector<std::string> out;
    for (const auto& request : cloud.requests()) {
      if (request.route.rfind("/media/", 0) == 0) out.push_back(request.route.substr(7));
    }
    return out;
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::unique_ptr<cloudqel::CloudState> state;
};

}  // namespace zoz::testing
