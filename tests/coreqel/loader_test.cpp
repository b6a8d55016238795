// Finding and binding the core library: the candidate folders, the file
// test, the symbol table and the module's lifetime.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "coreqel/core_library.h"
#include "coreqel/core_session.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using testing::TempDir;

const std::string kName(kCoreLibraryFileName);

// Creates the parent first, since the nested resource folders don't exist in a fresh TempDir.
// Copying onto an existing file throws.
void place(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to);
}

bool loaded(const std::filesystem::path& path) {
  // RTLD_NOLOAD returns a handle only if the module is already resident, so the question itself
  // loads nothing. A handle obtained this way still counts as a reference and has to be closed
  // again.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The order is a priority: the first candidate that binds wins, as the tests below rely on.
TEST(CoreLibraryLoader, SearchesBesideThenResourcesThenNestedResources) {
  auto candidates = core_library_candidates("/opt/app");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], "/opt/app/" + kName);
  EXPECT_EQ(candidates[1], "/opt/app/resources/" + kName);
  EXPECT_EQ(candidates[2], "/opt/app/resources/resources/" + kName);
}

TEST(CoreLibraryLoader, NoLibraryAnywhereIsUnavailable) {
  TempDir dir;
  auto bound = bind_core_library(dir.path());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().code, "playback_core_unavailable");
  EXPECT_EQ(bound.error().message, "ZoziveDed Core 未找到或未通过完整性验证");
  EXPECT_FALSE(bound.error().retryable);

  // With no base folder at all, the caller gets the same message as with an empty one.
  auto unknown = bind_core_library(std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "ZoziveDed Core 未找到或未通过完整性验证");
}

TEST(CoreLibraryLoader, DirectoryIsSkippedSilentlyAndResourcesAreUsed) {
  TempDir dir;
  // A folder bearing the library's name has to be passed over like a missing file, so that the
  // search goes on to the resources folder.
  std::filesystem::create_directories(dir.path() / kName);
  place(ZOZ_STUB_CORE_LIBRARY, dir.path() / "resources" / kName);
  auto bound = bind_core_library(dir.path());
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(bound->path, dir.path() / "resources" / kName);
  EXPECT_NE(bound->library->pqel_note_audio_clock_realign_observed, nullptr);
}

TEST(CoreLibraryLoader, AFileThatIsNoLibraryReportsTheLoadFailure) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // binding starts.
  std::ofstream(dir.path() / kName) << "not a shared object";
  auto bound = bind_core_library(dir.path());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().code, "playback_core_unavailable");
  // Compares just the beginning, as what follows is the platform's own dlopen text.
  EXPECT_TRUE(bound.error().message.starts_with("ZoziveDed Core 动态库无法加载：dlopen 失败："))
      << bound.error().message;
}

// The partial stub loads but lacks one required symbol, so the failure comes after dlopen and the
// loader has a module to release.
TEST(CoreLibraryLoader, AMissingSymbolIsNamedAndTheModuleUnloadedBeforeTheNextCandidate) {
  TempDir dir;
  auto partial = dir.path() / kName;
  place(ZOZ_PARTIAL_STUB_CORE_LIBRARY, partial);
  auto bound = bind_core_library(dir.path());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message,
            "ZoziveDed Core 动态库无法加载：" + partial.string() +
                "：ZoziveDed Core 缺少必要符号：pqel_note_visible_video_frontier");
  EXPECT_FALSE(loaded(partial));

  // With a good library after it, the good one is used and nothing is reported.
  place(ZOZ_STUB_CORE_LIBRARY, dir.path() / "resources/resources" / kName);
  // The partial library is still first in line and fails again; the resources folder is absent,
  // and the third candidate binds. The earlier failure must not surface in the result.
  auto second = bind_core_library(dir.path());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->path, dir.path() / "resources/resources" / kName);
  EXPECT_FALSE(loaded(partial));
}

TEST(CoreLibraryLoader, ResolverNamesTheMissingSymbol) {
  // A null name gives a handle on the running program, which certainly lacks the made-up symbol,
  // so no library file is needed.
  void* self = dlopen(nullptr, RTLD_NOW);
  auto missing = resolve_core_symbol(self, "pqel_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "playback_core_abi_mismatch");
  EXPECT_EQ(missing.error().message, "ZoziveDed Core 缺少必要符号：pqel_no_such_function");
  EXPECT_FALSE(missing.error().retryable);
  dlclose(self);
}

// Both loads open the same file, so the system maps it once and counts two references. The records
// are separate objects, each holding one of them.
TEST(CoreLibraryLoader, EachLoadIsItsOwnRecordAndTheModuleStaysWhileOneIsHeld) {
  TempDir dir;
  auto path = dir.path() / kName;
  place(ZOZ_STUB_CORE_LIBRARY, path);
  auto first = bind_core_library(dir.path());
  auto second = bind_core_library(dir.path());
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->library.get(), second->library.get());
  first->library.reset();
  // The second record still holds its reference, so dropping the first must not unmap the module.
  EXPECT_TRUE(loaded(path));
  second->library.reset();
  EXPECT_FALSE(loaded(path));
}

TEST(CoreLibraryLoader, LoadPlayerCoreUsesTheConfiguredFolder) {
  TempDir dir;
  set_core_library_base_folder(dir.path());
  // The folder is still empty here. The next load from the same folder succeeds, which shows that
  // a failed search isn't remembered.
  auto empty = load_player_core(std::make_shared<support::Guarded<bool>>(), std::nullopt, 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "playback_core_unavailable");

  place(ZOZ_STUB_CORE_LIBRARY, dir.path() / kName);
  auto session = load_player_core(std::make_shared<support::Guarded<bool>>(), std::nullopt, 0);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ((*session)->library_path, dir.path() / kName);
  // The session keeps the module loaded, so it goes before the folder setting is withdrawn and the
  // TempDir disappears.
  session->reset();
  set_core_library_base_folder(std::nullopt);
}

}  // namespace
}  // namespace zoz::coreqel
