// Reading and writing images: format signatures, decoding PNG, JPEG and
// WebP within size limits, and encoding PNG and JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zoz::cache {

enum class ImageFormat { png, jpeg, gif, webp, unknown };

// The format named by the bytes' leading signature (PNG, JPEG, GIF 87a/89a,
// RIFF-WEBP).
ImageFormat sniff_image_format(std::string_view bytes);

// "png", "jpg", "gif" or "webp"; "jpg" for an unknown format.
std::string_view image_extension(ImageFormat format);

// Pictures beyond these are refused from their header, before any pixel
// memory is allocated, so that a small file cannot demand gigabytes.
struct ImageLimits {
  std::uint32_t max_side = 16384;
  std::uint64_t max_pixels = 40'000'000;
};

// 8-bit RGBA, rows of width * 4 bytes without padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// 8-bit RGB, rows of width * 3 bytes without padding.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class DecodeFailure {
  unsupported,  // not PNG, JPEG or WebP (GIF included)
  too_large,    // the header names a picture beyond the limits
  corrupt,      // malformed, truncated or damaged data
};

// Decodes the whole picture and drops it: a check that the bytes are a
// complete PNG, JPEG or WebP image. Memory stays near one row (PNG) or a
// reduced picture (JPEG and WebP decode all their data at 1/8 scale).
support::Result<void, DecodeFailure> check_image(std::string_view bytes,
                                                 const ImageLimits& limits = {});

// Decodes a PNG, JPEG or WebP image into RGBA. A JPEG whose data ends early
// or is damaged counts as corrupt, not as a picture with grey rows.
support::Result<RgbaImage, DecodeFailure> decode_image(std::string_view bytes,
                                                       const ImageLimits& limits = {});

// PNG of an RGBA picture; nothing when the picture is malformed.
std::optional<std::string> encode_png(const RgbaImage& image);

// Baseline JPEG of an RGB picture, quality 1 to 100; nothing when the
// picture is malformed.
std::optional<std::string> encode_jpeg(const RgbImage& image, int quality);

}  // namespace zoz::cache
