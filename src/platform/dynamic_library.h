// A shared library loaded at run time (dlopen/dlsym/dlclose).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zoz::platform {

class DynamicLibrary {
 public:
  // Loads the library at `path` with its symbols bound at once.
  static support::Result<std::unique_ptr<DynamicLibrary>, std::string> open(
      const std::filesystem::path& path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol, or null.
  void* symbol(const std::string& name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace zoz::platform
