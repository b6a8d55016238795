// Puts decoded pictures into a layout the host accepts: 4:2:0 8-bit YUV
// (codes 0 and 12, the code telling the range), NV12/NV21 or packed RGBA
// variants. Those go out without a copy; everything else (10-bit, 4:2:2,
// 4:4:4, paletted, RGB without alpha...) is converted with swscale.
#pragma once

#include "av_util.h"
#include "pqel/pqel.h"

namespace pqel_core {

class FrameConverter {
 public:
  // Fills rec for the frame; its planes stay valid until the next call or
  // until the frame is released. False when the picture cannot be used.
  bool prepare(const AVFrame* frame, double pts, PqelVideoFrame* rec);

 private:
  bool convert(const AVFrame* frame, AVPixelFormat target, bool full_range, bool force_alpha);

  SwsPtr sws_;
  FramePtr out_;
  int src_w_ = 0, src_h_ = 0, src_fmt_ = -1, src_range_ = -1, dst_fmt_ = -1;
};

}  // namespace pqel_core
