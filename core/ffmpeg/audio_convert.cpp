/*
 * Converts decoded audio frames to interleaved 16-bit samples with libswresample. Each convert
 * call first has configure check that the resampler still fits the frame, rebuilding it when
 * format, rate or layout changes, then fills the shared sample buffer and trims its front. The
 * output rate equals the input rate, so only sample format and channels change.
 */
#include "audio_convert.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace pqel_core {
namespace {

// Returns the source layout if its mask is in the list, else 5.1 or stereo. For example, 2.1 has
// three channels and becomes stereo, while an unlisted eight-channel layout becomes 5.1. The
// caller must uninit the result.
AVChannelLayout target_layout(const AVChannelLayout& in) {
  static const uint64_t accepted[] = {
      AV_CH_LAYOUT_MONO,    AV_CH_LAYOUT_STEREO,       AV_CH_LAYOUT_SURROUND,
      AV_CH_LAYOUT_QUAD,    AV_CH_LAYOUT_2_2,          AV_CH_LAYOUT_5POINT0_BACK,
      AV_CH_LAYOUT_5POINT0, AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_5POINT1,
      AV_CH_LAYOUT_6POINT1, AV_CH_LAYOUT_7POINT1};
  AVChannelLayout probe{};
  // A frame that gives only a channel count gets FFmpeg's default layout for that count.
  if (in.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&probe, in.nb_channels);
  } else if (av_channel_layout_copy(&probe, &in) < 0) {
    av_channel_layout_default(&probe, 2);
  }
  if (probe.order == AV_CHANNEL_ORDER_NATIVE) {
    for (uint64_t mask : accepted) {
      if (probe.u.mask == mask) return probe;
    }
  }
  av_channel_layout_uninit(&probe);
  AVChannelLayout out{};
  av_channel_layout_from_mask(&out,
                              in.nb_channels >= 6 ? AV_CH_LAYOUT_5POINT1 : AV_CH_LAYOUT_STEREO);
  return out;
}

}  // namespace

bool AudioConverter::configure(const AVFrame* f) {
  // The stored layout is the frame's own, even if unspecified, so an unchanged stream matches here
  // and keeps its resampler.
  if (swr_ && f->format == in_format_ && f->sample_rate == rate_ &&
      av_channel_layout_compare(&f->ch_layout, &in_layout_) == 0) {
    return true;
  }
  // Dropped before the checks below, so that any failure leaves no resampler and the next frame
  // tries again.
  swr_.reset();
  av_channel_layout_uninit(&in_layout_);
  if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return false;
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, f->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
    return false;
  }
  AVChannelLayout out = target_layout(f->ch_layout);
  SwrContext* s = nullptr;
  int ret = swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_S16, f->sample_rate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  if (ret < 0 || !s) {
    av_channel_layout_uninit(&out);
    swr_free(&s);
    return false;
  }
  swr_.reset(s);
  if (swr_init(swr_.get()) < 0) {
    av_channel_layout_uninit(&out);
    swr_.reset();
    return false;
  }
  out_channels_ = out.nb_channels;
  av_channel_layout_uninit(&out);
  if (av_channel_layout_copy(&in_layout_, &f->ch_layout) < 0) {
    swr_.reset();
    return false;
  }
  in_format_ = f->format;
  rate_ = f->sample_rate;
  return true;
}

bool AudioConverter::convert(const AVFrame* f, int skip_frames) {
  samples_.clear();
  if (!configure(f)) return false;
  if (f->nb_samples <= 0) return true;
  // An upper bound on the output; the buffer is cut to the real count after the conversion.
  const int capacity = swr_get_out_samples(swr_.get(), f->nb_samples);
  if (capacity <= 0) return false;
  samples_.resize(static_cast<size_t>(capacity) * out_channels_);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples_.data())};
  const int got = swr_convert(swr_.get(), out, capacity,
                              const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) {
    samples_.clear();
    return false;
  }
  samples_.resize(static_cast<size_t>(got) * out_channels_);
  // A skip beyond the frame empties it and still succeeds. With 1024 stereo frames and a skip of
  // 300, 600 values go and 724 frames remain.
  const int skip = std::clamp(skip_frames, 0, got);
  if (skip > 0)
    samples_.erase(samples_.begin(),
                   samples_.begin() + static_cast<ptrdiff_t>(skip) * out_channels_);
  return true;
}

}  // namespace pqel_core
