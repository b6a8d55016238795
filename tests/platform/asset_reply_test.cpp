// What both shells answer for a local file of the asset scope: the status,
// Content-Range and the part to send, for the Range headers media elements
// send; and the desktop shell's stream of that part, which reads a large
// file in pieces.
#include "platform/asset_reply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/process_probe.h"
#include "common/temp_dir.h"
#include "platform/file_range_stream.h"

namespace zoz::platform {
namespace {

namespace fs = std::filesystem;

// Turns the header list into a map for look-up by name. The names stay case-sensitive, and of two
// headers with the same name the first is kept.
std::map<std::string, std::string> headers_of(const AssetReply& reply) {
  return {reply.headers.begin(), reply.headers.end()};
}

using zoz::testing::status_kib;

TEST(AssetReply, AnswersTheRangeAskedForWithinTheScope) {
  testing::TempDir dir;
  const fs::path base = dir.path() / "videos";
  fs::create_directories(base / "folder");
  const fs::path file = base / "片 1.mp4";
  std::ofstream(file) << "0123456789abcdefghij";  // 20 bytes
  std::ofstream(dir.path() / "outside.mp4") << "secret";
  // A named pipe has a media file's name but no size or range to serve; opening one for reading
  // can block until a writer comes, so it has to be refused.
  ASSERT_EQ(mkfifo((base / "pipe.mp4").c_str(), 0600), 0);
  const std::vector<fs::path> bases = {base};

  // `first` and `length` describe the bytes to send, while Content-Range names its last byte
  // inclusively: "bytes=15-100" of 20 bytes is cut to 15-19, which is 5 bytes. A suffix counts
  // from the end, so "-4" starts at 20 - 4 = 16, and "-400" is cut to the whole file yet still
  // answers 206.
  struct Case {
    const char* range;
    int status;
    std::uint64_t first, length;
    const char* content_range;  // "" when none
  } cases[] = {
      {"", 200, 0, 20, ""},
      {"bytes=0-", 206, 0, 20, "bytes 0-19/20"},
      {"bytes=5-9", 206, 5, 5, "bytes 5-9/20"},
      {"bytes=15-100", 206, 15, 5, "bytes 15-19/20"},
      {"bytes=-4", 206, 16, 4, "bytes 16-19/20"},
      {"bytes=-400", 206, 0, 20, "bytes 0-19/20"},
      {"bytes=20-", 416, 0, 0, "bytes */20"},
      {"bytes=0-1,5-6", 200, 0, 20, ""},  // several ranges: the whole file
      {"items=0-1", 200, 0, 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    AssetReply reply = answer_asset_request(file.string(), c.range, bases);
    EXPECT_EQ(reply.status, c.status);
    auto headers = headers_of(reply);
    EXPECT_EQ(headers["Content-Type"], "video/mp4");
    EXPECT_EQ(headers["Accept-Ranges"], "bytes");
    // The count is asked first so that an absent header compares as "", the value the table uses
    // for none.
    EXPECT_EQ(headers.count("Content-Range") ? headers["Content-Range"] : "", c.content_range);
    if (c.status == 416) {
      EXPECT_EQ(reply.fd(), -1) << "nothing to send";
      continue;
    }
    EXPECT_EQ(reply.first, c.first);
    EXPECT_EQ(reply.length, c.length);
    std::string part(c.length, '\0');
    // Reads at `first` through the reply's own descriptor, which proves that it is open on the
    // right file; pread leaves the descriptor's offset alone.
    ASSERT_EQ(pread(reply.fd(), part.data(), part.size(), static_cast<off_t>(c.first)),
              static_cast<ssize_t>(c.length));
    EXPECT_EQ(part, std::string("0123456789abcdefghij").substr(c.first, c.length));
  }

  // The range is a valid one, so the 403 comes from the path alone: a file outside the base, a
  // folder, a pipe, a missing file, and a path that starts below the base but climbs out with
  // "..".
  for (const fs::path& refused :
       {dir.path() / "outside.mp4", base / "folder", base / "pipe.mp4", base / "missing.mp4",
        base / "folder" / ".." / ".." / "outside.mp4"}) {
    SCOPED_TRACE(refused);
    AssetReply reply = answer_asset_request(refused.string(), "bytes=0-1", bases);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.fd(), -1);
  }
}

TEST(AssetReply, TheStreamReadsAPartOfALargeFileInBoundedMemory) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "big.mkv";
  // The file is 1 GiB with the asked part in its middle: 96 MiB from 512 MiB on. The bytes never
  // written are holes, so the file takes little room on the disk.
  constexpr std::uint64_t kSize = 1ull << 30;
  constexpr std::uint64_t kMiddle = 512ull << 20;
  constexpr std::uint64_t kSpan = 96ull << 20;
  {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "middle-marker-01", 16, static_cast<off_t>(kMiddle)), 16);
    // The second marker fills the last 16 bytes of the part, so a stream that ends one byte early
    // or late shows in `tail`.
    ASSERT_EQ(pwrite(fd, "end-of-the-span!", 16, static_cast<off_t>(kMiddle + kSpan - 16)), 16);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    close(fd);
  }
  // The end of a Range is inclusive, hence the - 1: the part runs from byte 536870912 to byte
  // 637534207, which is exactly `kSpan` bytes.
  AssetReply reply = answer_asset_request(
      file.string(), "bytes=" + std::to_string(kMiddle) + "-" + std::to_string(kMiddle + kSpan - 1),
      {dir.path()});
  ASSERT_EQ(reply.status, 206);
  ASSERT_EQ(reply.length, kSpan);

  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Writing 5 to clear_refs sets the kernel's peak back to the current resident size, so VmHWM
  // read at the end covers the streaming and not what ran before it.
  const std::uint64_t before = status_kib("VmRSS:");
  // take_fd hands the descriptor over to the stream, which closes it from then on.
  GInputStream* stream = new_file_range_stream(reply.take_fd(), reply.first, reply.length);
  std::vector<char> buffer(64 * 1024);
  std::uint64_t received = 0;
  std::string head;
  std::string tail;
  for (;;) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    ASSERT_GE(got, 0) << (error ? error->message : "");
    if (got == 0) break;
    // A read may bring fewer bytes than asked for, so the head is filled over as many reads as it
    // needs.
    if (head.size() < 16) head.append(buffer.data(), std::min<std::size_t>(16 - head.size(), got));
    tail.append(buffer.data(), static_cast<std::size_t>(got));
    // Only the last 16 bytes are kept; holding the whole part here would itself break the memory
    // limit checked below.
    if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    received += static_cast<std::uint64_t>(got);
  }
  EXPECT_EQ(received, kSpan) << "exactly the part, not the rest of the file";
  EXPECT_EQ(head, "middle-marker-01");
  EXPECT_EQ(tail, "end-of-the-span!");
  const std::uint64_t peak = status_kib("VmHWM:");
  // The growth may be 16 MiB at most, well under the 96 MiB part, so reading the part whole would
  // fail. The inner min keeps the unsigned difference at 0 when the peak lies below the start.
  EXPECT_LT(peak - std::min(peak, before), 16u * 1024)
      << "peak " << peak << " KiB, before " << before << " KiB";
  EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
  g_object_unref(stream);
}

TEST(AssetReply, TheStreamEndsEarlyWhenTheFileShrankAndOwnsItsDescriptor) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "short.mp3";
  std::ofstream(file) << "abcdef";
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  GInputStream* stream = new_file_range_stream(fd, 2, 100);  // the file has 4 bytes from 2
  char buffer[64];
  std::string read;
  gssize got = 0;
  while ((got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
    read.append(buffer, static_cast<std::size_t>(got));
  // A file shorter than promised ends the stream normally: 0 is the end, and an error would be -1.
  EXPECT_EQ(got, 0);
  EXPECT_EQ(read, "cdef");
  g_object_unref(stream);  // finalising closes the descriptor
  // The descriptor number is no longer open, so fcntl fails.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace zoz::platform
