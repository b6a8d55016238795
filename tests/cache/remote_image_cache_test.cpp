/*
 * Tests storing, finding, downloading and trimming cached images against a real folder. The
 * fixture points APPDATA at a fresh directory, which is how functions that take just a key and
 * bytes end up writing in the test's own place. A stored file is named by the digest of the
 * trimmed key plus the extension of the sniffed format, and the tests build the paths they expect
 * from that rule. Downloads go to a small HTTP server on the loopback address that counts its
 * requests.
 */
#include "cache/remote_image_cache.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "cache/cache_folders.h"
#include "cache/image_codec.h"
#include "common/command_fixture.h"
#include "image_fixtures.h"
#include "support/hash.h"
#include "support/http_client.h"

namespace zoz::cache {
namespace {
namespace fs = std::filesystem;
using testing::Rgba;

// GoogleTest creates a new object for each test, so each starts without a cache folder.
class RemoteImageCacheTest : public ::testing::Test {
 protected:
  fs::path folder() const { return f.data() / "cache" / "remote-images"; }
  // With an error code, a missing folder gives an empty list and no exception. Sorting is needed
  // because directories are listed in no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::CommandFixture f;
  const std::string png = testing::solid_png(4, 4, {10, 20, 30, 255});
};

// A valid PNG padded after its end to exactly `size` bytes.
std::string png_of_size(std::size_t size) {
  // The size must not be below that of the picture itself, or the resize would cut it. Bytes after
  // IEND do not make the PNG invalid for the cache.
  std::string bytes = testing::solid_png(8, 8, {1, 2, 3, 255});
  bytes.resize(size, '\0');
  return bytes;
}

TEST_F(RemoteImageCacheTest, FilesAreNamedByTheDigestOfTheTrimmedKeyAndTheFormat) {
  // The spaces and the newline around the key must not reach the digest, or one address could be
  // stored under several names.
  auto stored = cache_remote_image("  https://img.example/poster.png\n", png);
  ASSERT_TRUE(stored);
  const std::string digest = support::sha256_hex("https://img.example/poster.png");
  EXPECT_EQ(*stored, folder() / (digest + ".png"));
  EXPECT_EQ(testing::read_bytes(*stored), png);

  const std::string jpeg = testing::make_jpeg(8, 8, [](auto, auto) { return Rgba{1, 1, 1, 255}; });
  const std::string webp = testing::make_webp(8, 8, [](auto, auto) { return Rgba{1, 1, 1, 255}; });
  // The same key with another format gets a file of its own beside the PNG and replaces nothing.
  EXPECT_EQ(*cache_remote_image("https://img.example/poster.png", jpeg),
            folder() / (digest + ".jpg"));
  EXPECT_EQ(*cache_remote_image("https://img.example/poster.png", webp),
            folder() / (digest + ".webp"));
  EXPECT_EQ(names(),
            (std::vector<std::string>{digest + ".jpg", digest + ".png", digest + ".webp"}));
}

TEST_F(RemoteImageCacheTest, AStoredImageIsReusedWithoutWritingAgain) {
  auto first = cache_remote_image("key", png);
  ASSERT_TRUE(first);
  const std::string other = testing::solid_png(4, 4, {99, 99, 99, 255});
  // Key and format alone decide: the new bytes differ, but the name is already taken by a file
  // with content, so they are not written.
  auto second = cache_remote_image("key", other);
  EXPECT_EQ(second, first);
  EXPECT_EQ(testing::read_bytes(*first), png) << "the first image stays";

  // An empty file at the target does not count as stored.
  testing::write_bytes(*first, "");
  EXPECT_EQ(cache_remote_image("key", other), first);
  EXPECT_EQ(testing::read_bytes(*first), other);
}

TEST_F(RemoteImageCacheTest, UnusableInputStoresNothing) {
  const std::string jpeg = testing::make_jpeg(32, 32, [](auto x, auto y) {
    return Rgba{static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 0, 255};
  });
  struct Case {
    const char* name;
    std::string key;
    std::string bytes;
  };
  // The blank key contains an ideographic space, so trimming has to know more than ASCII blanks.
  // The last case is 8 * 1024 * 1024 + 1 bytes, a valid picture refused for its size alone.
  const Case cases[] = {
      {"blank key", " \t\u3000", png},
      {"empty key", "", png},
      {"no bytes", "k", ""},
      {"text", "k", "this is not an image"},
      {"truncated jpeg", "k", jpeg.substr(0, jpeg.size() * 2 / 3)},
      {"gif", "k", "GIF89a\x01\x00\x01\x00\x80\x00\x00"},
      {"one byte over 8 MiB", "k", png_of_size(8388609)},
  };
  // The refusals run before the one success, because that success creates the folder whose absence
  // is checked in between.
  for (const Case& c : cases) EXPECT_FALSE(cache_remote_image(c.key, c.bytes)) << c.name;
  EXPECT_FALSE(fs::exists(folder())) << "nothing was written, not even the folder";
  EXPECT_TRUE(cache_remote_image("k", png_of_size(8388608))) << "exactly 8 MiB passes";
}

TEST_F(RemoteImageCacheTest, ConcurrentWritersOfOneImageNeverTearIt) {
  // Same key, same format, different bytes: each writer renames a ".part"
  // file of its own into place, so none can truncate what another is about
  // to rename; one shared ".part" name would let that happen.
  std::vector<std::string> candidates;
  for (int i = 0; i < 6; ++i) {
    // The green value is i * 40, from 0 to 200, so the six files differ and a mixture of two would
    // equal none of them.
    candidates.push_back(testing::make_png(300, 300, [i](std::uint32_t x, std::uint32_t y) {
      return Rgba{static_cast<std::uint8_t>(x * y + i), static_cast<std::uint8_t>(i * 40),
                  static_cast<std::uint8_t>(x ^ y), 255};
    }));
  }
  const fs::path target = folder() / (remote_image_digest("shared") + ".png");
  for (int round = 0; round < 20; ++round) {
    std::error_code ignored;
    // Without this, later rounds would find the image stored and write nothing.
    fs::remove(target, ignored);
    // Holds the writers back until all of them exist, so that their writes overlap as much as
    // possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (const std::string& bytes : candidates) {
      writers.emplace_back([&go, &bytes] {
        while (!go.load()) std::this_thread::yield();
        (void)cache_remote_image("shared", bytes);
      });
    }
    go = true;
    for (auto& writer : writers) writer.join();
    const std::string stored = testing::read_bytes(target);
    // Any of the six may win, but the file has to be one of them byte for byte.
    ASSERT_NE(std::find(candidates.begin(), candidates.end(), stored), candidates.end())
        << "round " << round << ": the stored file is none of the images";
  }
  for (const std::string& name : names()) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST_F(RemoteImageCacheTest, TheFolderIsTrimmedOldestFirstAndLeftoverPartsGo) {
  fs::create_directories(folder());
  // Sparse files: their listed sizes count, without filling the disk.
  const auto now = fs::file_time_type::clock::now();
  const char* olds[] = {"old-1.jpg", "old-2.jpg", "old-3.jpg"};
  for (int i = 0; i < 3; ++i) {
    const fs::path path = folder() / olds[i];
    testing::write_bytes(path, "x");
    fs::resize_file(path, 100u << 20);
    // Set after the resize, which would itself renew the time. The files are 10, 9 and 8 hours
    // old, so old-1.jpg is the first to go.
    fs::last_write_time(path, now - std::chrono::hours(10 - i));
  }
  testing::write_bytes(folder() / "leftover.png.part", "partial");
  // The folder and the link must neither be removed nor counted. If the link counted with the 100
  // MiB of its target, removing old-1.jpg would still leave 300 MiB and old-2.jpg would have to go
  // as well.
  fs::create_directory(folder() / "a-folder");
  fs::create_symlink(folder() / "old-1.jpg", folder() / "a-link.jpg");

  // Storing a new image is what starts the trimming. Without old-1.jpg about 200 MiB remain, which
  // is below the limit.
  ASSERT_TRUE(cache_remote_image("new", png));
  // 300 MiB + the new image > 256 MiB: only the oldest has to go.
  std::vector<std::string> expected = {"a-folder", "a-link.jpg", "old-2.jpg", "old-3.jpg",
                                       remote_image_digest("new") + ".png"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // Below the limit only part files are removed.
  testing::write_bytes(folder() / "again.webp.part", "partial");
  trim_image_cache(folder(), kImageCacheLimitBytes);
  EXPECT_FALSE(fs::exists(folder() / "again.webp.part"));
  EXPECT_TRUE(fs::exists(folder() / "old-2.jpg"));
}

TEST(TrimImageCache, EqualTimesKeepTheListingOrderAndFailuresAreSkipped) {
  testing::TempDir temp;
  trim_image_cache(temp.path() / "missing", 0);  // nothing to do, nothing reported
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    testing::write_bytes(temp.path() / name, std::string(100, 'x'));
    // Comes after the write, which sets a time of its own.
    fs::last_write_time(temp.path() / name, when);
  }
  // Three files of 100 bytes: removing one leaves 200, still above 150, and removing the second
  // leaves 100. Which file stays is not checked, since the listing order depends on the file
  // system.
  trim_image_cache(temp.path(), 150);
  int left = 0;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    (void)entry;
    ++left;
  }
  EXPECT_EQ(left, 1);
}

TEST_F(RemoteImageCacheTest, AnAddressIsDownloadedOnlyOnce) {
  httplib::Server server;
  // Atomic because the handlers run on the server's threads.
  std::atomic<int> requests{0};
  const std::string image = png;
  server.Get("/art/cover.png", [&](const httplib::Request&, httplib::Response& response) {
    requests += 1;
    response.set_content(image, "image/png");
  });
  server.Get("/art/missing.png", [&](const httplib::Request&, httplib::Response& response) {
    requests += 1;
    response.status = 404;
  });
  server.set_keep_alive_max_count(1);  // so that stopping waits for no idle connection
  // Binding before the thread starts makes the port known here, and the system picks a free one.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The system's own HTTP client does the downloads.
  const support::HttpClient client;
  // Builds a callable that sends its request when the cache calls it, so an unused one costs no
  // request. A failed transfer and any status but 200 both give no value. The client is held by
  // reference and must outlive the callables.
  auto download = [&client, port](const std::string& path) {
    return [&client, port, path]() -> std::optional<std::string> {
      auto response =
          client.send(support::HttpRequest::get("http://127.0.0.1:" + std::to_string(port) + path));
      if (!response || response->status != 200) return std::nullopt;
      return response->body;
    };
  };
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/art/cover.png";
  auto first = cached_remote_image(address, download("/art/cover.png"));
  // The padded address has to lead to the same file without a second request.
  auto second = cached_remote_image(" " + address + " ", download("/art/cover.png"));
  const std::string missing = "http://127.0.0.1:" + std::to_string(port) + "/art/missing.png";
  EXPECT_FALSE(cached_remote_image(missing, download("/art/missing.png")));
  // The server is stopped and its thread joined before the first ASSERT: a failing one returns at
  // once, and destroying a thread that is still joinable ends the whole program.
  server.stop();
  serving.join();

  ASSERT_TRUE(first);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->filename(), support::sha256_hex(address) + ".png");
  EXPECT_EQ(requests.load(), 2) << "one request for the stored image, one for the missing one";
  // The lookup alone, without any download, finds the stored file; the failed address has left
  // nothing behind.
  EXPECT_EQ(find_cached_remote_image(address), first);
  EXPECT_FALSE(find_cached_remote_image(missing));
}

}  // namespace
}  // namespace zoz::cache
