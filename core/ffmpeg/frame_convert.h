// Puts decoded pictures into a layout the host accepts. The host converts
// 4:2:0 YUV of 8 bits (codes 0 and 12, the code telling the range) and of
// 10 bits (planar 61/62 and semi-planar P010 158/159, the range in the
// record), NV12/NV21 and the packed RGBA variants itself, reading only the
// pixels of the small picture it makes: those go out as decoded, without a
// copy. Everything else (4:2:2, 4:4:4, 12 bits, paletted, RGB without
// alpha...) is converted with swscale, on several threads.
#pragma once

#include "av_util.h"
#include "pqel/pqel.h"

namespace pqel_core {

class FrameConverter {
 public:
  // `threads` for the conversions (0: as many as the machine has).
  explicit FrameConverter(int threads = 0) : threads_(threads) {}

  // Fills rec for the frame; its planes stay valid until the next call or
  // until the frame is released. False when the picture cannot be used.
  bool prepare(const AVFrame* frame, double pts, PqelVideoFrame* rec);

  // The code the host takes the frame's own planes under, or -1 when the
  // frame must be converted first.
  static int32_t host_code(const AVFrame* frame);

 private:
  bool convert(const AVFrame* frame, AVPixelFormat target, bool full_range, bool force_alpha);

  int threads_;
  SwsPtr sws_;
  FramePtr out_;
  int src_w_ = 0, src_h_ = 0, src_fmt_ = -1, src_range_ = -1, dst_fmt_ = -1;
};

}  // namespace pqel_core
