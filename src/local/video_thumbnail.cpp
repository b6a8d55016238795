/*
 * Makes a small JPEG of a video at a given position and keeps it in a file cache. The command
 * hands the work to a blocking worker and waits for a limited time; the worker looks for a cached
 * file named by the medium's identity and the position, and on a miss decodes, scales, encodes and
 * stores a picture. Decoding seeks to a point before the target and runs forward until a frame
 * reaches it. A shared deadline, checked through hooks in the format context, bounds the reads.
 */
#include "local/video_thumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "cache/cache_folders.h"
#include "cache/remote_image_cache.h"
#include "local/local_media.h"
#include "local/local_paths.h"
#include "local/media_identity.h"
#include "support/hash.h"
#include "support/text.h"

namespace zoz::local {
namespace fs = std::filesystem;
namespace {

// Bounds on the work one damaged or unusual file can cause.
constexpr int kMaxPacketsAfterSeek = 20000;
constexpr int kMaxFramesAfterSeek = 3000;
constexpr int kThumbnailQuality = 76;

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// The longest a thumbnail may take: past it FFmpeg's reads are interrupted
// and the command answers without a picture, even while a read stuck in a
// stalled file system still holds its worker.
constexpr auto kThumbnailDeadline = std::chrono::seconds(15);

// What the format context's hooks see: the deadline and the opener that
// FFmpeg would have used.
struct ReadLimits {
  std::chrono::steady_clock::time_point deadline;
  int (*next_open)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
};

// FFmpeg polls this during blocking operations, and a result other than zero makes it give up.
int past_deadline(void* opaque) {
  return std::chrono::steady_clock::now() > static_cast<ReadLimits*>(opaque)->deadline ? 1 : 0;
}

// Every file the demuxer opens (the medium, the parts a playlist names)
// must be a regular file with something in it.
int open_regular_only(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                      AVDictionary** options) {
  // The check needs a plain path, so "file:/a/b.ts" is tested as "/a/b.ts"; the opener below still
  // receives the URL as it came.
  const char* path = std::strncmp(url, "file:", 5) == 0 ? url + 5 : url;
  if (!is_readable_media_file(path)) return AVERROR(EINVAL);
  return static_cast<ReadLimits*>(format->opaque)->next_open(format, pb, url, flags, options);
}

// A real video stream first; a cover picture only when there is nothing else.
int pick_video_stream(const AVFormatContext* format) {
  int cover = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      // Only the first cover is remembered, and the search goes on because a real stream may
      // follow it.
      if (cover < 0) cover = static_cast<int>(i);
      continue;
    }
    return static_cast<int>(i);
  }
  return cover;
}

// Fits the frame into the size limits by its display shape, never enlarging it. A 720x576 frame
// with 16:15 pixels is 768 wide on display; the factors are 640/768 = 0.83 and 360/576 = 0.625, so
// the smaller one gives 480x360.
std::optional<cache::RgbImage> to_thumbnail(const AVFrame& frame, AVRational sample_aspect) {
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  double display_width = frame.width;
  if (sample_aspect.num > 0 && sample_aspect.den > 0) display_width *= av_q2d(sample_aspect);
  const double factor = std::min({1.0, kThumbnailMaxWidth / display_width,
                                  static_cast<double>(kThumbnailMaxHeight) / frame.height});
  // Very flat or narrow frames could round to zero: 10000x5 is scaled by 0.064, which makes the
  // height 0.32, and that is raised to 1.
  const int width = std::max(1, static_cast<int>(std::lround(display_width * factor)));
  const int height = std::max(1, static_cast<int>(std::lround(frame.height * factor)));
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                     height, AV_PIX_FMT_RGB24, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr,
                     nullptr),
      sws_freeContext);
  if (!scaler) return std::nullopt;
  cache::RgbImage picture;
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.pixels.assign(std::size_t{picture.width} * picture.height * 3, 0);
  std::uint8_t* planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
  // Rows are packed without padding, three bytes a pixel, which matches the size of the buffer
  // above.
  const int strides[4] = {width * 3, 0, 0, 0};
  // The call answers the number of rows written, so anything but the full height is a failed
  // conversion.
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
      height) {
    return std::nullopt;
  }
  return picture;
}

// Positions that round to the same millisecond share a file: 12.3456 seconds becomes 12346. The
// position must be finite, which the command checks before it starts the worker.
std::string thumbnail_name(const MediaIdentity& identity, double position) {
  const auto millis = static_cast<std::int64_t>(std::llround(position * 1000.0));
  return support::sha256_hex(media_identity_digest(identity) + ":" + std::to_string(millis)) +
         ".jpg";
}

}  // namespace

std::optional<cache::RgbImage> decode_video_picture(const fs::path& path, double position) {
  if (!std::isfinite(position)) return std::nullopt;
  position = std::max(0.0, position);

  // Checked before FFmpeg is involved; `open_regular_only` repeats the check for each file the
  // demuxer opens later.
  if (!is_readable_media_file(path)) return std::nullopt;

  // Declared before the owner of the format context, so it is destroyed after it; the context
  // keeps pointers to it until it is closed.
  ReadLimits limits{std::chrono::steady_clock::now() + kThumbnailDeadline};
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) return std::nullopt;
  // The default opener has to be saved before it is replaced, since `open_regular_only` passes on
  // to it.
  limits.next_open = opened->io_open;
  opened->opaque = &limits;
  opened->io_open = open_regular_only;
  opened->interrupt_callback.callback = past_deadline;
  opened->interrupt_callback.opaque = &limits;
  AVDictionary* options = nullptr;
  // A local playlist must not make this reach the network.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // On failure the context is freed by the call.
  const int open_status = avformat_open_input(&opened, path.c_str(), nullptr, &options);
  // The call leaves options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (open_status < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;

  const int index = pick_video_stream(format.get());
  if (index < 0) return std::nullopt;
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
    return std::nullopt;
  }
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = 2;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;
  const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), stream, nullptr);

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  FramePtr last(av_frame_alloc());
  if (!packet || !frame || !last) return std::nullopt;

  const bool cover = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  // The target is counted in the stream's own time base, and a stream may not start at zero. For
  // 2.5 seconds at 1/90000 with a start time of 126000 it is 225000 + 126000 = 351000.
  std::int64_t target = 0;
  if (!cover) {
    target = av_rescale_q(static_cast<std::int64_t>(position * AV_TIME_BASE), AV_TIME_BASE_Q,
                          stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
    // Seeking backward aims for a key frame at or before the target, from which decoding can
    // start; the frames in between are decoded and passed over. If the seek fails, reading goes on
    // from the current place.
    if (av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
      avcodec_flush_buffers(decoder.get());
    }
  }

  bool have_last = false;
  int frames = 0;
  // Takes every frame the decoder has ready; true when one reached the target.
  auto drain = [&]() {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      // A frame without a timestamp cannot be compared with the target, so it is accepted. On true
      // the picture stays in `frame`.
      if (cover || pts == AV_NOPTS_VALUE || pts >= target) return true;
      // Moving a reference overwrites the destination without releasing it, so the older frame has
      // to be let go first.
      av_frame_unref(last.get());
      av_frame_move_ref(last.get(), frame.get());
      have_last = true;
      if (++frames >= kMaxFramesAfterSeek) return false;
    }
    return false;
  };

  bool found = false;
  if (cover) {
    found = avcodec_send_packet(decoder.get(), &stream->attached_pic) >= 0 && drain();
    // An empty packet tells the decoder that the input has ended, which makes it hand out a
    // picture it was still holding back.
    if (!found && avcodec_send_packet(decoder.get(), nullptr) >= 0) found = drain();
  } else {
    // Packets of other streams count towards the limit too, so a file with hardly any video
    // packets still ends the loop.
    for (int packets = 0; !found && packets < kMaxPacketsAfterSeek && frames < kMaxFramesAfterSeek;
         ++packets) {
      if (av_read_frame(format.get(), packet.get()) < 0) break;
      if (packet->stream_index == index) {
        int sent = avcodec_send_packet(decoder.get(), packet.get());
        // The decoder takes no more input until its finished frames are collected. The packet was
        // not consumed, so it is sent once more after draining.
        if (sent == AVERROR(EAGAIN)) {
          found = drain();
          if (!found) sent = avcodec_send_packet(decoder.get(), packet.get());
        }
        if (!found && sent >= 0) found = drain();
      }
      // The packet is reused, so its data is released before the next read.
      av_packet_unref(packet.get());
    }
    // Decoders that reorder frames keep the last ones back until the input ends; without this step
    // a position close to the end could miss its frame.
    if (!found && avcodec_send_packet(decoder.get(), nullptr) >= 0) found = drain();
  }
  if (found) return to_thumbnail(*frame, aspect);
  // No frame reached the target, as with a position beyond the end, so the latest frame decoded
  // before it is used.
  if (have_last) return to_thumbnail(*last, aspect);
  return std::nullopt;
}

// Answers the cached file when there is one, otherwise makes it. The identity is read before
// decoding, so the name describes the file as it was when the request began.
std::optional<fs::path> local_video_thumbnail(const fs::path& path, double position) {
  std::optional<MediaIdentity> identity = media_identity(path);
  if (!identity) return std::nullopt;
  const fs::path folder = cache::temporary_folder() / "local-thumbnails";
  const fs::path target = folder / thumbnail_name(*identity, position);
  std::error_code ec;
  // An empty file counts as a miss and is made again.
  if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) > 0 && !ec) return target;

  std::optional<cache::RgbImage> picture = decode_video_picture(path, position);
  // A failure leaves nothing in the cache, so the next request tries again.
  if (!picture) return std::nullopt;
  auto jpeg = cache::encode_jpeg(*picture, kThumbnailQuality);
  if (!jpeg || !cache::write_cached_image(target, *jpeg)) return std::nullopt;
  // Trimming follows the write so that the new picture is counted in the folder's size.
  cache::trim_image_cache(folder, kThumbnailCacheLimitBytes);
  return target;
}

CommandResult<std::optional<std::string>> get_local_media_thumbnail(support::TaskRuntime& runtime,
                                                                    std::string path,
                                                                    double position) {
  const std::string trimmed(support::trim(path));
  // Unusable input is answered with no picture, not with an error.
  if (!is_absolute_local_path(trimmed) || !std::isfinite(position)) {
    return std::optional<std::string>{};
  }
  // The worker's answer: a path, none, or nothing yet; `failed` when it threw.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool failed = false;
    std::optional<std::string> path;
  };
  // Worker and waiter share ownership because the waiter may give up first; the worker then still
  // has a valid place to store its result.
  auto pending = std::make_shared<Pending>();
  runtime.spawn_blocking([pending, trimmed, position] {
    std::optional<std::string> made_path;
    bool failed = false;
    // An exception is turned into a flag here so that the waiting side can report it as an error.
    try {
      std::optional<fs::path> made = local_video_thumbnail(trimmed, position);
      if (made) made_path = path_text(*made);
    } catch (...) {
      failed = true;
    }
    {
      // The result is stored under the mutex together with `finished`, so a waiter that sees the
      // flag also sees the path.
      std::lock_guard lock(pending->mutex);
      pending->finished = true;
      pending->failed = failed;
      pending->path = std::move(made_path);
    }
    pending->done.notify_all();
  });
  // The wait is one second longer than the decoder's deadline, which gives an interrupted decode
  // time to report. Time spent queued before the worker starts counts as well.
  std::unique_lock lock(pending->mutex);
  // A worker still reading past the deadline is left to finish on its own.
  if (!pending->done.wait_for(lock, kThumbnailDeadline + std::chrono::seconds(1),
                              [&] { return pending->finished; })) {
    return std::optional<std::string>{};
  }
  if (pending->failed) {
    return support::new_flagged_command_error("media_thumbnail_worker_failed",
                                              "媒体缩略图提取任务异常退出", true);
  }
  return std::move(pending->path);
}

}  // namespace zoz::local
