// Finding, loading and binding the playback core library.
//
// The library is looked for on every load beside the executable, then in its
// `resources` and `resources/resources` folders. Each load is a dlopen of its
// own (the system counts repeated loads of one file) and yields a
// `CoreLibrary` with all 42 functions bound; the module is closed when the
// last reference to that record goes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pqel/pqel.h"
#include "support/command_error.h"

namespace zoz::coreqel {

using support::CommandError;
using support::CommandResult;

inline constexpr std::string_view kCoreLibraryFileName = "dodUvurirIziDaro.so";

// The 42 bound functions, in binding order, and the module they came from.
// Immutable after binding; shared by the instances built from this load.
struct CoreLibrary {
#define ZOZ_COREQEL_FUNCTION_MEMBER(position, name) name##_fn name = nullptr;
  PQEL_FOR_EACH_FUNCTION(ZOZ_COREQEL_FUNCTION_MEMBER)
#undef ZOZ_COREQEL_FUNCTION_MEMBER

  void* module = nullptr;

  CoreLibrary() = default;
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;
  ~CoreLibrary();
};

// The folder whose candidates are searched: the one set for the process, else
// the running executable's folder (none when it cannot be determined).
std::optional<std::filesystem::path> core_library_base_folder();
// Points the search at another folder (tests); none returns to the default.
void set_core_library_base_folder(std::optional<std::filesystem::path> folder);

// The three candidate paths below `base`, in search order.
std::vector<std::filesystem::path> core_library_candidates(const std::filesystem::path& base);

// The address of `name` in the module, or "playback_core_abi_mismatch".
CommandResult<void*> resolve_core_symbol(void* module, const char* name);

struct BoundCoreLibrary {
  std::shared_ptr<const CoreLibrary> library;
  std::filesystem::path path;
};

// Searches the candidates below `base` and binds the first that loads with all
// 42 symbols. Failure is "playback_core_unavailable" with the most recent
// failure text, or the not-found text when no candidate exists as a file.
CommandResult<BoundCoreLibrary> bind_core_library(const std::optional<std::filesystem::path>& base);

}  // namespace zoz::coreqel
