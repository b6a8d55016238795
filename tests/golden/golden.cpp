/*
 * Compares produced bytes with a stored file, or records them when ZOZ_GOLDEN_UPDATE is 1, and
 * offers the file helpers the store tests use. A comparison looks for the first differing byte and
 * reports a short excerpt of both sides around it. In recording mode nothing is compared, so
 * expect_golden then reports no mismatch, whatever the code produced.
 */
#include "golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zoz::golden {
namespace fs = std::filesystem;

namespace {

fs::path golden_path(std::string_view name) {
  return fs::path(ZOZ_GOLDEN_DIR) / std::string(name);
}

bool updating() {
  const char* flag = std::getenv("ZOZ_GOLDEN_UPDATE");
  return flag != nullptr && std::string_view(flag) == "1";
}

// A few bytes around `at`, escaped, for the failure message.
std::string excerpt(std::string_view bytes, std::size_t at) {
  // Starts up to 40 bytes before the difference: an at of 100 gives bytes 60 to 139. Since at
  // never exceeds the size, substr cannot throw, and it cuts the length at the end.
  const std::size_t from = at > 40 ? at - 40 : 0;
  std::string out;
  for (char c : bytes.substr(from, 80)) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void expect_golden(std::string_view name, std::string_view bytes) {
  const fs::path path = golden_path(name);
  if (updating()) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE leaves by a plain return, which compiles only in a function returning void;
  // read_bytes therefore uses EXPECT_TRUE.
  ASSERT_TRUE(in) << "no golden file " << path << " (ZOZ_GOLDEN_UPDATE=1 records it)";
  std::stringstream stored;
  stored << in.rdbuf();
  const std::string expected = stored.str();
  if (expected == bytes) return;
  std::size_t at = 0;
  while (at < expected.size() && at < bytes.size() && expected[at] == bytes[at]) ++at;
  ADD_FAILURE() << name << " differs from its golden file at byte " << at << " (" << bytes.size()
                << " bytes, golden " << expected.size() << ")\n  golden: " << excerpt(expected, at)
                << "\n  now:    " << excerpt(bytes, at);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void OutcomeTable::add(std::string_view label, std::string_view outcome) {
  text_.append(label);
  text_ += '\t';
  text_.append(outcome);
  text_ += '\n';
}

}  // namespace zoz::golden
