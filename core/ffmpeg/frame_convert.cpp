#include "frame_convert.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace pqel_core {
namespace {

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

}  // namespace

bool FrameConverter::convert(const AVFrame* f, AVPixelFormat target, bool full_range,
                             bool force_alpha) {
  const bool src_full = f->color_range == AVCOL_RANGE_JPEG;
  if (!sws_ || f->width != src_w_ || f->height != src_h_ || f->format != src_fmt_ ||
      src_full != (src_range_ == 1) || target != dst_fmt_) {
    sws_.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                              f->height, target, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_) return false;
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws_.get(), coefficients, src_full ? 1 : 0, coefficients,
                             full_range ? 1 : 0, 0, 1 << 16, 1 << 16);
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
    src_w_ = f->width;
    src_h_ = f->height;
    src_fmt_ = f->format;
    src_range_ = src_full ? 1 : 0;
    dst_fmt_ = target;
  }
  if (av_frame_make_writable(out_.get()) < 0) return false;
  const int rows =
      sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, out_->data, out_->linesize);
  if (rows <= 0) return false;
  if (force_alpha) {
    // RGB sources without alpha: the host draws alpha as transparency.
    for (int y = 0; y < out_->height; ++y) {
      uint8_t* row = out_->data[0] + static_cast<ptrdiff_t>(y) * out_->linesize[0];
      for (int x = 0; x < out_->width; ++x) row[4 * x + 3] = 255;
    }
  }
  return true;
}

bool FrameConverter::prepare(const AVFrame* f, double pts, PqelVideoFrame* rec) {
  if (f->width < 1 || f->height < 1 || f->width > 16384 || f->height > 16384) return false;
  const bool full = f->color_range == AVCOL_RANGE_JPEG;
  switch (f->format) {
    case AV_PIX_FMT_YUV420P:
      fill_record(f, full ? PQEL_PIXEL_YUVJ420P : PQEL_PIXEL_YUV420P, full, pts, rec);
      return true;
    case AV_PIX_FMT_YUVJ420P:
      fill_record(f, PQEL_PIXEL_YUVJ420P, true, pts, rec);
      return true;
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
      // The host reads these as limited range and wants a chroma row wider
      // than the picture; anything else goes through the 4:2:0 path below.
      if (!full && f->linesize[1] > f->width) {
        fill_record(f, f->format == AV_PIX_FMT_NV12 ? PQEL_PIXEL_NV12 : PQEL_PIXEL_NV21, false, pts,
                    rec);
        return true;
      }
      break;
    case AV_PIX_FMT_ARGB:
      fill_record(f, PQEL_PIXEL_ARGB, true, pts, rec);
      return true;
    case AV_PIX_FMT_RGBA:
      fill_record(f, PQEL_PIXEL_RGBA, true, pts, rec);
      return true;
    case AV_PIX_FMT_ABGR:
      fill_record(f, PQEL_PIXEL_ABGR, true, pts, rec);
      return true;
    case AV_PIX_FMT_BGRA:
      fill_record(f, PQEL_PIXEL_BGRA, true, pts, rec);
      return true;
    default:
      break;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
  if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) {
    const bool has_alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (!convert(f, AV_PIX_FMT_RGBA, true, !has_alpha)) return false;
    fill_record(out_.get(), PQEL_PIXEL_RGBA, true, pts, rec);
    return true;
  }
  if (!convert(f, AV_PIX_FMT_YUV420P, full, false)) return false;
  fill_record(out_.get(), full ? PQEL_PIXEL_YUVJ420P : PQEL_PIXEL_YUV420P, full, pts, rec);
  return true;
}

}  // namespace pqel_core
