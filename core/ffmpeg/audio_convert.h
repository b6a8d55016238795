// Turns decoded audio into the host's PCM: signed 16-bit interleaved at the
// source rate, in a channel layout whose order the host's downmix assumes
// (mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1). Other layouts are remixed
// to 5.1 (six channels or more) or stereo.
#pragma once

#include <cstdint>
#include <vector>

#include "av_util.h"

namespace pqel_core {

class AudioConverter {
 public:
  AudioConverter() = default;
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;
  ~AudioConverter() { av_channel_layout_uninit(&in_layout_); }

  // Converts one frame; false when the frame cannot be converted. Samples
  // are appended to a buffer owned by the converter and valid until the next
  // call.
  bool convert(const AVFrame* frame, int skip_frames);
  const std::vector<int16_t>& samples() const { return samples_; }
  int channels() const { return out_channels_; }
  int sample_rate() const { return rate_; }
  int frames() const { return channels() > 0 ? static_cast<int>(samples_.size()) / channels() : 0; }

 private:
  bool configure(const AVFrame* frame);

  SwrPtr swr_;
  AVChannelLayout in_layout_{};
  int in_format_ = -1;
  int rate_ = 0;
  int out_channels_ = 0;
  std::vector<int16_t> samples_;
};

}  // namespace pqel_core
