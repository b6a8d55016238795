/*
 * Drives the capture_native_video_frame command from end to end: a fake core emits a frame, a
 * session keeps a copy, the command finds the session by window label, and the PNG data URL in the
 * answer is decoded back into pixels. A window with no session, a session with no picture yet and
 * a session that throws each get an error code of their own. Two further tests pass hand-built
 * frames straight to presented_frame_png. The fixture drops its sessions before the library shuts
 * down.
 */
#include "local/frame_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "app/command_table.h"
#include "cache/image_codec.h"
#include "command/area_states.h"
#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/command_fixture.h"
#include "pqel/pqel.h"
#include "pqel/pqel_fake.h"
#include "support/base64.h"

namespace zoz::local {
namespace {
using testing::Answer;

// The playback host's half of frame capture, as small as the fake core
// allows: one core instance per window whose frame callback keeps a copy of
// the last picture it delivered.
class FakeCoreSession final : public PlaybackFrameSession {
 public:
  // The core keeps this object's address as user_data, so a session must stay where it was built;
  // the tests hold it through a shared_ptr and never move it.
  FakeCoreSession() {
    PqelConfig config;
    pqel_config_default(&config);
    player_ = pqel_create(&config);
    PqelCallbacks callbacks{};
    callbacks.on_video_frame = &FakeCoreSession::on_frame;
    callbacks.user_data = this;
    pqel_set_callbacks(player_, &callbacks);
  }
  ~FakeCoreSession() override { pqel_destroy(player_); }

  std::optional<PresentedFrame> latest_presented_frame() override {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  static bool half_chroma(std::int32_t format) {
    return format == 0 || format == 12 || format == 23 || format == 24;
  }

  // Copies each plane top row first, so strides are positive afterwards.
  static void on_frame(pqel_player*, const PqelVideoFrame* frame, void* user) {
    // The copy is built in a local and the lock is taken only for the final move, so a reader
    // never sees half a picture or waits for the copying.
    PresentedFrame copy;
    copy.width = frame->width;
    copy.height = frame->height;
    copy.format = frame->format;
    copy.color_range = frame->color_range;
    copy.pts = frame->pts;
    for (int k = 0; k < 4; ++k) {
      if (frame->data[k] == nullptr) continue;
      const int rows =
          k > 0 && half_chroma(frame->format) ? (frame->height + 1) / 2 : frame->height;
      const int stride = std::abs(frame->linesize[k]);
      copy.linesize[k] = stride;
      // With a negative line size the next row lies before the current one in memory, and the
      // signed offset follows it there: at -16, row 2 is read from data - 32 but stored at byte
      // 32. Padding is copied too, so a plane holds rows times stride bytes.
      for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row =
            frame->data[k] + static_cast<std::ptrdiff_t>(y) * frame->linesize[k];
        copy.planes[k].insert(copy.planes[k].end(), row, row + stride);
      }
    }
    auto* self = static_cast<FakeCoreSession*>(user);
    std::lock_guard lock(self->mutex_);
    self->latest_ = std::move(copy);
  }

  pqel_player* player_ = nullptr;
  std::mutex mutex_;
  std::optional<PresentedFrame> latest_;
};

class FakeCoreSessions final : public PlaybackFrameSessions {
 public:
  std::shared_ptr<PlaybackFrameSession> find_session(const command::AreaStates&,
                                                     std::string_view label) override {
    auto found = sessions.find(std::string(label));
    return found == sessions.end() ? nullptr : found->second;
  }
  std::map<std::string, std::shared_ptr<PlaybackFrameSession>> sessions;
};

// The command table over area states of the test's own: one that lists the
// fake sessions, as the application lists the binding's, and one without.
class FrameCaptureTest : public ::testing::Test {
 protected:
  // Tests address the first core they create as instance 1, so the fake is put back to its start
  // before each of them.
  void SetUp() override {
    pqel_fake_reset();
    pqel_global_init();
  }
  // Clearing the map destroys the cores while the library is still up. Left to the fixture's own
  // destruction they would go only after pqel_global_deinit, since members outlive TearDown.
  void TearDown() override {
    sessions->sessions.clear();
    pqel_global_deinit();
  }

  Answer call(std::string name, std::string_view payload, std::string window) {
    return testing::call(dispatcher, std::move(name), payload, std::move(window));
  }
  Answer call_without_sessions(std::string name, std::string_view payload, std::string window) {
    return testing::call(bare_dispatcher, std::move(name), payload, std::move(window));
  }

  // The picture of a capture answer.
  cache::RgbaImage picture_of(const Answer& answer) {
    // The checks here do not end the test, and an undecodable picture comes back as an empty
    // image, so callers must test the size before they index pixels.
    const std::string url = answer.json().get<std::string>();
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    auto png = support::base64_decode(url.substr(prefix.size()));
    EXPECT_TRUE(png);
    auto image = cache::decode_image(png.value_or(""));
    EXPECT_TRUE(image);
    return image ? *image : cache::RgbaImage{};
  }

  // The order of these members matters: states refers to *sessions, and dispatcher takes states,
  // f.app() and f.runtime(), so each must be built before its user.
  std::shared_ptr<FakeCoreSessions> sessions = std::make_shared<FakeCoreSessions>();
  testing::CommandFixture f;
  command::AreaStates states = command::AreaStates().add<PlaybackFrameSessions>(*sessions);
  command::CommandDispatcher dispatcher{app::command_table(),
                                        command::CommandEnv{states, &f.app(), &f.runtime()}};
  command::CommandDispatcher bare_dispatcher{
      app::command_table(), command::CommandEnv{command::AreaStates(), &f.app(), &f.runtime()}};
};

TEST_F(FrameCaptureTest, AWindowWithoutASessionHasNoNativeVideo) {
  EXPECT_EQ(call("capture_native_video_frame", "{}", "main").text,
            R"({"code":"native_video_unavailable","message":"当前播放窗口没有可用的原生视频输出",)"
            R"("retryable":true})");
  EXPECT_EQ(call_without_sessions("capture_native_video_frame", "{}", "player-1").json()["code"],
            "native_video_unavailable");
}

TEST_F(FrameCaptureTest, BeforeTheFirstPictureThereIsNothingToCapture) {
  // The session is found but has had no callback, so latest_ is still empty.
  sessions->sessions["player-1"] = std::make_shared<FakeCoreSession>();
  EXPECT_EQ(
      call("capture_native_video_frame", "{}", "player-1").text,
      R"({"code":"native_video_frame_unavailable","message":"当前还没有可截图的已呈现视频帧",)"
      R"("retryable":true})");
}

TEST_F(FrameCaptureTest, TheLastPictureOfTheWindowsCoreIsAnsweredAsPng) {
  sessions->sessions["player-1"] = std::make_shared<FakeCoreSession>();
  sessions->sessions["player-2"] = std::make_shared<FakeCoreSession>();
  // Instance 1 belongs to player-1. RGBA: byte x of row y is seed + 3x + 5y.
  ASSERT_EQ(pqel_fake_emit_test_frame(1, 7, 5, PQEL_PIXEL_RGBA, 1.0, PQEL_COLOR_RANGE_FULL, 11), 0);
  // The second frame differs in size and seed, so a capture that kept the first one would show as
  // width 7.
  ASSERT_EQ(pqel_fake_emit_test_frame(1, 9, 6, PQEL_PIXEL_RGBA, 1.04, PQEL_COLOR_RANGE_FULL, 40),
            0);
  Answer answer = call("capture_native_video_frame", "{}", "player-1");
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  cache::RgbaImage image = picture_of(answer);
  ASSERT_EQ(image.width, 9u);
  ASSERT_EQ(image.height, 6u);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 36; ++x) {
      // A row has 9 * 4 = 36 bytes, alpha included. The last byte, x = 35 and y = 5, is 40 + 105 +
      // 25 = 170, so nothing wraps and the PNG must bring back every byte unchanged.
      ASSERT_EQ(image.pixels[y * 36 + x], static_cast<std::uint8_t>(40 + 3 * x + 5 * y))
          << x << "," << y;
    }
  }
  EXPECT_EQ(call("capture_native_video_frame", "{}", "player-2").json()["code"],
            "native_video_frame_unavailable")
      << "each window captures its own session";
}

TEST_F(FrameCaptureTest, EveryLayoutOfTheCoreBecomesRgba) {
  sessions->sessions["player-1"] = std::make_shared<FakeCoreSession>();
  // BGRA: the same bytes as RGBA with red and blue exchanged.
  ASSERT_EQ(pqel_fake_emit_test_frame(1, 4, 2, PQEL_PIXEL_BGRA, 0, PQEL_COLOR_RANGE_FULL, 0), 0);
  cache::RgbaImage bgra = picture_of(call("capture_native_video_frame", "{}", "player-1"));
  ASSERT_EQ(bgra.pixels.size(), 4u * 2 * 4);
  EXPECT_EQ(bgra.pixels[0], 6);  // stored blue-green-red-alpha: 0, 3, 6, 9
  EXPECT_EQ(bgra.pixels[2], 0);
  EXPECT_EQ(bgra.pixels[3], 9);
  for (std::int32_t format : {PQEL_PIXEL_YUV420P, PQEL_PIXEL_YUVJ420P, PQEL_PIXEL_NV12,
                              PQEL_PIXEL_NV21, PQEL_PIXEL_ARGB, PQEL_PIXEL_ABGR}) {
    // Both sides are odd, so chroma planes of half size must be rounded up: 17 rows of luma go
    // with 9 of chroma. Only the size is checked here, not the colours.
    ASSERT_EQ(pqel_fake_emit_test_frame(1, 33, 17, format, 0, PQEL_COLOR_RANGE_LIMITED, 7), 0);
    cache::RgbaImage image = picture_of(call("capture_native_video_frame", "{}", "player-1"));
    EXPECT_EQ(image.width, 33u) << format;
    EXPECT_EQ(image.height, 17u) << format;
  }
}

TEST(PresentedFramePng, LimitedAndFullRangeGreyBecomeWhite) {
  // In limited range white is luma 235, since (235 - 16) * 255 / 219 = 255; in full range it is
  // 255. Chroma 128 is neutral, so both frames must come out white, give or take rounding.
  for (auto [range, luma] : {std::pair{1, std::uint8_t{235}}, std::pair{2, std::uint8_t{255}}}) {
    PresentedFrame frame;
    frame.width = 4;
    frame.height = 4;
    frame.format = 0;
    frame.color_range = range;
    frame.linesize = {4, 2, 2, 0};
    frame.planes[0].assign(16, luma);
    frame.planes[1].assign(4, 128);
    frame.planes[2].assign(4, 128);
    auto png = presented_frame_png(frame);
    ASSERT_TRUE(png);
    auto image = cache::decode_image(*png);
    ASSERT_TRUE(image);
    EXPECT_GE(image->pixels[0], 253) << "range " << range;
    EXPECT_EQ(image->pixels[3], 255);
  }
}

TEST(PresentedFramePng, BrokenFramesAreRefused) {
  // Each frame is wrong in one point only. This plane has the 8 * 2 = 16 bytes its line size and
  // height ask for, leaving the format number as the reason; the next is one byte short at 15, and
  // the last has no width.
  PresentedFrame unknown;
  unknown.width = 2;
  unknown.height = 2;
  unknown.format = 61;
  unknown.linesize = {8, 0, 0, 0};
  unknown.planes[0].assign(16, 0);
  EXPECT_FALSE(presented_frame_png(unknown));
  PresentedFrame short_plane = unknown;
  short_plane.format = PQEL_PIXEL_RGBA;
  short_plane.planes[0].resize(15);
  EXPECT_FALSE(presented_frame_png(short_plane));
  PresentedFrame empty = unknown;
  empty.format = PQEL_PIXEL_RGBA;
  empty.width = 0;
  EXPECT_FALSE(presented_frame_png(empty));
}

class ThrowingSession final : public PlaybackFrameSession {
 public:
  std::optional<PresentedFrame> latest_presented_frame() override {
    throw std::runtime_error("session state poisoned");
  }
};

TEST_F(FrameCaptureTest, AFailingWorkerIsTheCaptureFailure) {
  sessions->sessions["player-3"] = std::make_shared<ThrowingSession>();
  // The exception ends as an ordinary retryable answer, and its own text does not reach the page.
  EXPECT_EQ(call("capture_native_video_frame", "{}", "player-3").text,
            R"({"code":"native_video_capture_failed","message":"原生视频截图任务异常退出",)"
            R"("retryable":true})");
}

}  // namespace
}  // namespace zoz::local
