// What hostile files beside the videos of a local source get: links and
// FIFOs planted where the NFO export writes, NFO files far too large or no
// files at all, names that are no UTF-8, folders that cannot be read, and a
// program killed in the middle of a scan or a scrape.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/recording_app.h"
#include "library/entry_builder.h"
#include "library/library_scan.h"
#include "library/library_sources.h"
#include "library/library_store.h"
#include "library/local_walk.h"
#include "library/nfo_files.h"
#include "library_fixture.h"
#include "support/json.h"
#include "support/json_store.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::read_file;
using testing::write_file;

// Runs `work` beside the test; when it has not ended within 20 s (it waits
// on a FIFO), `release` lets it go, and the failure is told.
template <class Work>
auto without_waiting(const char* what, Work work, std::function<void()> release) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": waited on a file that is no regular file";
    release();
  }
  return done.get();
}

// Opens the FIFO's other end for a moment, so that whoever waits on it
// goes on.
void release_fifo(const fs::path& fifo, int flags) {
  const int fd = ::open(fifo.c_str(), flags | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.running = std::make_shared<RunningScans>();
    env.cloud.lock = &cloud_lock;
    env.app = &app;
    env.clock = &clock.clock;
  }

  fs::path root() const { return f.media() / "影库"; }

  std::string add_local() {
    auto snapshot = add_local_library_source(root().string());
    EXPECT_TRUE(snapshot) << snapshot.error().code;
    return snapshot->sources.back().id;
  }

  LibrarySource stored_source(const std::string& id) {
    auto sources = load_library_sources();
    EXPECT_TRUE(sources);
    for (const LibrarySource& source : *sources) {
      if (source.id == id) return source;
    }
    ADD_FAILURE() << "no source " << id;
    return {};
  }

  std::vector<std::string> stored_paths() {
    std::vector<std::string> paths;
    const auto entries = load_library_entries();
    for (const LibraryEntry& entry : *entries) paths.push_back(entry.source_path);
    return paths;
  }

  testing::LibraryFixture f;
  testing::ScopedClock clock{1'700'000'000};
  testing::RecordingApp app;
  support::FifoMutex cloud_lock;
  LibraryScanEnv env;
};

// Whatever someone planted beside the video at the names a writer that
// numbers its temporary files would take next, a link to a file elsewhere
// or a FIFO, is neither written through nor opened: the export writes a
// new file of its own and renames it into place.
TEST_F(HostileFilesTest, NothingPlantedBesideTheVideoIsWrittenThroughOrOpened) {
  const fs::path video = f.media() / "Film.mkv";
  write_file(video, "video");
  LibraryEntry entry;
  entry.id = "local:/m|Film";
  entry.file_name = "Film.mkv";
  entry.title = "Film";
  entry.source_type = "local";
  entry.source_path = video.string();
  ASSERT_TRUE(save_library_entries({entry}));
  const fs::path nfo = f.media() / "Film.nfo";
  const fs::path outside = f.temp.path() / "outside.txt";
  write_file(outside, "keep me");

  const std::string tag = support::writer_tag();
  const std::string pid = tag.substr(0, tag.find('-'));
  const std::uint64_t next = std::stoull(tag.substr(tag.find('-') + 1)) + 1;
  std::vector<fs::path> links;
  std::vector<fs::path> fifos;
  for (std::uint64_t n = next; n < next + 16; ++n) {
    const fs::path name = f.media() / ("Film.nfo." + pid + "-" + std::to_string(n) + ".tmp");
    if ((n - next) % 2 == 0) {
      fs::create_symlink(outside, name);
      links.push_back(name);
    } else {
      ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
      fifos.push_back(name);
    }
  }
  auto release = [&] {
    for (const fs::path& fifo : fifos) release_fifo(fifo, O_RDONLY);
  };
  for (bool overwrite : {false, true}) {
    auto written = without_waiting(
        "the export", [&] { return export_library_nfo(entry.id, overwrite); }, release);
    ASSERT_TRUE(written) << written.error().code;
    EXPECT_EQ(*written, nfo.string());
    EXPECT_FALSE(fs::is_symlink(nfo));
    EXPECT_TRUE(fs::is_regular_file(nfo));
    EXPECT_NE(read_file(nfo).find("<title>Film</title>"), std::string::npos);
  }
  EXPECT_EQ(read_file(outside), "keep me");
  for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
  for (const fs::path& fifo : fifos) EXPECT_TRUE(fs::is_fifo(fifo)) << fifo;
}

// An NFO above the cap is refused before a byte of it is read (a sparse
// file of 64 MiB with a valid document inside); one of exactly the cap is
// read, and what is taken of its texts is bounded.
TEST_F(HostileFilesTest, AnNfoAboveItsCapIsRefusedAndTheTextsOfOthersAreBounded) {
  auto document = [](std::size_t size) {
    const std::string head = "<movie><title>" + std::string(2000, 'T') + "</title><plot>";
    std::string genres;
    for (int i = 0; i < 300; ++i) genres += "<genre>" + std::string(1000, 'g') + "</genre>";
    const std::string tail = "</plot>" + genres + "</movie>";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  };
  const fs::path exact = f.media() / "exact.nfo";
  write_file(exact, document(kMaxNfoFileBytes));
  auto read = read_library_nfo(exact.string());
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->title, std::string(kMaxNfoNameCharacters, 'T'));
  ASSERT_TRUE(read->overview);
  EXPECT_EQ(read->overview->size(), kMaxNfoOverviewCharacters);
  ASSERT_EQ(read->genres.size(), kMaxNfoListItems);
  EXPECT_EQ(read->genres.front(), std::string(kMaxNfoNameCharacters, 'g'));

  const fs::path over = f.media() / "over.nfo";
  write_file(over, document(kMaxNfoFileBytes + 1));
  auto refused = read_library_nfo(over.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "library_nfo_read_failed");

  // 64 MiB that take no disk: the document's start, a hole, its end.
  const fs::path sparse = f.media() / "Big.nfo";
  write_file(sparse, "<movie><title>Big</title><plot>");
  ASSERT_EQ(::truncate(sparse.c_str(), 64 << 20), 0);
  auto big = read_library_nfo(sparse.string());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, "library_nfo_read_failed");

  // Beside a video, the large NFO is passed over and the entry stays as built.
  write_file(f.media() / "Big.mkv", "v");
  LibrarySource source = testing::local_source(f.media());
  auto files = collect_local_library_files(f.media().string());
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].nfo_path, sparse.string());
  LibraryEntry built = local_entry_from_found_file(source, (*files)[0]);
  EXPECT_NE(built.title, "Big");
  EXPECT_EQ(built.overview, std::nullopt);
}

// An NFO, or a poster, that is a FIFO: the scan reads neither and ends.
TEST_F(HostileFilesTest, AFifoNamedLikeAnNfoHoldsNothingUp) {
  write_file(root() / "Film.mkv", "v");
  const fs::path fifo = root() / "Film.nfo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto read = without_waiting(
      "the NFO read", [&] { return read_library_nfo(fifo.string()); },
      [&] { release_fifo(fifo, O_WRONLY); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "library_nfo_read_failed");
  const std::string id = add_local();
  auto scanned = without_waiting(
      "the scan", [&] { return scan_library_source_worker(env, id, false); },
      [&] { release_fifo(fifo, O_WRONLY); });
  ASSERT_TRUE(scanned) << scanned.error().message;
  ASSERT_EQ(scanned->entries.size(), 1u);
  EXPECT_EQ(scanned->entries[0].file_name, "Film.mkv");
}

// Names that are no UTF-8 have no text that names them: two such videos
// never become one entry with a path that names neither; they, and a
// folder so named, are refused and reported, and such a sibling is no
// sidecar. Every stored path exists.
TEST_F(HostileFilesTest, NamesThatAreNoUtf8AreRefusedAndReported) {
  write_file(root() / "bad\xff name.mkv", "1");
  write_file(root() / "bad\xfe name.mkv", "2");
  write_file(root() / "Film.mkv", "3");
  write_file(root() / "Film.\xff.srt", "s");
  write_file(root() / "Film.srt", "s");
  write_file(root() / "\xfe\xfe" / "inside.mkv", "4");
  const std::string id = add_local();
  const std::string real = fs::canonical(root()).string();

  LocalWalkSkips skips;
  auto files = collect_local_library_files(real, &skips);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].sidecar_subtitles, std::vector<std::string>{real + "/Film.srt"});
  EXPECT_TRUE(skips.unreadable.empty());
  EXPECT_EQ(skips.refused.size(), 3u);

  auto snapshot = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(snapshot->entries.size(), 1u);
  for (const std::string& path : stored_paths()) EXPECT_TRUE(fs::exists(path)) << path;
  const LibrarySource source = stored_source(id);
  EXPECT_EQ(source.scan_state, "ready");
  ASSERT_TRUE(source.scan_error);
  EXPECT_TRUE(source.scan_error->starts_with("已跳过 3 个名称不是 UTF-8 的目录或视频："))
      << *source.scan_error;
  EXPECT_NE(source.scan_error->find(real + "/bad\xEF\xBF\xBD name.mkv"), std::string::npos);
  EXPECT_TRUE(support::is_valid_utf8(*source.scan_error));
  const Json last = Json::parse(app.events().back().payload_json);
  EXPECT_EQ(last["state"], "completed");
  EXPECT_EQ(last["message"], "扫描完成，发现 1 个视频文件；" + *source.scan_error);
}

// A folder that cannot be read (a root-owned lost+found, say) is passed
// over and reported; the rest is scanned, and the entries stored below it,
// with their matches, stay. The root itself must be readable.
TEST_F(HostileFilesTest, AnUnreadableFolderIsPassedOverAndItsEntriesStay) {
  write_file(root() / "a.mkv", "a");
  write_file(root() / "lost+found" / "kept.mkv", "k");
  const std::string id = add_local();
  ASSERT_TRUE(scan_library_source_worker(env, id, false));
  {
    auto entries = load_library_entries();
    for (LibraryEntry& entry : *entries) {
      if (entry.file_name != "kept.mkv") continue;
      entry.title = "留下的片";
      entry.tmdb_id = 42;
      entry.scrape_state = "matched";
    }
    ASSERT_TRUE(save_library_entries(*entries));
  }
  write_file(root() / "b.mkv", "b");
  const fs::path hidden = root() / "lost+found";
  ::chmod(hidden.c_str(), 0);
  std::optional<support::CommandResult<LibrarySnapshot>> scanned;
  std::optional<support::CommandResult<LibrarySnapshot>> whole;
  {
    testing::OrdinaryFileAccess ordinary;
    scanned = scan_library_source_worker(env, id, false);
    whole = scan_library(env);
  }
  ::chmod(hidden.c_str(), 0755);
  ASSERT_TRUE(*scanned) << (*scanned).error().message;
  ASSERT_TRUE(*whole) << (*whole).error().message;
  std::vector<std::string> names;
  for (const LibraryEntry& entry : (*whole)->entries) names.push_back(entry.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.mkv", "b.mkv", "kept.mkv"}));
  for (const LibraryEntry& entry : (*whole)->entries) {
    if (entry.file_name == "kept.mkv") {
      EXPECT_EQ(entry.title, "留下的片");
      EXPECT_EQ(entry.tmdb_id, 42);
    }
  }
  const LibrarySource source = stored_source(id);
  EXPECT_EQ(source.scan_state, "ready");
  const std::string real = fs::canonical(root()).string();
  EXPECT_EQ(source.scan_error, "已跳过 1 个无法读取的目录：" + real + "/lost+found");

  // The root itself unreadable: the source is unavailable, its entries stay.
  const std::string stored = read_file(f.data() / "library.json");
  ::chmod(root().c_str(), 0);
  std::optional<support::CommandResult<LibrarySnapshot>> failed;
  {
    testing::OrdinaryFileAccess ordinary;
    failed = scan_library_source_worker(env, id, false);
  }
  ::chmod(root().c_str(), 0755);
  ASSERT_FALSE(*failed);
  EXPECT_EQ((*failed).error().code, "library_source_unavailable");
  EXPECT_EQ((*failed).error().message, "来源目录无法读取（当前账号没有访问权限），已保留 3 个条目");
  EXPECT_EQ(stored_source(id).scan_state, "unavailable");
  EXPECT_EQ(read_file(f.data() / "library.json"), stored);
}

void kill_before_the_entries_land(const fs::path& sibling) {
  if (sibling.filename().string().starts_with("library.json.")) ::raise(SIGKILL);
}

// A program killed in the middle of a local scan leaves the source
// "running"; the next start settles it as interrupted, and it scans again.
// A scrape left "running" becomes what its entries say.
TEST_F(HostileFilesTest, AScanOrScrapeCutShortIsSettledAtTheNextStart) {
  write_file(root() / "a.mkv", "a");
  write_file(root() / "Show.S01E01.mkv", "s");
  const std::string id = add_local();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LibraryScanEnv doomed = env;
    doomed.app = nullptr;
    support::set_before_rename_hook(&kill_before_the_entries_land);
    (void)scan_library_source_worker(doomed, id, false);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(stored_source(id).scan_state, "running");

  settle_interrupted_library_jobs();
  LibrarySource settled = stored_source(id);
  EXPECT_EQ(settled.scan_state, "error");
  EXPECT_EQ(settled.scan_error, "扫描被中断，请重新扫描");
  auto again = scan_library_source_worker(env, id, false);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->entries.size(), 2u);
  EXPECT_EQ(stored_source(id).scan_state, "ready");
  EXPECT_EQ(stored_source(id).scan_error, std::nullopt);

  // A scrape cut short after its first entry.
  {
    auto entries = load_library_entries();
    (*entries)[0].scrape_state = "matched";
    (*entries)[0].poster_url = "https://image.example/p.jpg";
    ASSERT_TRUE(save_library_entries(*entries));
    auto sources = load_library_sources();
    sources->front().scrape_state = "running";
    sources->front().scraped_count = 1;
    ASSERT_TRUE(save_library_sources(*sources));
  }
  settle_interrupted_library_jobs();
  settled = stored_source(id);
  EXPECT_EQ(settled.scrape_state, "pending");
  EXPECT_EQ(settled.scrape_error, "刮削被中断，剩余 1 个文件待处理");
  EXPECT_EQ(settled.scrape_total, 2u);
  EXPECT_EQ(settled.matched_count, 1u);
  // Nothing left "running": the settling changes nothing.
  const std::string before = read_file(f.data() / "library-sources.json");
  settle_interrupted_library_jobs();
  EXPECT_EQ(read_file(f.data() / "library-sources.json"), before);
}

}  // namespace
}  // namespace zoz::library
