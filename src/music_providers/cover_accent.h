// The accent colour of a cover: a well-represented colour that is as
// saturated as possible and of medium lightness. The picture is scaled to
// 32 x 32, pixels that are very dark or very light are ignored, the rest
// fall into 512 coarse buckets (three bits per channel), and the average
// colour of the bucket that scores best on saturation, lightness and size
// is the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "music_providers/provider_client.h"
#include "support/json.h"
#include "support/record.h"
#include "support/task_runtime.h"

namespace zoz::music_providers {

inline constexpr std::uint64_t kMaxAccentImageBytes = 12ull << 20;

struct AccentColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const AccentColor&, const AccentColor&) = default;
};
// {"r","g","b"}.
const support::RecordTable<AccentColor>& record_table(support::RecordTag<AccentColor>);

// From the bytes of a PNG, JPEG or WebP picture; none when they do not
// decode or no pixel lies in the lightness window. CPU-bound: run it on
// the blocking pool.
std::optional<AccentColor> cover_accent_color(std::string_view bytes);

// The colour of the 32 x 32 RGB pixels (3 bytes each).
std::optional<AccentColor> accent_of_pixels(const std::uint8_t* rgb, std::size_t pixels);

// Downloads the cover (an http or https address only, through the
// throttle, at most 12 MiB) and computes its colour on the runtime's
// blocking pool; none on any failure.
std::optional<AccentColor> music_cover_accent(const MusicServices& services,
                                              support::TaskRuntime& runtime, std::string_view url);

}  // namespace zoz::music_providers
