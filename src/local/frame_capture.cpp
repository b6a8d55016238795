/*
 * Turns the picture a playback window last presented into a PNG data URL. The session is looked up
 * among the area states first; a worker then copies its frame, checks the layout, size and planes,
 * converts the pixels to RGBA with libswscale and encodes them. Failures inside the conversion
 * travel as empty optionals and become command errors only in the last function.
 */
#include "local/frame_capture.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "cache/image_codec.h"
#include "command/area_states.h"
#include "local/blocking_worker.h"
#include "local/local_media.h"
#include "support/base64.h"

namespace zoz::local {
namespace {

// With both sides at this limit the RGBA buffer is 16384 × 16384 × 4 bytes, exactly 1 GiB, and a
// row's 65,536 bytes fit an int stride.
constexpr std::int32_t kMaxCaptureSide = 16384;

// `planes` is how many entries of the frame are checked and passed on; `yuv` says that the planes
// after the first have half the rows and that a colour range applies.
struct Layout {
  AVPixelFormat format;
  int planes;
  bool yuv;
};

// The PQEL_PIXEL_* codes are FFmpeg 5.1's own numbers.
std::optional<Layout> layout_of(std::int32_t code) {
  switch (code) {
    case 0:
      return Layout{AV_PIX_FMT_YUV420P, 3, true};
    case 12:
      return Layout{AV_PIX_FMT_YUVJ420P, 3, true};
    case 23:
      return Layout{AV_PIX_FMT_NV12, 2, true};
    case 24:
      return Layout{AV_PIX_FMT_NV21, 2, true};
    case 25:
      return Layout{AV_PIX_FMT_ARGB, 1, false};
    case 26:
      return Layout{AV_PIX_FMT_RGBA, 1, false};
    case 27:
      return Layout{AV_PIX_FMT_ABGR, 1, false};
    case 28:
      return Layout{AV_PIX_FMT_BGRA, 1, false};
    default:
      return std::nullopt;
  }
}

CommandError retryable_error(std::string_view code, std::string_view message) {
  return support::new_flagged_command_error(code, message, true);
}

}  // namespace

std::shared_ptr<PlaybackFrameSession> find_playback_frame_session(const command::AreaStates& states,
                                                                  std::string_view window_label) {
  PlaybackFrameSessions* sessions = states.find<PlaybackFrameSessions>();
  return sessions != nullptr ? sessions->find_session(states, window_label) : nullptr;
}

std::optional<std::string> presented_frame_png(const PresentedFrame& frame) {
  std::optional<Layout> layout = layout_of(frame.format);
  if (!layout) return std::nullopt;
  if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxCaptureSide ||
      frame.height > kMaxCaptureSide) {
    return std::nullopt;
  }
  // Rounds up so that an odd height keeps its last chroma row: 1081 luma rows go with 541 chroma
  // rows.
  const std::size_t chroma_rows = (static_cast<std::size_t>(frame.height) + 1) / 2;
  const std::uint8_t* src[4] = {};
  int src_stride[4] = {};
  // Each plane must hold all its rows before its pointer is handed on. For nv12 at 1920 × 1080
  // with a linesize of 1920, that is 2,073,600 bytes of luma and 540 × 1920 = 1,036,800 of chroma.
  for (int k = 0; k < layout->planes; ++k) {
    const std::size_t rows = k == 0 || !layout->yuv ? frame.height : chroma_rows;
    if (frame.linesize[k] <= 0 ||
        frame.planes[k].size() < rows * static_cast<std::size_t>(frame.linesize[k])) {
      return std::nullopt;
    }
    src[k] = frame.planes[k].data();
    src_stride[k] = frame.linesize[k];
  }
  // Source and target have the same size, so only the pixel format changes. The deleter frees the
  // context on every return below.
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> converter(
      sws_getContext(frame.width, frame.height, layout->format, frame.width, frame.height,
                     AV_PIX_FMT_RGBA, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr),
      sws_freeContext);
  if (!converter) return std::nullopt;
  if (layout->yuv) {
    // Ranges the core marks override what the layout implies.
    int* table_in = nullptr;
    int* table_out = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    // The current settings are read first because the setter takes them all at once; only the
    // ranges change. A color_range of 0 keeps what the layout implies, so a yuvj420p frame marked
    // 1 is read as limited. The target range is full.
    if (sws_getColorspaceDetails(converter.get(), &table_in, &src_range, &table_out, &dst_range,
                                 &brightness, &contrast, &saturation) >= 0 &&
        frame.color_range != 0) {
      sws_setColorspaceDetails(converter.get(), table_in, frame.color_range == 2 ? 1 : 0, table_out,
                               1, brightness, contrast, saturation);
    }
  }
  cache::RgbaImage rgba;
  rgba.width = static_cast<std::uint32_t>(frame.width);
  rgba.height = static_cast<std::uint32_t>(frame.height);
  rgba.pixels.assign(std::size_t{rgba.width} * rgba.height * 4, 0);
  std::uint8_t* dst[4] = {rgba.pixels.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {frame.width * 4, 0, 0, 0};
  // The answer is the number of rows written; anything but the full height counts as failure.
  if (sws_scale(converter.get(), src, src_stride, 0, frame.height, dst, dst_stride) !=
      frame.height) {
    return std::nullopt;
  }
  return cache::encode_png(rgba);
}

CommandResult<std::string> capture_native_video_frame(std::shared_ptr<PlaybackFrameSession> session,
                                                      support::TaskRuntime& runtime) {
  if (!session) {
    return retryable_error("native_video_unavailable", "当前播放窗口没有可用的原生视频输出");
  }
  // The lambda holds its own reference to the session, which stays alive while the worker waits
  // for its lock, converts and encodes.
  auto captured = run_blocking_worker(runtime, [session]() -> std::optional<std::string> {
    std::optional<PresentedFrame> frame = session->latest_presented_frame();
    if (!frame) return std::nullopt;
    auto png = presented_frame_png(*frame);
    if (!png) return std::nullopt;
    return "data:image/png;base64," + support::base64_encode(*png);
  });
  // An empty outer value means the worker gave no result; an empty inner one means there was no
  // frame or it could not be converted. Both may be tried again.
  if (!captured) return retryable_error("native_video_capture_failed", "原生视频截图任务异常退出");
  if (!*captured) {
    return retryable_error("native_video_frame_unavailable", "当前还没有可截图的已呈现视频帧");
  }
  return std::move(**captured);
}

}  // namespace zoz::local
