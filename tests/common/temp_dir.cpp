/*
 * Creates a uniquely named folder and deletes it with all its contents on destruction, ignoring
 * errors there.
 */
#include "common/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zoz::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* root = std::getenv("ZOZ_TEST_ROOT");
  fs::path base = (root && *root) ? fs::path(root) : fs::temp_directory_path();
  fs::create_directories(base);
  // mkdtemp replaces the X's in place, so pattern must be writable and afterwards holds the real
  // name.
  std::string pattern = (base / "zoz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zoz::testing
