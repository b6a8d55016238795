// The accent colour of covers made by the test: the bucket scoring on
// exact pixels, PNG, JPEG and WebP pictures, and the download's limits.
#include <webp/encode.h>

#include "cache/image_codec.h"
#include "music_providers/cover_accent.h"
#include "provider_fixture.h"

namespace zoz::music_providers {
namespace {

using doubles::music_services::Answer;
using testing::ProviderTest;

using Rgb = std::array<std::uint8_t, 3>;

// 1024 pixels: `first` pixels of one colour, the rest of another.
std::optional<AccentColor> accent_of(std::size_t first, Rgb a, Rgb b) {
  std::vector<std::uint8_t> pixels;
  for (std::size_t i = 0; i < 1024; ++i) {
    // With `first` at 1024 the second colour is not used at all.
    const Rgb& c = i < first ? a : b;
    pixels.insert(pixels.end(), c.begin(), c.end());
  }
  // Three bytes a pixel without alpha; the length passed is in pixels, not bytes.
  return accent_of_pixels(pixels.data(), 1024);
}

// Four bytes a pixel, fully opaque, so that transparency plays no part in the result.
cache::RgbaImage square(std::uint32_t side, Rgb colour) {
  cache::RgbaImage image{side, side, {}};
  for (std::uint32_t i = 0; i < side * side; ++i) {
    image.pixels.insert(image.pixels.end(), {colour[0], colour[1], colour[2], 255});
  }
  return image;
}

std::string png(std::uint32_t side, Rgb colour) {
  return cache::encode_png(square(side, colour)).value();
}

// JPEG is lossy, so callers must compare its colour with a tolerance, unlike the PNG and WebP
// pictures.
std::string jpeg(std::uint32_t side, Rgb colour) {
  cache::RgbImage image{side, side, {}};
  for (std::uint32_t i = 0; i < side * side; ++i) image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  return cache::encode_jpeg(image, 95).value();
}

// Lossless, so the exact colour can be expected back. The row stride is side * 4 bytes, and the
// library owns `out`, so the bytes are copied before WebPFree.
std::string webp(std::uint32_t side, Rgb colour) {
  auto image = square(side, colour);
  std::uint8_t* out = nullptr;
  std::size_t size = WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(side),
                                            static_cast<int>(side), static_cast<int>(side * 4), &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

TEST(AccentPixels, TheLightnessWindowAndTheBuckets) {
  EXPECT_FALSE(accent_of(1024, {0, 0, 0}, {0, 0, 0}));
  EXPECT_FALSE(accent_of(1024, {255, 255, 255}, {0, 0, 0}));
  EXPECT_EQ(accent_of(1024, {128, 128, 128}, {0, 0, 0}), (AccentColor{128, 128, 128}));
  // A pixel counts only if its largest and smallest channel add up to 57 through 489. Here 56 + 0
  // is just too dark and 57 + 0 passes; 255 + 234 = 489 passes and 255 + 235 = 490 is too light.
  EXPECT_FALSE(accent_of(1024, {56, 0, 0}, {0, 0, 0}));   // max + min 56
  EXPECT_EQ(accent_of(1024, {57, 0, 0}, {0, 0, 0}), (AccentColor{57, 0, 0}));
  EXPECT_EQ(accent_of(1024, {255, 234, 234}, {0, 0, 0}), (AccentColor{255, 234, 234}));  // 489
  EXPECT_FALSE(accent_of(1024, {255, 235, 235}, {255, 255, 255}));                        // 490
  // Both reds fall into one bucket, and the answer is its mean rounded down: (224 + 255) / 2 =
  // 239.5 gives 239, and (0 + 31) / 2 = 15.5 gives 15.
  EXPECT_EQ(accent_of(512, {224, 0, 0}, {255, 31, 31}), (AccentColor{239, 15, 15}));
  EXPECT_EQ(accent_of(600, {255, 0, 0}, {128, 128, 128}), (AccentColor{255, 0, 0}));
  // A small patch of strong colour beats a large grey field.
  EXPECT_EQ(accent_of(12, {255, 0, 0}, {128, 128, 128}), (AccentColor{255, 0, 0}));
  // White adds up to 510 and is left out, so the blue, at 200 + 40 = 240, is all there is to
  // score.
  EXPECT_EQ(accent_of(12, {255, 255, 255}, {40, 40, 200}), (AccentColor{40, 40, 200}));
}

TEST(AccentImages, PngJpegAndWebp) {
  EXPECT_EQ(cover_accent_color(png(64, {255, 0, 0})), (AccentColor{255, 0, 0}));
  EXPECT_EQ(cover_accent_color(webp(48, {0, 160, 80})), (AccentColor{0, 160, 80}));
  auto from_jpeg = cover_accent_color(jpeg(40, {220, 30, 30}));
  ASSERT_TRUE(from_jpeg);
  EXPECT_NEAR(from_jpeg->r, 220, 6);
  EXPECT_NEAR(from_jpeg->g, 30, 6);
  EXPECT_NEAR(from_jpeg->b, 30, 6);
  EXPECT_EQ(cover_accent_color(png(10, {20, 40, 220})), (AccentColor{20, 40, 220}));  // stretched
  // This picture decodes, but black lies outside the lightness window, so there is no accent. The
  // three below fail earlier, as pictures.
  EXPECT_FALSE(cover_accent_color(png(16, {0, 0, 0})));
  EXPECT_FALSE(cover_accent_color("<html><body>Not found</body></html>"));
  // The PNG signature and header chunk take 33 bytes, so 40 keep the size readable but cut off the
  // pixels.
  EXPECT_FALSE(cover_accent_color(png(16, {255, 0, 0}).substr(0, 40)));
  EXPECT_FALSE(cover_accent_color(""));
}

using AccentTest = ProviderTest;

TEST_F(AccentTest, DownloadsOnlyHttpAddressesWithinTheCap) {
  support::TaskRuntime runtime(1, 1);
  std::string red = services_double.host_image("red.png", png(32, {255, 0, 0}));
  // The blanks around the address must be trimmed before its scheme is checked.
  EXPECT_EQ(music_cover_accent(services, runtime, "  " + red + " "), (AccentColor{255, 0, 0}));
  ASSERT_EQ(services_double.requests().size(), 1u);
  EXPECT_EQ(services_double.requests()[0].header("user-agent"), kMusicUserAgent);

  // Empties the request log, so that the check after the loop speaks for the refused addresses
  // alone.
  services_double.reset();
  // Drops the leading "http" and puts "HTTPS" there, leaving the double's own host and path.
  std::string upper = "HTTPS" + red.substr(4);
  for (const std::string& refused : {std::string("   "), std::string("HTTPS://x/y.png"), "file://" + red, upper}) {
    EXPECT_FALSE(music_cover_accent(services, runtime, refused)) << refused;
  }
  EXPECT_TRUE(services_double.requests().empty());

  // A body of exactly 12 MiB is examined (the picture with padding after
  // its end), one byte more is refused, declared or not.
  std::string exact = png(32, {0, 0, 255});
  // Zero bytes after the end of the PNG do not disturb decoding, so the size alone is being
  // tested.
  exact.resize(kMaxAccentImageBytes, '\0');
  EXPECT_EQ(music_cover_accent(services, runtime, services_double.host_image("exact.png", exact)),
            (AccentColor{0, 0, 255}));
  std::string over = exact + '\0';
  EXPECT_FALSE(music_cover_accent(services, runtime, services_double.host_image("over.png", over)));
  // A chunked reply declares no length up front, so the cap has to be enforced while the body is
  // being read.
  Answer chunked = Answer::text(over, "image/png");
  chunked.chunked = true;
  services_double.set_answer("/images/chunked.png", chunked);
  EXPECT_FALSE(music_cover_accent(services, runtime, services_double.base_url() + "/images/chunked.png"));

  // The body is a good red picture, so nothing but the 404 status can be the reason for no colour.
  Answer missing = Answer::text(png(32, {255, 0, 0}), "image/png", 404);
  services_double.set_answer("/images/missing.png", missing);
  EXPECT_FALSE(music_cover_accent(services, runtime, services_double.base_url() + "/images/missing.png"));
  // The reverse case: the status is fine, but the body is a page and not a picture.
  services_double.set_answer("/images/page.png", Answer::html_error(200));
  EXPECT_FALSE(music_cover_accent(services, runtime, services_double.base_url() + "/images/page.png"));
  // A connection that fails also ends in no colour, just like a bad status or body.
  EXPECT_FALSE(music_cover_accent(services, runtime, "http://127.0.0.1:1/none.png"));
}

}  // namespace
}  // namespace zoz::music_providers
