// WebP through libwebp (still pictures; an animation is not decoded).
#include <webp/decode.h>

#include <algorithm>

#include "cache/image_formats.h"

namespace zoz::cache::codec {

// Reads the picture's features first, so that size and animation are judged before any pixel is
// decoded, then decodes in a single call. A kept picture is decoded straight into a local
// RgbaImage that is moved to `out` only on success, so a failure leaves `out` as it was. A check
// lets libwebp allocate a reduced picture instead.
support::Result<void, DecodeFailure> decode_webp(std::string_view bytes, const ImageLimits& limits,
                                                 RgbaImage* out) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return support::fail(DecodeFailure::corrupt);
  if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) {
    return support::fail(DecodeFailure::corrupt);
  }
  const int width = config.input.width;
  const int height = config.input.height;
  if (width <= 0 || height <= 0) return support::fail(DecodeFailure::corrupt);
  if (!within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                     limits)) {
    return support::fail(DecodeFailure::too_large);
  }
  if (config.input.has_animation) return support::fail(DecodeFailure::unsupported);

  config.output.colorspace = MODE_RGBA;
  RgbaImage decoded;
  if (out != nullptr) {
    decoded.width = static_cast<std::uint32_t>(width);
    decoded.height = static_cast<std::uint32_t>(height);
    decoded.pixels.assign(std::size_t{decoded.width} * decoded.height * 4, 0);
    // Makes libwebp write into `decoded` and allocate no output of its own; a 100-pixel row has a
    // stride of 400 bytes.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = decoded.pixels.data();
    config.output.u.RGBA.stride = width * 4;
    config.output.u.RGBA.size = decoded.pixels.size();
  } else {
    // All data is still decoded; only the output is reduced.
    config.options.use_scaling = 1;
    // A width of 1000 becomes 125, while 5 / 8 gives 0 and is raised to 1.
    config.options.scaled_width = std::max(1, width / 8);
    config.options.scaled_height = std::max(1, height / 8);
  }
  const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
  // Needed for the buffer libwebp allocates in a check; external memory is not freed by it, so
  // `decoded` keeps its pixels.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return support::fail(DecodeFailure::corrupt);
  if (out != nullptr) *out = std::move(decoded);
  return support::Ok{};
}

}  // namespace zoz::cache::codec
