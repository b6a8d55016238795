// The per-format halves of image_codec.h; only image_codec.cpp calls them.
#pragma once

#include <string_view>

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

}  // namespace zoz::cache::codec
