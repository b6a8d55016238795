#include "support/json_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "support/text.h"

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

TEST(JsonStore, SiblingNamesCarryTheWritersTag) {
  const std::pair<const char*, const char*> parts[] = {
      {"/s/recent-history.json", "/s/recent-history.json.7-3.part"},
      {"/s/README", "/s/README.tmp.7-3.part"},
      {"/s/.hidden", "/s/.hidden.tmp.7-3.part"},
      {"/s/a.tar.gz", "/s/a.tar.gz.7-3.part"},
      {"/s/bad.\xff", "/s/bad.tmp.7-3.part"},
  };
  for (auto [target, part] : parts) EXPECT_EQ(part_sibling_path(target, "7-3"), fs::path(part));
  EXPECT_EQ(temp_sibling_path("/s/local-sources.json", "7-3"),
            fs::path("/s/local-sources.json.7-3.tmp"));

  const std::string pid = std::to_string(::getpid());
  std::string first = writer_tag(), second = writer_tag();
  EXPECT_NE(first, second);
  for (const std::string& tag : {first, second}) EXPECT_TRUE(tag.starts_with(pid + "-")) << tag;
}

// A writer's tags follow no count: the next one cannot be told from the
// last, so nobody can plant something at a sibling's name beforehand.
TEST(JsonStore, WriterTagsCannotBeForeseen) {
  const std::string pid = std::to_string(::getpid());
  std::vector<std::uint64_t> numbers;
  for (int i = 0; i < 64; ++i) {
    const std::string tag = writer_tag();
    ASSERT_TRUE(tag.starts_with(pid + "-")) << tag;
    const std::string digits = tag.substr(pid.size() + 1);
    ASSERT_FALSE(digits.empty());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << tag;
    numbers.push_back(std::stoull(digits));
  }
  int steps_of_one = 0;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] == numbers[i - 1] + 1) ++steps_of_one;
  }
  EXPECT_EQ(steps_of_one, 0) << "consecutive tags count up";
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
      << "a tag came twice";
  // 64 draws of 64 bits: all below 2^40 would be a count, not chance.
  EXPECT_GT(numbers.back(), std::uint64_t{1} << 40);
}

// Whatever lies at a sibling's name, a link to a file elsewhere or a FIFO
// nobody reads, is neither written through nor opened: the write fails at
// its open and leaves it, and the file it points to, as they were.
TEST(JsonStore, ASiblingIsAlwaysANewFileOfItsOwn) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "store.json";
  const fs::path outside = dir.path() / "outside.txt";
  std::ofstream(outside) << "keep me";
  const fs::path link = dir.path() / "store.json.link.tmp";
  fs::create_symlink(outside, link);
  const fs::path fifo = dir.path() / "store.json.fifo.tmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path file = dir.path() / "store.json.file.tmp";
  std::ofstream(file) << "someone's";
  for (const fs::path& planted : {link, fifo, file}) {
    auto written = std::async(std::launch::async,
                              [&] { return write_file_through_temp(target, "{}", planted); });
    if (written.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // A writer that opened the FIFO waits for a reader: let it go.
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ADD_FAILURE() << planted << ": the write opened what lay at its sibling's name";
      (void)written.get();
      if (reader >= 0) ::close(reader);
      continue;
    }
    auto result = written.get();
    ASSERT_FALSE(result) << planted;
    EXPECT_EQ(result.error().step, "open") << planted;
    EXPECT_EQ(result.error().code, std::errc::file_exists) << planted;
  }
  EXPECT_EQ(slurp(outside), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(slurp(file), "someone's");
  EXPECT_FALSE(fs::exists(target));
  // A sibling of the writer's own making is drawn anew and lands.
  ASSERT_TRUE(write_file_through_temp(target, "{\"ok\":1}"));
  EXPECT_EQ(slurp(target), "{\"ok\":1}");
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
  EXPECT_TRUE(fs::is_directory(target));
  auto through_temp = write_file_through_temp(target, "{}");
  ASSERT_FALSE(through_temp);
  // Neither sibling is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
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
    // Written directly: this process has not swept the target's siblings.
    ASSERT_TRUE(write_file_direct(target, R"({"version":1})"));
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "the killed writer's sibling";
    // The next process's first write lands and removes the orphan.
    pid_t next = ::fork();
    ASSERT_GE(next, 0);
    if (next == 0) ::_exit(writer(target, R"({"version":2})") ? 0 : 1);
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_json_file(target).value()["version"], 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A target whose name is long (up to the folder's 255 bytes, here of
// three-byte characters and of plain ones) still has a sibling whose name
// fits: the target's name is cut before the tag, never inside a character,
// and the sweep of orphans finds the cut names of gone writers.
TEST(JsonStore, ATargetOfALongNameHasASiblingThatFits) {
  testing::TempDir dir;
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "影";
  for (const std::string& name : {wide + ".nfo", std::string(255, 'n'), wide + "片片片片片"}) {
    const fs::path target = dir.path() / name;
    ASSERT_TRUE(write_file_through_temp(target, "temp")) << name.size();
    EXPECT_EQ(slurp(target), "temp");
    ASSERT_TRUE(write_file_through_part(target, "part")) << name.size();
    EXPECT_EQ(slurp(target), "part");
    for (const fs::path& sibling : {temp_sibling_path(target, writer_tag()),
                                    part_sibling_path(target, writer_tag())}) {
      const std::string sibling_name = sibling.filename().string();
      EXPECT_LE(sibling_name.size(), 255u);
      EXPECT_TRUE(is_valid_utf8(sibling_name)) << sibling_name;
      EXPECT_EQ(sibling.parent_path(), dir.path());
    }
    const fs::path orphan = temp_sibling_prefix(target).string() + "4194305-1.tmp";
    std::ofstream(orphan) << "x";
    ASSERT_TRUE(fs::exists(orphan));
    remove_orphaned_siblings(temp_sibling_prefix(target), ".tmp");
    EXPECT_FALSE(fs::exists(orphan));
    fs::remove(target);
  }
  // Short names keep their whole name.
  EXPECT_EQ(temp_sibling_path(dir.path() / "store.json", "7-3"), dir.path() / "store.json.7-3.tmp");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// The siblings of a live writer, ours included, and names that only look
// like siblings are left alone.
TEST(JsonStore, OnlySiblingsOfGoneWritersAreOrphans) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "store.json";
  const std::string self = std::to_string(::getpid());
  const std::string kept[] = {"store.json.1-0.tmp",  "store.json." + self + "-9.tmp",
                              "store.json.4194305-0.part", "store.json.x-1.tmp",
                              "store.json.4194305-.tmp",   "other.json.4194305-0.tmp",
                              "store.json.-0.tmp"};
  for (const std::string& name : kept) std::ofstream(dir.path() / name) << "x";
  std::ofstream(dir.path() / "store.json.4194305-2.tmp") << "x";
  remove_orphaned_siblings(fs::path(target) += ".", ".tmp");
  EXPECT_FALSE(fs::exists(dir.path() / "store.json.4194305-2.tmp"));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

// Writers that share no lock, threads of one process and two processes,
// never share a sibling: every state of the target is one whole write.
TEST(JsonStore, WritersWithoutALockNeverTearTheTarget) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "shared.json";
  ASSERT_TRUE(write_file_through_part(target, R"({"writer":"none","n":0})"));
  constexpr int kRounds = 300;
  auto write_rounds = [&](const std::string& writer, bool part) {
    bool ok = true;
    for (int n = 1; n <= kRounds; ++n) {
      // Large enough that two writers in one file would interleave.
      std::string bytes = R"({"writer":")" + writer + R"(","n":)" + std::to_string(n) +
                          R"(,"pad":")" + std::string(64 * 1024, static_cast<char>('a' + n % 26)) + "\"}";
      ok = (part ? write_file_through_part(target, bytes) : write_file_through_temp(target, bytes)) &&
           ok;
    }
    return ok;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_rounds("child", true) ? 0 : 1);
  std::atomic<bool> all_written{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      if (!write_rounds("thread" + std::to_string(t), t % 2 == 0)) all_written = false;
    });
  }
  int torn = 0;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    auto value = read_json_file(target);
    if (!value || !value->contains("writer")) ++torn;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(all_written);
  EXPECT_EQ(torn, 0);
  auto last = read_json_file(target);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["n"], kRounds);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zoz::support
