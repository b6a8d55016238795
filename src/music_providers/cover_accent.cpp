/*
 * Picks one representative colour from a cover. `music_cover_accent` checks the address, waits its
 * turn at the throttle, downloads the picture and hands the bytes to the blocking pool, where
 * `cover_accent_color` decodes and shrinks them and `accent_of_pixels` weighs the colours by
 * bucket. Each stage gives none on failure, so callers see a colour or nothing, and no error.
 */
#include "music_providers/cover_accent.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "cache/image_codec.h"
#include "cache/image_scale.h"
#include "music/track_edits.h"

namespace zoz::music_providers {
namespace {

constexpr std::uint32_t kWorkingSide = 32;

struct Bucket {
  std::uint32_t count = 0;
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
};

}  // namespace

const support::RecordTable<AccentColor>& record_table(support::RecordTag<AccentColor>) {
  using support::field;
  static const support::RecordTable<AccentColor> table(
      "AccentColor",
      {field<&AccentColor::r>("r"), field<&AccentColor::g>("g"), field<&AccentColor::b>("b")});
  return table;
}

std::optional<AccentColor> accent_of_pixels(const std::uint8_t* rgb, std::size_t pixels) {
  std::array<Bucket, 512> buckets{};
  bool any = false;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
    std::uint32_t high = std::max({r, g, b});
    std::uint32_t low = std::min({r, g, b});
    // Half of the highest plus the lowest channel, scaled to 0..1. The window keeps sums from 57
    // to 489, so near-black and near-white pixels don't vote.
    float lightness = static_cast<float>(high + low) / 510.0f;
    if (lightness < 0.11f || lightness > 0.96f) continue;
    // The top three bits of each channel form a nine-bit index: (200, 100, 50) gives 6, 3 and 1,
    // so 384 + 24 + 1 = 409. The largest is 511, the last slot of the array.
    Bucket& bucket = buckets[((r >> 5) << 6) | ((g >> 5) << 3) | (b >> 5)];
    ++bucket.count;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
    any = true;
  }
  if (!any) return std::nullopt;
  std::optional<AccentColor> best;
  float best_score = 0;
  for (const Bucket& bucket : buckets) {
    if (bucket.count == 0) continue;
    AccentColor average{static_cast<std::uint8_t>(bucket.r / bucket.count),
                        static_cast<std::uint8_t>(bucket.g / bucket.count),
                        static_cast<std::uint8_t>(bucket.b / bucket.count)};
    float high = std::max({average.r, average.g, average.b});
    float low = std::min({average.r, average.g, average.b});
    // The spread between the channels weighs most. A bucket of 24 or more pixels averaging (200,
    // 100, 50) scores about 0.26 + 0.38 + 0.08 = 0.72, while an equally full grey of 128 gets
    // about 0.34.
    float score = 0.28f * (1.0f - std::fabs((high + low) / 510.0f - 0.56f));
    score += 0.64f * (high - low) / 255.0f;
    score += 0.08f * std::min(static_cast<float>(bucket.count) / 24.0f, 1.0f);
    // Strictly greater, so on a tie the lower bucket index stays.
    if (!best || score > best_score) {
      best = average;
      best_score = score;
    }
  }
  return best;
}

std::optional<AccentColor> cover_accent_color(std::string_view bytes) {
  auto image = cache::decode_image(bytes);
  if (!image) return std::nullopt;
  auto scaled = cache::resize_to_rgb(*image, kWorkingSide, kWorkingSide);
  if (!scaled) return std::nullopt;
  return accent_of_pixels(scaled->pixels.data(), std::size_t{kWorkingSide} * kWorkingSide);
}

std::optional<AccentColor> music_cover_accent(const MusicServices& services,
                                              support::TaskRuntime& runtime, std::string_view url) {
  auto address = music::check_music_cover_url(url);
  if (!address) return std::nullopt;
  auto client = build_music_remote_client(services);
  if (!client) return std::nullopt;
  support::HttpRequest request = support::HttpRequest::get(*address);
  request.max_body_bytes = kMaxAccentImageBytes;
  // A status outside 2xx, or a declared length beyond the cap, ends the
  // exchange before the body is read.
  bool refused = false;
  std::string body;
  services.throttle_in_use().wait_turn();
  auto answer = client->send_streaming(
      request,
      [&body](std::string_view piece) {
        body.append(piece);
        return true;
      },
      [&refused](const support::HttpResponse& head) {
        refused = head.status < 200 || head.status > 299 ||
                  (head.declared_length && *head.declared_length > kMaxAccentImageBytes);
        return !refused;
      });
  if (refused || !answer || answer->body_error) return std::nullopt;
  // A reply may declare no length, so the bytes received are measured too.
  if (body.size() > kMaxAccentImageBytes) return std::nullopt;
  // The task owns the bytes, so it doesn't depend on this function's locals.
  return runtime.run_blocking([body = std::move(body)] { return cover_accent_color(body); });
}

}  // namespace zoz::music_providers
