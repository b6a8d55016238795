/*
 * Resizes one channel at a time: red, green and blue are each copied out of the RGBA picture into
 * a grey plane, scaled, and written into their place in the RGB result. One scaler context and one
 * pair of plane buffers serve all three rounds. Any failure returns an error text and drops the
 * partly filled picture.
 */
#include "cache/image_scale.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <vector>

namespace zoz::cache {

support::Result<RgbImage, std::string> resize_to_rgb(const RgbaImage& image, std::uint32_t width,
                                                     std::uint32_t height) {
  // The copy loop below trusts this size, so a pixel vector that is too short or too long is
  // refused with the empty ones: 200 x 100 needs exactly 80,000 bytes.
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return support::fail(std::string("empty picture"));
  }
  const int src_w = static_cast<int>(image.width), src_h = static_cast<int>(image.height);
  const int dst_w = static_cast<int>(width), dst_h = static_cast<int>(height);
  // SWS_ACCURATE_RND and SWS_BITEXACT keep the fixed-point filters from
  // drifting by one step on flat areas.
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
      sws_getContext(src_w, src_h, AV_PIX_FMT_GRAY8, dst_w, dst_h, AV_PIX_FMT_GRAY8,
                     SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr),
      sws_freeContext);
  if (!scaler) return support::fail(std::string("scaler unavailable"));

  const std::size_t src_pixels = std::size_t{image.width} * image.height;
  const std::size_t dst_pixels = std::size_t{width} * height;
  std::vector<std::uint8_t> plane(src_pixels);
  std::vector<std::uint8_t> scaled(dst_pixels);
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(dst_pixels * 3, 0);
  for (int channel = 0; channel < 3; ++channel) {
    // With i = 2 and channel = 1 this reads byte 9, the third pixel's green, which later lands in
    // byte 7 of the RGB picture.
    for (std::size_t i = 0; i < src_pixels; ++i) plane[i] = image.pixels[4 * i + channel];
    const std::uint8_t* src[4] = {plane.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {src_w, 0, 0, 0};
    std::uint8_t* dst[4] = {scaled.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {dst_w, 0, 0, 0};
    // The whole plane goes in as one slice from row 0, so a complete run must report every target
    // row.
    if (sws_scale(scaler.get(), src, src_stride, 0, src_h, dst, dst_stride) != dst_h) {
      return support::fail(std::string("scaling failed"));
    }
    for (std::size_t i = 0; i < dst_pixels; ++i) out.pixels[3 * i + channel] = scaled[i];
  }
  return out;
}

}  // namespace zoz::cache
