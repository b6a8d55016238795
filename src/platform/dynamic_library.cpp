/*
 * Wraps a dlopen handle in an object that owns it and closes it on destruction, so addresses got
 * from symbol() must not be used after the object is gone.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace zoz::platform {

support::Result<std::unique_ptr<DynamicLibrary>, std::string> DynamicLibrary::open(
    const std::filesystem::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may itself return null, and a std::string must not be built from null.
    const char* error = dlerror();
    return support::fail(std::string(error != nullptr ? error : "dlopen failed"));
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* DynamicLibrary::symbol(const std::string& name) const {
  dlerror();
  return dlsym(handle_, name.c_str());
}

}  // namespace zoz::platform
