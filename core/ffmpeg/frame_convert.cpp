/*
 * Describes a decoded picture to the host, either through the frame's own planes or through a
 * converted copy. prepare asks host_code first; on -1 it picks RGBA or 8-bit 4:2:0 as the target
 * and has convert run swscale into one reused output frame. The record holds bare pointers in both
 * cases, so whoever owns the planes must outlive its use.
 */
#include "frame_convert.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace pqel_core {
namespace {

// Copies plane pointers and strides without taking a reference to the frame.
void fill_record(const AVFrame* f, int32_t code, bool full_range, double pts, PqelVideoFrame* rec) {
  *rec = PqelVideoFrame{};
  for (int k = 0; k < 4; ++k) {
    rec->data[k] = f->data[k];
    rec->linesize[k] = f->linesize[k];
  }
  rec->width = f->width;
  rec->height = f->height;
  rec->format = code;
  rec->pts = pts;
  rec->opaque = nullptr;
  rec->color_range = full_range ? PQEL_COLOR_RANGE_FULL : PQEL_COLOR_RANGE_LIMITED;
}

// The host reads every plane forward from its pointer, row after row.
bool forward_rows(const AVFrame* f, int planes) {
  // A negative stride means the rows are stored bottom-up. Such a frame is refused here and goes
  // through swscale, which writes a top-down copy.
  for (int k = 0; k < planes; ++k) {
    if (f->data[k] == nullptr || f->linesize[k] <= 0) return false;
  }
  return true;
}

}  // namespace

int32_t FrameConverter::host_code(const AVFrame* f) {
  // Only an explicit full-range mark counts; an unspecified range is treated as limited.
  const bool full = f->color_range == AVCOL_RANGE_JPEG;
  switch (f->format) {
    case AV_PIX_FMT_YUV420P:
      return forward_rows(f, 3) ? (full ? PQEL_PIXEL_YUVJ420P : PQEL_PIXEL_YUV420P) : -1;
    case AV_PIX_FMT_YUVJ420P:
      return forward_rows(f, 3) ? PQEL_PIXEL_YUVJ420P : -1;
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
      // The host reads these as limited range and wants a chroma row wider
      // than the picture; anything else goes through the 4:2:0 conversion.
      if (full || !forward_rows(f, 2) || f->linesize[1] <= f->width) return -1;
      // At a width of 1920, a chroma stride of 2048 gets this far, while one of exactly 1920 has
      // been sent to the conversion.
      return f->format == AV_PIX_FMT_NV12 ? PQEL_PIXEL_NV12 : PQEL_PIXEL_NV21;
    case AV_PIX_FMT_ARGB:
      return forward_rows(f, 1) ? PQEL_PIXEL_ARGB : -1;
    case AV_PIX_FMT_RGBA:
      return forward_rows(f, 1) ? PQEL_PIXEL_RGBA : -1;
    case AV_PIX_FMT_ABGR:
      return forward_rows(f, 1) ? PQEL_PIXEL_ABGR : -1;
    case AV_PIX_FMT_BGRA:
      return forward_rows(f, 1) ? PQEL_PIXEL_BGRA : -1;
    // Ten bits: the range travels in the record.
    case AV_PIX_FMT_YUV420P10LE:
      return forward_rows(f, 3) ? PQEL_PIXEL_YUV420P10LE : -1;
    case AV_PIX_FMT_YUV420P10BE:
      return forward_rows(f, 3) ? PQEL_PIXEL_YUV420P10BE : -1;
    case AV_PIX_FMT_P010LE:
      return forward_rows(f, 2) ? PQEL_PIXEL_P010LE : -1;
    case AV_PIX_FMT_P010BE:
      return forward_rows(f, 2) ? PQEL_PIXEL_P010BE : -1;
    default:
      return -1;
  }
}

// Keeps the scaler and output frame between calls and rebuilds them when size, format, range or
// target changes. The full_range argument is not compared, because prepare derives it from the
// target and the source range, which are.
bool FrameConverter::convert(const AVFrame* f, AVPixelFormat target, bool full_range,
                             bool force_alpha) {
  const bool src_full = f->color_range == AVCOL_RANGE_JPEG;
  if (!sws_ || f->width != src_w_ || f->height != src_h_ || f->format != src_fmt_ ||
      src_full != (src_range_ == 1) || target != dst_fmt_) {
    out_.reset();
    sws_.reset(sws_alloc_context());
    if (!sws_) return false;
    // The whole picture at its own size, its rows shared out among threads.
    SwsContext* s = sws_.get();
    // Source and target sizes are equal, so nothing is scaled: only pixel format, chroma layout
    // and range change.
    if (av_opt_set_int(s, "srcw", f->width, 0) < 0 || av_opt_set_int(s, "srch", f->height, 0) < 0 ||
        av_opt_set_int(s, "src_format", f->format, 0) < 0 ||
        av_opt_set_int(s, "dstw", f->width, 0) < 0 || av_opt_set_int(s, "dsth", f->height, 0) < 0 ||
        av_opt_set_int(s, "dst_format", target, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0) < 0 ||
        av_opt_set_int(s, "src_range", src_full ? 1 : 0, 0) < 0 ||
        av_opt_set_int(s, "dst_range", full_range ? 1 : 0, 0) < 0 ||
        av_opt_set_int(s, "threads", threads_, 0) < 0 ||
        sws_init_context(s, nullptr, nullptr) < 0) {
      sws_.reset();
      return false;
    }
    out_.reset(av_frame_alloc());
    if (!out_) return false;
    out_->format = target;
    out_->width = f->width;
    out_->height = f->height;
    if (av_frame_get_buffer(out_.get(), 32) < 0) {
      out_.reset();
      sws_.reset();
      return false;
    }
    // The key is recorded only after the scaler and its output frame both exist.
    src_w_ = f->width;
    src_h_ = f->height;
    src_fmt_ = f->format;
    src_range_ = src_full ? 1 : 0;
    dst_fmt_ = target;
  }
  // Copies the buffer if someone else holds a reference to it. Otherwise the same memory is
  // overwritten, which ends the life of the planes handed out by the previous conversion.
  if (av_frame_make_writable(out_.get()) < 0) return false;
  if (sws_scale_frame(sws_.get(), out_.get(), f) < 0) return false;
  if (force_alpha) {
    // RGB sources without alpha: the host draws alpha as transparency.
    for (int y = 0; y < out_->height; ++y) {
      // Rows are found through the stride, which alignment can make longer than four bytes times
      // the width. Alpha is the fourth byte of each RGBA pixel.
      uint8_t* row = out_->data[0] + static_cast<ptrdiff_t>(y) * out_->linesize[0];
      for (int x = 0; x < out_->width; ++x) row[4 * x + 3] = 255;
    }
  }
  return true;
}

bool FrameConverter::prepare(const AVFrame* f, double pts, PqelVideoFrame* rec) {
  // Both sides may be 1 to 16384 inclusive.
  if (f->width < 1 || f->height < 1 || f->width > 16384 || f->height > 16384) return false;
  const bool full = f->color_range == AVCOL_RANGE_JPEG;
  if (const int32_t code = host_code(f); code >= 0) {
    // Relies on the packed RGB codes being numbered in one unbroken run from ARGB to BGRA. These
    // pictures are always reported as full range.
    const bool packed = code >= PQEL_PIXEL_ARGB && code <= PQEL_PIXEL_BGRA;
    fill_record(f, code, full || packed || code == PQEL_PIXEL_YUVJ420P, pts, rec);
    return true;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  // Hardware frames hold surface handles instead of pixels that swscale could read.
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
  if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) {
    // RGB24 has no alpha and gets 255 throughout, while a bottom-up BGRA frame also lands here but
    // keeps its own alpha.
    const bool has_alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (!convert(f, AV_PIX_FMT_RGBA, true, !has_alpha)) return false;
    fill_record(out_.get(), PQEL_PIXEL_RGBA, true, pts, rec);
    return true;
  }
  // The remaining formats become 8-bit 4:2:0 in their own range: full-range 4:4:4 goes out as
  // YUVJ420P, limited 12-bit as YUV420P.
  if (!convert(f, AV_PIX_FMT_YUV420P, full, false)) return false;
  fill_record(out_.get(), full ? PQEL_PIXEL_YUVJ420P : PQEL_PIXEL_YUV420P, full, pts, rec);
  return true;
}

}  // namespace pqel_core
