/*
 * Builds folders of known size and age in a temporary directory, then checks how their size is
 * measured and which are pruned. The prune tests depend on the order of ages and on exact byte
 * counts: a total above the bound loses its oldest reported folders until it fits, and the call
 * returns the bytes freed.
 */
#include "ai_subtitles/temp_area.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Seeks to the last byte and writes only that one, so a 50 MiB file costs a single write yet has
// its full length.
void write_bytes(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.seekp(static_cast<std::streamoff>(size) - 1);
  out.put('\0');
}

// A diagnostic job folder of `size` bytes (report included), written at `age` ago.
fs::path job_folder(const fs::path& area, const std::string& name, std::uint64_t size,
                    std::chrono::hours age, bool with_report = true) {
  fs::path folder = area / name;
  std::uint64_t report = with_report ? 10 : 0;
  if (with_report) write_bytes(folder / "diagnostic.txt", report);
  write_bytes(folder / "segment.ts", size - report);
  // Set last, because creating the files inside would move the folder's time back to now.
  fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
  return folder;
}

TEST(DirectorySizeTest, FilesFoldersAndMissingPaths) {
  testing::TempDir dir;
  write_bytes(dir.path() / "a" / "three", 3);
  write_bytes(dir.path() / "a" / "sub" / "four", 4);
  fs::create_directories(dir.path() / "empty");
  EXPECT_EQ(directory_size(dir.path() / "a" / "three"), 3u);
  EXPECT_EQ(directory_size(dir.path() / "a"), 7u);
  EXPECT_EQ(directory_size(dir.path() / "empty"), 0u);
  EXPECT_EQ(directory_size(dir.path() / "missing"), 0u);
  // A link back up does not make the measure endless.
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "a" / "sub" / "loop");
  EXPECT_EQ(directory_size(dir.path() / "a"), 7u);
}

// The three reported folders hold 6 + 5 + 4 = 15 MiB; dropping the 6 leaves 9, within the bound.
// The 50 MiB folder and the loose file must not be counted either, or the second call would still
// find too much.
TEST(PruneTest, OldestDiagnosticFoldersGoUntilTheBoundHolds) {
  testing::TempDir dir;
  fs::path area = dir.path() / "ai";
  fs::path oldest = job_folder(area, "job-6", 6 * kMiB, std::chrono::hours(30));
  fs::path middle = job_folder(area, "job-5", 5 * kMiB, std::chrono::hours(20));
  fs::path newest = job_folder(area, "job-4", 4 * kMiB, std::chrono::hours(10));
  fs::path plain = job_folder(area, "running-hls", 50 * kMiB, std::chrono::hours(40), false);
  write_bytes(area / "loose.wav", 2 * kMiB);

  EXPECT_EQ(prune_ai_subtitle_temp_cache(area, kAiTempCacheBound), 6 * kMiB);
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(middle));
  EXPECT_TRUE(fs::exists(newest));
  EXPECT_TRUE(fs::exists(plain)) << "a folder without a report is never pruned";
  EXPECT_TRUE(fs::exists(area / "loose.wav"));
  EXPECT_EQ(prune_ai_subtitle_temp_cache(area, kAiTempCacheBound), 0u) << "9 MiB remain";
}

TEST(PruneTest, ExactlyTheBoundIsKeptAndNoAreaIsNothing) {
  testing::TempDir dir;
  fs::path area = dir.path() / "ai";
  job_folder(area, "a", 6 * kMiB, std::chrono::hours(2));
  job_folder(area, "b", 4 * kMiB, std::chrono::hours(1));
  EXPECT_EQ(prune_ai_subtitle_temp_cache(area, kAiTempCacheBound), 0u);
  EXPECT_EQ(prune_ai_subtitle_temp_cache(dir.path() / "missing", kAiTempCacheBound), 0u);
}

// Without write permission on the folder its entries cannot be unlinked. The total is 15 MiB, so
// freeing the 5 MiB folder reaches 10 and stops before the newest; the failed 6 MiB are not in the
// returned sum.
TEST(PruneTest, AFolderThatCannotBeDeletedIsSkippedForTheNextOldest) {
  if (geteuid() == 0) GTEST_SKIP() << "root deletes regardless of permissions";
  testing::TempDir dir;
  fs::path area = dir.path() / "ai";
  fs::path stuck = job_folder(area, "stuck", 6 * kMiB, std::chrono::hours(30));
  fs::path next = job_folder(area, "next", 5 * kMiB, std::chrono::hours(20));
  job_folder(area, "new", 4 * kMiB, std::chrono::hours(10));
  chmod(stuck.c_str(), 0500);
  EXPECT_EQ(prune_ai_subtitle_temp_cache(area, kAiTempCacheBound), 5 * kMiB);
  EXPECT_FALSE(fs::exists(next));
  // Gives the permission back so that the folder can be removed afterwards.
  chmod(stuck.c_str(), 0700);
}

}  // namespace
}  // namespace zoz::ai_subtitles
