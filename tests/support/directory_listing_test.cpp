#include "support/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace zoz::support {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_of(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Every entry but "." and "..", in byte order (capitals before small
// letters, multi-byte UTF-8 and bytes that are no UTF-8 last), files,
// folders and links alike; the caller's descriptor stays open.
TEST(DirectoryListing, EveryEntryInByteOrder) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "listed";
  fs::create_directories(root / "sub");
  for (const char* name : {"b", "B", "a", "\xc3\xa4", "\xff", ".hidden"}) {
    std::ofstream(root / name) << "x";
  }
  fs::create_symlink("b", root / "link");
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto listed = list_directory(fd);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{".hidden", "B", "a", "b", "link", "sub",
                                                         "\xc3\xa4", "\xff"}));
  for (const DirectoryEntry& entry : *listed) {
    if (entry.type == DT_UNKNOWN) continue;  // a file system that does not say
    const unsigned char expected = entry.name == "sub"    ? DT_DIR
                                   : entry.name == "link" ? DT_LNK
                                                          : DT_REG;
    EXPECT_EQ(entry.type, expected) << entry.name;
  }
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0) << "the descriptor is still the caller's";
  EXPECT_EQ(::fstatat(fd, "sub", &st, 0), 0);
  ::close(fd);
}

TEST(DirectoryListing, NoneForWhatIsNoOpenDirectory) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  const int file = ::open((dir.path() / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_FALSE(list_directory(file));
  ::close(file);
  EXPECT_FALSE(list_directory(-1));

  const int empty = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(empty, 0);
  fs::remove(dir.path() / "file");
  auto listed = list_directory(empty);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  ::close(empty);
}

// A folder named by its path lists as its descriptor does; a path that is
// missing, a file, or a FIFO (which must not hold the caller) lists as none.
TEST(DirectoryListing, APathListsAsItsOpenFolderAndNothingElseLists) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "listed";
  fs::create_directories(root / "sub");
  std::ofstream(root / "b") << "x";
  std::ofstream(root / "a") << "x";
  auto listed = list_directory(root);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"a", "b", "sub"}));

  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const fs::path& none : {dir.path() / "missing", root / "a", dir.path() / "fifo"}) {
    EXPECT_FALSE(list_directory(none)) << none;
  }
}

}  // namespace
}  // namespace zoz::support
