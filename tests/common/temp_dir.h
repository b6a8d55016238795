// A fresh folder per test, removed afterwards. It lies under $ZOZ_TEST_ROOT
// when ctest sets it, else under the system's temporary folder.
#pragma once

#include <filesystem>

namespace zoz::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zoz::testing
