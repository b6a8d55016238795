/*
 * Checks the image codec and the scaler on pictures built in memory by the fixtures. Signatures
 * are sniffed first; then whole pictures go through check_image and decode_image, which must agree
 * on what is a complete picture and on the kind of failure. Decoded pixels are compared as RGBA
 * bytes, four per pixel in row order, with the function that drew them. The size limits are tested
 * in a child process with little memory, so that a refusal which comes after a large allocation
 * cannot pass.
 */
#include "cache/image_codec.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "cache/image_scale.h"
#include "image_fixtures.h"

namespace zoz::cache {
namespace {
using testing::PngLayout;
using testing::Rgba;

// The casts wrap modulo 256: y = 9 gives 261, stored as 5. In the 13 × 11 picture below every
// pixel still has its own colour, so a swapped row or column shows. Alpha stays 255 because
// several layouts store none.
Rgba gradient(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x * 17), static_cast<std::uint8_t>(y * 29),
          static_cast<std::uint8_t>((x + y) * 7), 255};
}

TEST(ImageCodec, SignaturesNameTheFormatAndTheExtension) {
  struct Case {
    std::string bytes;
    ImageFormat format;
    std::string_view extension;
  };
  // Unknown data falls back to "jpg", the extension of a real JPEG as well. The extension alone
  // cannot tell the two apart, so the format is compared too.
  const Case cases[] = {
      {testing::solid_png(2, 2, {1, 2, 3, 255}), ImageFormat::png, "png"},
      {testing::make_jpeg(8, 8, gradient), ImageFormat::jpeg, "jpg"},
      {testing::make_webp(4, 4, gradient), ImageFormat::webp, "webp"},
      {"GIF89a\x01\x00\x01\x00", ImageFormat::gif, "gif"},
      {"GIF87a\x01\x00\x01\x00", ImageFormat::gif, "gif"},
      {"BM\x00\x00", ImageFormat::unknown, "jpg"},
      {"RIFF\x10\x00\x00\x00WAVE", ImageFormat::unknown, "jpg"},
      {"", ImageFormat::unknown, "jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_image_format(c.bytes), c.format) << c.extension;
    EXPECT_EQ(image_extension(sniff_image_format(c.bytes)), c.extension);
  }
}

// One drawing in five encodings must give one result: the decoder has to expand palettes, reduce
// 16-bit samples, undo interlacing and add an opaque alpha where the file has none.
TEST(ImageCodec, PngLayoutsDecodeToTheSameRgba) {
  const PngLayout layouts[] = {PngLayout::rgba8, PngLayout::rgb8, PngLayout::palette,
                               PngLayout::rgb16, PngLayout::interlaced_rgb8};
  for (PngLayout layout : layouts) {
    const std::string png = testing::make_png(13, 11, gradient, layout);
    ASSERT_TRUE(check_image(png)) << static_cast<int>(layout);
    auto image = decode_image(png);
    ASSERT_TRUE(image) << static_cast<int>(layout);
    ASSERT_EQ(image->width, 13u);
    ASSERT_EQ(image->height, 11u);
    for (std::uint32_t y = 0; y < 11; ++y) {
      for (std::uint32_t x = 0; x < 13; ++x) {
        const Rgba want = gradient(x, y);
        // Rows follow each other without padding: pixel (12, 10) starts at (10 * 13 + 12) * 4 =
        // 568, the last four of 572 bytes.
        const std::uint8_t* got = image->pixels.data() + (y * 13 + x) * 4;
        ASSERT_EQ((Rgba{got[0], got[1], got[2], got[3]}), want)
            << "layout " << static_cast<int>(layout) << " at " << x << "," << y;
      }
    }
  }
}

TEST(ImageCodec, GreyWithAlphaKeepsItsAlpha) {
  const std::string png = testing::make_png(
      2, 1,
      [](std::uint32_t x, std::uint32_t) {
        // The left pixel is fully transparent but must keep its grey of 90, so colours may not be
        // multiplied by alpha on the way.
        return Rgba{90, 90, 90, static_cast<std::uint8_t>(x == 0 ? 0 : 200)};
      },
      PngLayout::gray_alpha8);
  auto image = decode_image(png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{90, 90, 90, 0, 90, 90, 90, 200}));
}

TEST(ImageCodec, JpegAndWebpDecode) {
  auto jpeg = decode_image(testing::make_jpeg(16, 8, [](auto, auto) {
    return Rgba{200, 30, 30, 255};
  }));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 16u);
  EXPECT_EQ(jpeg->height, 8u);
  // JPEG is lossy, so even a flat colour may shift a little; four steps of tolerance allow for
  // that.
  EXPECT_NEAR(jpeg->pixels[0], 200, 4);
  EXPECT_NEAR(jpeg->pixels[1], 30, 4);
  EXPECT_EQ(jpeg->pixels[3], 255);

  auto webp = decode_image(testing::make_webp(5, 3, gradient));
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->width, 5u);
  // The fixture encodes WebP losslessly, so the bottom right pixel, at offset (2 * 5 + 4) * 4 = 56
  // of 60, must match exactly.
  const std::uint8_t* last = webp->pixels.data() + (2 * 5 + 4) * 4;
  EXPECT_EQ((Rgba{last[0], last[1], last[2], last[3]}), gradient(4, 2));
}

TEST(ImageCodec, TruncatedOrDamagedDataIsNotAPicture) {
  const std::string jpeg = testing::make_jpeg(64, 64, gradient);
  const std::string png = testing::make_png(64, 64, gradient);
  const std::string webp = testing::make_webp(64, 64, gradient);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cuts are exact: a JPEG end marker takes 2 bytes, and an IEND chunk 12 (length, type and
  // checksum of 4 each, with no data). A known signature followed by too little data must count as
  // corrupt, not as unsupported.
  const Case cases[] = {
      // libjpeg alone would fill the missing rows with grey and succeed.
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2)},
      {"jpeg without its end marker", jpeg.substr(0, jpeg.size() - 2)},
      {"png cut in half", png.substr(0, png.size() / 2)},
      {"png without IEND", png.substr(0, png.size() - 12)},
      {"webp cut in half", webp.substr(0, webp.size() / 2)},
      {"png signature only", png.substr(0, 8)},
      {"jpeg signature only", "\xFF\xD8\xFF"},
  };
  for (const Case& c : cases) {
    auto checked = check_image(c.bytes);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), DecodeFailure::corrupt) << c.name;
    EXPECT_FALSE(decode_image(c.bytes)) << c.name;
  }
}

TEST(ImageCodec, OtherFormatsAreUnsupported) {
  // The explicit length of 14 keeps the zero bytes inside the GIF; without it the string would end
  // at the first one.
  for (std::string bytes : {std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14),
                            std::string("plain text, not an image"), std::string()}) {
    auto checked = check_image(bytes);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), DecodeFailure::unsupported);
  }
}

// The virtual size of this process, to cap the child below.
std::uint64_t virtual_memory_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  // Reads word by word, so the number after the key is the next word. The kernel gives it in units
  // of 1024 bytes. Without such an entry the result is 0.
  while (status >> key) {
    if (key == "VmSize:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// Runs in a child whose address space is capped 256 MiB above its size
// now: far below the 1.6 GB that decoding the bomb would need.
void decode_bomb_with_capped_memory(const std::string& bomb) {
  const rlim_t cap = virtual_memory_bytes() + (rlim_t{256} << 20);
  // Sets the hard limit along with the soft one, which an unprivileged process cannot raise again.
  // That is why this belongs in a child that exits right after.
  const rlimit limit{cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  auto checked = check_image(bomb);
  auto decoded = decode_image(bomb);
  // Both calls must name the size as the reason. Running out of memory or a corrupt verdict ends
  // in exit code 1.
  const bool refused = !checked && checked.error() == DecodeFailure::too_large && !decoded &&
                       decoded.error() == DecodeFailure::too_large;
  std::exit(refused ? 0 : 1);
}

TEST(ImageCodecDeathTest, AHugePictureIsRefusedFromItsHeaderWithoutAllocating) {
  // 20000 × 20000 would be 1.6 GB of RGBA; the file itself is small and valid.
  const std::string bomb = testing::png_bomb(20000, 20000);
  ASSERT_LT(bomb.size(), 1u << 20);
  // With limits of exactly 20000 per side and 20000 * 20000 = 400,000,000 pixels the picture
  // passes, so the refusal below comes from the default limits and not from damage.
  ASSERT_TRUE(check_image(bomb, ImageLimits{20000, 400'000'000}))
      << "the fixture must be a complete picture";
  EXPECT_EXIT(decode_bomb_with_capped_memory(bomb), ::testing::ExitedWithCode(0), "");
}

TEST(ImageCodec, LimitsApplyToEachSideAndToThePixelCount) {
  // Only 17000 pixels in all, so the side length must be what refuses it. A side equal to the
  // limit is allowed, as the next check shows.
  const std::string wide = testing::png_bomb(17000, 1);
  EXPECT_EQ(check_image(wide).error(), DecodeFailure::too_large);
  EXPECT_TRUE(check_image(wide, ImageLimits{17000, 40'000'000}));
  const std::string square = testing::png_bomb(7000, 7000);  // 49 Mpx, each side allowed
  EXPECT_EQ(check_image(square).error(), DecodeFailure::too_large);
}

TEST(ImageCodec, EncodedPngAndJpegDecodeAgain) {
  RgbaImage image;
  image.width = 3;
  image.height = 2;
  // The alpha values differ and none is 255, so a lost or premultiplied alpha would change the
  // bytes that come back.
  image.pixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  auto png = encode_png(image);
  ASSERT_TRUE(png);
  auto back = decode_image(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, image.pixels);

  RgbImage rgb{16, 16, std::vector<std::uint8_t>(16 * 16 * 3, 128)};
  auto jpeg = encode_jpeg(rgb, 76);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(sniff_image_format(*jpeg), ImageFormat::jpeg);
  EXPECT_TRUE(check_image(*jpeg));
}

TEST(ImageScale, FlatPicturesStayExactlyTheirColour) {
  // Covers strong shrinking, enlarging, a change of a single pixel and a single source pixel
  // spread over the whole target. The first element spells out its type so that the braces after
  // it can be deduced.
  for (auto [w, h, tw, th] : {std::array<std::uint32_t, 4>{1000, 700, 40, 28},
                              {3, 2, 40, 27},
                              {41, 41, 40, 40},
                              {1, 1, 40, 40}}) {
    RgbaImage image{w, h, {}};
    // Alpha is 0 throughout, yet the colour must arrive unchanged: the scaler drops alpha and does
    // not blend with a background. Exact equality also catches filter weights that do not add up
    // to one.
    for (std::uint32_t i = 0; i < w * h; ++i)
      image.pixels.insert(image.pixels.end(), {200, 30, 24, 0});
    auto scaled = resize_to_rgb(image, tw, th);
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->pixels.size(), std::size_t{tw} * th * 3);
    for (std::size_t i = 0; i < scaled->pixels.size(); i += 3) {
      ASSERT_EQ(scaled->pixels[i], 200);
      ASSERT_EQ(scaled->pixels[i + 1], 30);
      ASSERT_EQ(scaled->pixels[i + 2], 24);
    }
  }
}

}  // namespace
}  // namespace zoz::cache
