// The dominant colour of a picture, which the pages tint a poster's
// backdrop with.
#pragma once

#include <optional>

#include "cache/image_codec.h"
#include "local/local_media.h"

namespace zoz::local {

// Scales the picture to fit 40 × 40 and answers the mean colour of the most
// common 4-bit-per-channel bucket whose brightest channel averages at least
// 24 (the most common bucket when none does). Nothing for an empty picture.
std::optional<ImageColor> dominant_color(const cache::RgbaImage& image);

}  // namespace zoz::local
