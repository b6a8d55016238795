/*
 * Loads the core's shared library and fills a CoreLibrary with its function pointers.
 * bind_core_library tries the candidate paths under a base folder in turn and returns the first
 * one that loads and has all required symbols. The base is either the folder set at run time,
 * guarded by a mutex, or the folder of the executable. Changing it affects later lookups only, not
 * a library already bound.
 */
#include "coreqel/core_library.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

namespace zoz::coreqel {
namespace {

constexpr std::string_view kUnavailableCode = "playback_core_unavailable";

struct BaseFolderSetting {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
};

BaseFolderSetting& base_folder_setting() {
  static BaseFolderSetting setting;
  return setting;
}

// /proc/self/exe is Linux's link to the running program, so the result does not depend on the
// working directory.
std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty() || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace

CoreLibrary::~CoreLibrary() {
  // Function pointers taken from the module must not be called after this, so callers keep the
  // shared record alive while they use them.
  if (module != nullptr) dlclose(module);
}

std::optional<std::filesystem::path> core_library_base_folder() {
  {
    auto& setting = base_folder_setting();
    std::lock_guard lock(setting.mutex);
    // The copy is made while the lock is held.
    if (setting.folder) return setting.folder;
  }
  return executable_folder();
}

void set_core_library_base_folder(std::optional<std::filesystem::path> folder) {
  auto& setting = base_folder_setting();
  std::lock_guard lock(setting.mutex);
  setting.folder = std::move(folder);
}

// The order is the priority: a loadable library directly in `base` wins over one in resources.
std::vector<std::filesystem::path> core_library_candidates(const std::filesystem::path& base) {
  const std::string name(kCoreLibraryFileName);
  return {base / name, base / ("resources/" + name), base / ("resources/resources/" + name)};
}

CommandResult<void*> resolve_core_symbol(void* module, const char* name) {
  dlerror();
  void* address = dlsym(module, name);
  if (address == nullptr) {
    return support::new_flagged_command_error(
        "playback_core_abi_mismatch", std::string("ZoziveDed Core 缺少必要符号：") + name, false);
  }
  return address;
}

CommandResult<BoundCoreLibrary> bind_core_library(
    const std::optional<std::filesystem::path>& base) {
  std::optional<std::string> last_failure;
  std::vector<std::filesystem::path> candidates;
  if (base) candidates = core_library_candidates(*base);
  for (const auto& candidate : candidates) {
    std::error_code error;
    auto status = std::filesystem::status(candidate, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
      continue;
    }
    dlerror();
    // RTLD_NOW makes unresolved references fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols out of later lookups by other libraries.
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* detail = dlerror();
      last_failure = std::string("dlopen 失败：") + (detail ? detail : "未知错误");
      continue;
    }
    auto library = std::make_shared<CoreLibrary>();
    library->module = module;
    // Holds the first missing symbol; the remaining lookups are then skipped.
    std::optional<CommandError> missing;
#define ZOZ_COREQEL_BIND(position, name)                    \
  if (!missing) {                                           \
    auto symbol = resolve_core_symbol(module, #name);       \
    if (symbol) {                                           \
      library->name = reinterpret_cast<name##_fn>(*symbol); \
    } else {                                                \
      missing = symbol.error();                             \
    }                                                       \
  }
    PQEL_FOR_EACH_FUNCTION(ZOZ_COREQEL_BIND)
#undef ZOZ_COREQEL_BIND
    if (missing) {
      // Dropping the record closes the module before the next candidate.
      library.reset();
      last_failure = candidate.string() + "：" + missing->message;
      continue;
    }
    return BoundCoreLibrary{std::move(library), candidate};
  }
  // Only the last failure is reported, and candidates that do not exist never replace it.
  if (last_failure) {
    return support::new_flagged_command_error(
        kUnavailableCode, "ZoziveDed Core 动态库无法加载：" + *last_failure, false);
  }
  return support::new_flagged_command_error(kUnavailableCode,
                                            "ZoziveDed Core 未找到或未通过完整性验证", false);
}

}  // namespace zoz::coreqel
