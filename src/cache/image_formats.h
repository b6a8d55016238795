// The per-format halves of image_codec.h; only image_codec.cpp calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cache/image_codec.h"

namespace zoz::cache::codec {

// `out` null: a check that drops the pixels (see check_image).
support::Result<void, DecodeFailure> decode_png(std::string_view bytes, const ImageLimits& limits,
                                                RgbaImage* out);
support::Result<void, DecodeFailure> decode_jpeg(std::string_view bytes, const ImageLimits& limits,
                                                 RgbaImage* out);
support::Result<void, DecodeFailure> decode_webp(std::string_view bytes, const ImageLimits& limits,
                                                 RgbaImage* out);

std::optional<std::string> write_png(const RgbaImage& image);
std::optional<std::string> write_jpeg(const RgbImage& image, int quality);

inline bool within_limits(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  return width > 0 && height > 0 && width <= limits.max_side && height <= limits.max_side &&
         width * height <= limits.max_pixels;
}

// Where a decoder's RGBA rows go: the picture's pixels, or one scratch row
// when a check drops them.
class RowSink {
 public:
  explicit RowSink(RgbaImage* out = nullptr) : out_(out) {}

  bool keeps_pixels() const { return out_ != nullptr; }
  // Sizes the picture for `width` x `height` pixels (a check needs nothing).
  void begin(std::uint32_t width, std::uint32_t height) {
    stride_ = std::size_t{width} * 4;
    if (out_ == nullptr) return;
    out_->width = width;
    out_->height = height;
    out_->pixels.assign(stride_ * height, 0);
  }
  // Row `y` of the picture, or the scratch row.
  std::uint8_t* row(std::size_t y) {
    return out_ != nullptr ? out_->pixels.data() + stride_ * y : scratch();
  }
  // A row of the sink's own, for a decoder that converts into the picture.
  std::uint8_t* scratch() {
    if (scratch_.empty()) scratch_.assign(stride_, 0);
    return scratch_.data();
  }

 private:
  RgbaImage* out_;
  std::vector<std::uint8_t> scratch_;
  std::size_t stride_ = 0;
};

// What a format's decode job starts from; each format adds its own state.
struct DecodeJob {
  std::string_view bytes;
  const ImageLimits* limits = nullptr;
  RowSink rows;
  DecodeFailure failure = DecodeFailure::corrupt;
};

// Runs a format's job (`run(Job&)`, which sets the library's jump point and
// so keeps the job in this frame) and answers its outcome; a failed decode
// leaves `out` empty.
template <class Job>
support::Result<void, DecodeFailure> run_decode(std::string_view bytes, const ImageLimits& limits,
                                                RgbaImage* out) {
  Job job;
  job.bytes = bytes;
  job.limits = &limits;
  job.rows = RowSink(out);
  if (!run(job)) {
    if (out != nullptr) *out = RgbaImage{};
    return support::fail(job.failure);
  }
  return support::Ok{};
}

}  // namespace zoz::cache::codec
