#include "support/json_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/temp_dir.h"

namespace zoz::support {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JsonStore, MissingFileReadsAsTheEmptyValue) {
  testing::TempDir dir;
  auto value = read_json_file(dir.path() / "absent.json");
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->is_null());
}

TEST(JsonStore, BrokenFileIsAParseErrorAndAFolderAReadError) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "bad.json") << "{\"a\":";
  auto bad = read_json_file(dir.path() / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().step, "parse");
  fs::create_directory(dir.path() / "folder.json");
  auto folder = read_json_file(dir.path() / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().step, "read");
}

TEST(JsonStore, EachDisciplineWritesTheWholeFileAndLeavesNoSibling) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "store.json";
  for (int round = 0; round < 2; ++round) {
    std::string bytes = "{\"round\":" + std::to_string(round) + "}";
    ASSERT_TRUE(write_file_direct(target, bytes));
    EXPECT_EQ(slurp(target), bytes);
    ASSERT_TRUE(write_file_through_temp(target, bytes + " "));
    EXPECT_EQ(slurp(target), bytes + " ");
    ASSERT_TRUE(write_file_through_part(target, bytes));
    EXPECT_EQ(read_json_file(target).value()["round"], round);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(JsonStore, PartSiblingNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/s/recent-history.json", "/s/recent-history.json.part"},
      {"/s/README", "/s/README.tmp.part"},
      {"/s/.hidden", "/s/.hidden.tmp.part"},
      {"/s/a.tar.gz", "/s/a.tar.gz.part"},
      {"/s/bad.\xff", "/s/bad.tmp.part"},
  };
  for (auto [target, part] : cases) EXPECT_EQ(part_sibling_path(target), fs::path(part));
}

TEST(JsonStore, FileExtensionRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"/m/a.MKV", "MKV"},   {"/m/a.mp3.part", "part"}, {"/m/.flac", nullptr},
      {"/m/noext", nullptr}, {"/m/..", nullptr},        {"/m/a.", ""},
  };
  for (auto [path, extension] : cases) {
    auto got = file_extension(path);
    if (extension == nullptr) {
      EXPECT_FALSE(got) << path;
    } else {
      EXPECT_EQ(got, std::string(extension)) << path;
    }
  }
}

TEST(JsonStore, FailedRenameKeepsTheTargetAndRemovesTheSibling) {
  testing::TempDir dir;
  // A non-empty folder cannot be replaced by a file.
  const fs::path target = dir.path() / "state.json";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "x";
  auto written = write_file_through_part(target, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, "rename");
  EXPECT_FALSE(fs::exists(part_sibling_path(target)));
  EXPECT_TRUE(fs::is_directory(target));
  auto through_temp = write_file_through_temp(target, "{}");
  ASSERT_FALSE(through_temp);
  EXPECT_FALSE(fs::exists(dir.path() / "state.json.tmp"));
}

TEST(JsonStore, WriteIntoMissingFolderFailsAtOpen) {
  testing::TempDir dir;
  auto written = write_file_through_part(dir.path() / "no" / "such.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, "open");
  EXPECT_EQ(written.error().code, std::errc::no_such_file_or_directory);
}

int report_fd = -1;
void stop_before_rename(const fs::path&) {
  char byte = 'r';
  [[maybe_unused]] auto n = ::write(report_fd, &byte, 1);
  for (;;) ::pause();
}

// A writer killed after writing its sibling and before renaming it leaves the
// previous content in place, readable.
TEST(JsonStore, WriterKilledBeforeRenameLeavesThePreviousFile) {
  using Writer = Result<void, FileError> (*)(const fs::path&, std::string_view);
  const Writer writers[] = {
      [](const fs::path& p, std::string_view b) { return write_file_through_part(p, b); },
      [](const fs::path& p, std::string_view b) { return write_file_through_temp(p, b); },
  };
  for (Writer writer : writers) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "library.json";
    ASSERT_TRUE(write_file_through_part(target, R"({"version":1})"));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      report_fd = pipe_fds[1];
      set_before_rename_hook(&stop_before_rename);
      (void)writer(target, std::string(1 << 20, 'x'));
      ::_exit(3);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
    ::close(pipe_fds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto value = read_json_file(target);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["version"], 1);
    // The next write replaces the leftover sibling and lands.
    ASSERT_TRUE(writer(target, R"({"version":2})"));
    EXPECT_EQ(read_json_file(target).value()["version"], 2);
  }
}

}  // namespace
}  // namespace zoz::support
