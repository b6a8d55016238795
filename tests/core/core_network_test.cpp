// The product's core on http: HLS and progressive files from a loopback
// server, the header block and user agent on every request, transfer
// reports, buffering, errors, time-outs, aborts, refused schemes and logs
// without secrets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core_harness.h"
#include "loopback_server.h"
#include "media_fixtures.h"

namespace core_test {
namespace {

using namespace std::chrono_literals;

// Each test drives the core through a Session: it opens a URL on the loopback server, waits for a
// state or a recorded callback, then checks what the session recorded, often beside the server's
// own request record. The suite shares one server and one core object, except that the log test
// loads a core of its own. The first path segment (media, slow, broken, missing, stall, scratch)
// selects the situation under test. Predicates passed to wait() read the _locked accessors, while
// code outside uses the plain ones, and new tests should keep that split.
const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 QelKestrin/0.1";
// As the host hands it over: CR LF lines; an empty line on the way.
const char* kHeaders =
    "Referer: https://qel.invalid/play\r\nCookie: sid=s3cret-cookie; lang=zh\r\n\r\n";

// Sessions are locals of the tests, so they end before the suite's core and server are deleted.
// Nothing here clears the server's request record, so requests from earlier tests stay in it.
class CoreNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The returned paths are dropped; the calls count for what fixture() does to the files before
    // the server is handed the fixture directory.
    fixture("hls/index.m3u8");
    fixture("av.mp4");
    api_ = new CoreApi(real_core_path());
    server_ = new LoopbackServer(fixture_dir(), scratch_dir());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete api_;
    server_ = nullptr;
    api_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so a core that did not load is
  // reported with its error text instead of being called.
  void SetUp() override { ASSERT_TRUE(api_->ok()) << api_->error; }

  // The user agent travels in the options, while the header block is an argument of each open_url
  // call.
  static Options network_options() {
    Options o;
    o.user_agent = kUserAgent;
    return o;
  }

  // Every recorded request under the prefix carried the header block.
  static void expect_headers_on(const std::string& prefix, size_t at_least) {
    // Counts the matching requests, because a loop that matched none would otherwise pass without
    // checking anything.
    size_t seen = 0;
    for (const auto& r : server_->requests()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (r.path.rfind(prefix, 0) != 0) continue;
      ++seen;
      // The count() check keeps at() from throwing; a missing header compares as an empty string
      // and fails with the request's path.
      EXPECT_EQ(r.headers.count("referer") ? r.headers.at("referer") : "",
                "https://qel.invalid/play")
          << r.path;
      EXPECT_EQ(r.headers.count("cookie") ? r.headers.at("cookie") : "",
                "sid=s3cret-cookie; lang=zh")
          << r.path;
      EXPECT_EQ(r.headers.count("user-agent") ? r.headers.at("user-agent") : "", kUserAgent)
          << r.path;
    }
    EXPECT_GE(seen, at_least) << "requests under " << prefix;
  }

  static CoreApi* api_;
  static LoopbackServer* server_;
};
CoreApi* CoreNetwork::api_ = nullptr;
LoopbackServer* CoreNetwork::server_ = nullptr;

TEST_F(CoreNetwork, HlsPlaysAndSeeksWithTheHeaderBlockOnEveryRequest) {
  Session s(*api_, network_options());
  ASSERT_EQ(s.open_url(server_->url("/media/hls/index.m3u8"), kHeaders), 0);
  ASSERT_TRUE(s.wait_state(PQEL_STATE_READY, 10s)) << "state " << s.state();
  const nlohmann::json probe = ffprobe(fixture("hls/index.m3u8"));
  EXPECT_NEAR(s.media_info().duration, std::stod(probe["format"]["duration"].get<std::string>()),
              0.05);
  const PqelCapabilityMatrix c = api_->pqel_get_playback_capability_matrix(s.handle());
  // The progressive test expects 3 and 1 for the same two fields, so together the tests pin that
  // the core tells the two kinds of source apart.
  EXPECT_EQ(c.container_class, 2);
  EXPECT_EQ(c.seek_model, 2);
  EXPECT_EQ(c.can_seek, 1);
  EXPECT_EQ(c.supports_remote_http, 1);

  s.play();
  ASSERT_TRUE(s.wait([&] { return s.frames_locked().size() >= 10; }, 5s));
  // Drops the pictures played so far; otherwise frames[0] below would be the first picture of
  // playback, near 0 s.
  s.clear();
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(s.admit(3.3, 0.35, &a), 0);
  EXPECT_EQ(a.tolerance_us, 350000);
  const auto t = s.wait_terminal(a.seek_sequence, 10s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->terminal_state, PQEL_SEEK_LANDED);
  const auto frames = s.frames();
  ASSERT_FALSE(frames.empty());
  // With a tolerance the landing may be early but not late: from 3.3 - 0.35 - 0.04 = 2.91 s, the
  // last term being one picture at 25 fps, up to the target plus a microsecond of rounding.
  EXPECT_GE(frames[0].pts, 3.3 - 0.35 - 0.04);
  EXPECT_LE(frames[0].pts, 3.3 + 1e-6);
  expect_headers_on("/media/hls/", 3);
}

TEST_F(CoreNetwork, ProgressiveFilesSeekPreciselyAndReportTransfers) {
  Session s(*api_, network_options());
  ASSERT_EQ(s.open_url(server_->url("/media/av.mp4"), kHeaders), 0);
  ASSERT_TRUE(s.wait_state(PQEL_STATE_READY, 10s));
  const PqelCapabilityMatrix c = api_->pqel_get_playback_capability_matrix(s.handle());
  EXPECT_EQ(c.container_class, 3);
  EXPECT_EQ(c.seek_model, 1);
  s.play();
  ASSERT_TRUE(s.wait(
      [&] {
        // Reports need not carry this key, so count() comes before at().
        for (const auto& r : s.transfers_locked()) {
          if (r.values.count("bytes_read") && r.values.at("bytes_read") > 0) return true;
        }
        return false;
      },
      4s))
      << "no transfer report";
  // This is the earliest report, not necessarily the one that ended the wait, and it must carry
  // both fields too, since at() throws on a missing key.
  const TransferRecord r = s.transfers().front();
  EXPECT_EQ(r.kinds.at("bytes_read"), PQEL_TRANSFER_KIND_INTEGER);
  EXPECT_EQ(r.kinds.at("interval_us"), PQEL_TRANSFER_KIND_INTEGER);
  EXPECT_GT(r.values.at("interval_us"), 0);
  EXPECT_EQ(r.message.rfind("network_transfer", 0), 0u);
  // Pausing before the clear keeps ordinary playback from refilling the record ahead of the seek's
  // landing picture.
  s.pause();
  s.clear();
  PqelSeekAdmissionV1 a;
  ASSERT_EQ(s.admit(3.0, 0, &a), 0);
  ASSERT_TRUE(s.wait_terminal(a.seek_sequence, 10s));
  ASSERT_FALSE(s.frames().empty());
  // With zero tolerance the landing is exact: 3.0 s is picture 75 on the 25 fps grid, so its time
  // equals the target.
  EXPECT_NEAR(s.frames()[0].pts, 3.0, 1e-3);
  expect_headers_on("/media/av.mp4", 1);
}

TEST_F(CoreNetwork, AStarvedStreamBuffersAndRecovers) {
  Session s(*api_, network_options());
  ASSERT_EQ(s.open_url(server_->url("/slow/av.mp4"), kHeaders), 0);
  ASSERT_TRUE(s.wait_state(PQEL_STATE_READY, 10s));
  s.play();
  ASSERT_TRUE(s.wait(
      [&] {
        // Looks through the recorded history instead of the current state, which may already have
        // moved on when the predicate runs.
        const auto& st = s.states_locked();
        return std::find(st.begin(), st.end(), PQEL_STATE_BUFFERING) != st.end();
      },
      10s))
      << "no buffering state";
  const double frozen = s.time();
  std::this_thread::sleep_for(100ms);
  // The stream may recover during the sleep, and then the clock rightly moves, so the comparison
  // is made only if the state still reads buffering.
  if (s.state() == PQEL_STATE_BUFFERING) {
    EXPECT_EQ(s.time(), frozen) << "the clock stands while buffering";
  }
  ASSERT_TRUE(s.wait(
      [&] {
        const auto& st = s.states_locked();
        // The search for playing starts at the first buffering entry, so the playing state from
        // before the stall does not count as recovery.
        auto b = std::find(st.begin(), st.end(), PQEL_STATE_BUFFERING);
        return b != st.end() && std::find(b, st.end(), PQEL_STATE_PLAYING) != st.end();
      },
      15s))
      << "never left the buffering state";
}

TEST_F(CoreNetwork, AStreamThatEndsEarlyDoesNotStallPlayback) {
  // A read-ahead of 1 MiB fills with video while the audio has ended: the
  // empty audio queue is no reason to buffer.
  fixture("early-audio.mp4");
  Options o = network_options();
  o.limit_a = 1;
  o.limit_b = 1;
  Session s(*api_, o);
  ASSERT_EQ(s.open_url(server_->url("/media/early-audio.mp4"), kHeaders), 0);
  ASSERT_TRUE(s.wait_state(PQEL_STATE_READY, 10s));
  // At four times the speed the roughly 6 s of video need about 1.5 s, well inside the 8 s wait
  // below.
  api_->pqel_set_rate(s.handle(), 4.0f);
  s.play();
  EXPECT_TRUE(s.wait_state(PQEL_STATE_COMPLETED, 8s)) << "state " << s.state();
  const auto frames = s.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_GT(frames.back().pts, 5.9);
}

TEST_F(CoreNetwork, ATransferThatBreaksOffForGoodEndsInANetworkError) {
  Session s(*api_, network_options());
  ASSERT_EQ(s.open_url(server_->url("/broken/av.mp4"), kHeaders), 0);
  // Play is requested without waiting for ready; the open has succeeded, so the failure has to
  // arrive later through the state and the error callback.
  s.play();
  ASSERT_TRUE(s.wait_state(PQEL_STATE_ERROR, 15s)) << "state " << s.state();
  // The state reads as failed as soon as it changes; the error callback may
  // follow.
  ASSERT_TRUE(s.wait([&] { return !s.errors_locked().empty(); }, 2s));
  const auto errors = s.errors();
  ASSERT_EQ(errors.size(), 1u);
  const auto& [code, text] = errors[0];
  // Either code is accepted for a broken transfer, but the text has to belong to the code that was
  // reported.
  EXPECT_TRUE(code == PQEL_STATUS_NETWORK || code == PQEL_STATUS_PREMATURE_EOF) << code;
  if (code == PQEL_STATUS_NETWORK) {
    EXPECT_NE(text.find("Too many IO errors"), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find("Premature EOF before current-generation media tail"), std::string::npos)
        << text;
  }
  EXPECT_FALSE(s.frames().empty()) << "what arrived was played";
}

TEST_F(CoreNetwork, HttpErrorsFailTheOpenWithTheNetworkCode) {
  Session s(*api_, network_options());
  EXPECT_EQ(s.open_url(server_->url("/missing"), kHeaders), PQEL_STATUS_NETWORK);
  EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_ERROR));
  // The state getter can change before its callback arrives, so the recorded history is waited for
  // separately.
  ASSERT_TRUE(
      s.wait([&] { return !s.states_locked().empty() && s.states_locked().back() == 7; }, 1s));
  const auto errors = s.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, PQEL_STATUS_NETWORK);
  EXPECT_NE(errors[0].second.find("404"), std::string::npos) << errors[0].second;
  // The marker is part of the cookie value in kHeaders, so finding it would mean the header block
  // leaked into the error text.
  EXPECT_EQ(errors[0].second.find("s3cret"), std::string::npos);
  EXPECT_EQ(errors[0].second.find("127.0.0.1"), std::string::npos) << "no address in texts";
}

TEST_F(CoreNetwork, AStalledServerTimesOut) {
  Options o = network_options();
  o.network_timeout_ms = 1500;
  Session s(*api_, o);
  const auto start = Steady::now();
  EXPECT_EQ(s.open_url(server_->url("/stall"), kHeaders), PQEL_STATUS_NETWORK);
  const auto took = Steady::now() - start;
  // The lower bound shows that the open really waited on the silent server instead of failing at
  // once; the upper one leaves slack above the 1.5 s limit.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_ERROR));
}

TEST_F(CoreNetwork, AbortEndsAStalledOpenPromptly) {
  Session s(*api_, network_options());
  // The server is shared and an earlier test may have stalled a request on it, so the new one is
  // recognised by an increase over this count.
  const int before = server_->stalled_requests();
  int32_t status = 0;
  // The open blocks until the abort, so it needs its own thread for this one to request the abort.
  std::thread opener([&] { status = s.open_url(server_->url("/stall"), kHeaders); });
  const auto until = Steady::now() + 5s;
  while (server_->stalled_requests() == before && Steady::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(server_->stalled_requests(), before) << "the request never reached the server";
  std::this_thread::sleep_for(100ms);
  const auto start = Steady::now();
  api_->pqel_request_abort(s.handle());
  // The join also makes status readable here, as it is a plain variable written by the other
  // thread.
  opener.join();
  EXPECT_LT(Steady::now() - start, 1s);
  EXPECT_EQ(status, PQEL_STATUS_ABORTED);
  const auto destroy_start = Steady::now();
  s.destroy(false);
  EXPECT_LT(Steady::now() - destroy_start, 1s);
}

TEST_F(CoreNetwork, OnlyHttpAndHttpsAreOpenedFromAddresses) {
  for (const char* url : {"ftp://127.0.0.1/av.mp4", "file:///etc/hostname", "rtmp://127.0.0.1/x",
                          "tcp://127.0.0.1:9/", "gopher://127.0.0.1/"}) {
    Session s(*api_, network_options());
    EXPECT_EQ(s.open_url(url, ""), PQEL_STATUS_UNSUPPORTED) << url;
    EXPECT_EQ(s.state(), static_cast<uint32_t>(PQEL_STATE_ERROR)) << url;
  }
  // A remote playlist cannot make the core read a local file.
  const fs::path playlist = scratch_dir() / "local-segment.m3u8";
  write_text(playlist,
             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
             "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.0,\nfile://" +
                 (fixture_dir() / "hls" / "seg000.ts").string() + "\n#EXT-X-ENDLIST\n");
  Session s(*api_, network_options());
  const int32_t status = s.open_url(server_->url("/scratch/local-segment.m3u8"), "");
  // Refusing the playlist at open and opening it without showing a picture are both accepted.
  if (status == 0) {
    s.play();
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(s.frames().empty()) << "a local segment was read through a remote playlist";
  }
}

TEST_F(CoreNetwork, LogsNeverCarryHeadersCookiesOrQueries) {
  const fs::path log = scratch_dir() / "core-stderr.log";
  const int saved = dup(2);
  const int fd = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Set before this test builds its own core; the suite's core was loaded without it.
  setenv("ZOZIVEDED_CORE_LOG", "debug", 1);
  {
    CoreApi api(real_core_path());
    ASSERT_TRUE(api.ok());
    // The redirect starts after the load check, so a return there leaves stderr where it was.
    dup2(fd, 2);
    {
      // The inner scope destroys the session while stderr still goes to the file, so messages from
      // its teardown are searched as well.
      Session s(api, network_options());
      const int32_t status =
          s.open_url(server_->url("/media/hls/index.m3u8?token=s3cret-token"), kHeaders);
      if (status == 0) {
        s.play();
        s.wait([&] { return s.frames_locked().size() > 3; }, 3s);
      }
    }
    // Flushed before descriptor 2 is restored, or buffered text would go to the terminal instead
    // of the log.
    fflush(stderr);
    dup2(saved, 2);
  }
  unsetenv("ZOZIVEDED_CORE_LOG");
  close(fd);
  close(saved);
  const std::vector<uint8_t> bytes = read_file(log);
  const std::string text(bytes.begin(), bytes.end());
  // An empty log would pass the searches below without proving anything.
  EXPECT_FALSE(text.empty()) << "debug logging printed nothing";
  // The cookie and the query token both contain this marker, so one search covers the two.
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(text.find("sid="), std::string::npos);
}

}  // namespace
}  // namespace core_test
