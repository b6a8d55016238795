// Resizing pictures with libswscale.
#pragma once

#include <cstdint>

#include "cache/image_codec.h"

namespace zoz::cache {

// Resizes to exactly width × height, dropping the alpha channel without
// blending. Shrinking averages the source pixels each target pixel covers;
// enlarging interpolates between neighbours. Each channel is scaled on its
// own (no detour through YUV), bit-exactly, so a picture of one colour stays
// exactly that colour. Empty sizes fail.
support::Result<RgbImage, std::string> resize_to_rgb(const RgbaImage& image, std::uint32_t width,
                                                     std::uint32_t height);

}  // namespace zoz::cache
