// Owning handles and small conversions for FFmpeg objects.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace pqel_core {

// The FFmpeg free functions take the pointer's address in order to null it; here that clears just
// the local copy. unique_ptr does not call a deleter for null.
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// ParametersPtr is a shared_ptr, whose type does not carry a deleter, so this one must be passed
// when the pointer is made.
struct ParametersFree {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// Closes the input as well as freeing the context, so it must not be swapped for
// avformat_free_context.
struct InputClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct DictFree {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using ParametersPtr = std::shared_ptr<AVCodecParameters>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;

// A timestamp of 450000 in a 1/90000 time base gives 5.0. Test for AV_NOPTS_VALUE first, since it
// would turn into a huge negative time.
inline double to_seconds(int64_t ts, AVRational tb) {
  return static_cast<double>(ts) * av_q2d(tb);
}

inline std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// A decoder context for the stream parameters, opened; null on failure.
CodecPtr open_decoder(const AVCodecParameters* par, AVRational pkt_timebase, int threads,
                      std::string* why);

}  // namespace pqel_core
