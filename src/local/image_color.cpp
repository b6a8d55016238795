/*
 * Finds the colour that stands for a cached picture. A path is resolved, checked against the cache
 * folders and read on a worker; the decoded picture is shrunk to a small sample whose pixels are
 * counted in coarse colour buckets, and the winning bucket's mean is the answer. Whatever fails on
 * the way gives no colour rather than an error.
 */
#include "local/image_color.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "cache/cache_folders.h"
#include "cache/image_scale.h"
#include "local/blocking_worker.h"
#include "local/local_paths.h"
#include "support/app_data_dir.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::local {
namespace fs = std::filesystem;
namespace {

constexpr double kSampleSide = 40.0;
constexpr std::uint32_t kMinBrightness = 24;

struct Bucket {
  std::uint32_t count = 0;
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
};

// A long thin picture would otherwise round to nothing: 4000 × 20 has the factor 0.01, and its
// height of 0.2 becomes 1.
std::uint32_t scaled_side(std::uint32_t side, double factor) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * factor)));
}

// Compares whole path components, so /a/cache2 does not lie within /a/cache. Both paths must be
// canonical already, since ".." is compared like any other name.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// Only images of the caches are read: "cache" (all of it), "tmdb-cache" and
// "posters", each taken in its canonical form.
bool is_cached_image(const fs::path& canonical) {
  const fs::path base = support::app_data_dir();
  for (const fs::path& folder : {cache::cache_root(), base / "tmdb-cache", base / "posters"}) {
    std::optional<fs::path> resolved = canonical_path(folder);
    if (resolved && lies_within(canonical, *resolved)) return true;
  }
  return false;
}

std::optional<ImageColor> color_of_file(std::string_view path) {
  // The folder check and the read both use the canonical path, not the text that was passed in.
  std::optional<fs::path> canonical = canonical_path(std::string(support::trim(path)));
  if (!canonical || !is_cached_image(*canonical)) return std::nullopt;
  struct stat st {};
  // Folders, pipes and devices are turned away before the read.
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = support::read_file_if_exists(*canonical);
  if (!bytes || !bytes->has_value()) return std::nullopt;
  auto image = cache::decode_image(**bytes);
  if (!image) return std::nullopt;
  return dominant_color(*image);
}

}  // namespace

const support::RecordTable<ImageColor>& record_table(support::RecordTag<ImageColor>) {
  using support::field;
  static const support::RecordTable<ImageColor> table(
      "ImageColor",
      {field<&ImageColor::r>("r"), field<&ImageColor::g>("g"), field<&ImageColor::b>("b")});
  return table;
}

std::optional<ImageColor> dominant_color(const cache::RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  // The smaller ratio keeps the proportions and fits both sides. Small pictures grow: 20 × 10 has
  // the factor 2 and becomes 40 × 20.
  const double factor = std::min(kSampleSide / image.width, kSampleSide / image.height);
  auto sample = cache::resize_to_rgb(image, scaled_side(image.width, factor),
                                     scaled_side(image.height, factor));
  if (!sample) return std::nullopt;

  // One bucket for each of the 16 × 16 × 16 combinations of the channels' top four bits. A sample
  // has at most 1,600 pixels, so a channel's sum stays below 408,001 and fits 32 bits.
  std::array<Bucket, 4096> buckets{};
  const std::vector<std::uint8_t>& px = sample->pixels;
  for (std::size_t i = 0; i + 2 < px.size(); i += 3) {
    // For the pixel (200, 100, 50) the top bits are 12, 6 and 3, and the index is 3072 + 96 + 3 =
    // 3171. The sums keep the full values, so the mean is finer than the bucket.
    Bucket& bucket = buckets[(px[i] >> 4) << 8 | (px[i + 1] >> 4) << 4 | (px[i + 2] >> 4)];
    bucket.count += 1;
    bucket.r += px[i];
    bucket.g += px[i + 1];
    bucket.b += px[i + 2];
  }
  const Bucket* bright = nullptr;
  const Bucket* common = nullptr;
  // A dark border may fill the largest bucket, so the largest bright one is tracked beside it and
  // preferred. On equal counts the lower index stays, which keeps the answer the same from run to
  // run.
  for (const Bucket& bucket : buckets) {
    if (bucket.count == 0) continue;
    if (common == nullptr || bucket.count > common->count) common = &bucket;
    const std::uint32_t brightness = std::max({bucket.r, bucket.g, bucket.b}) / bucket.count;
    if (brightness >= kMinBrightness && (bright == nullptr || bucket.count > bright->count)) {
      bright = &bucket;
    }
  }
  const Bucket* chosen = bright != nullptr ? bright : common;
  if (chosen == nullptr) return std::nullopt;
  return ImageColor{static_cast<int>(chosen->r / chosen->count),
                    static_cast<int>(chosen->g / chosen->count),
                    static_cast<int>(chosen->b / chosen->count)};
}

CommandResult<std::optional<ImageColor>> get_cached_image_color(support::TaskRuntime& runtime,
                                                                std::string path) {
  auto color = run_blocking_worker(runtime, [path] { return color_of_file(path); });
  // A worker that gives no result is answered like a picture without a colour.
  if (!color) return std::optional<ImageColor>{};
  return std::move(*color);
}

}  // namespace zoz::local
