// Pictures from the core: conversion to RGBA within 960 x 540, the pass-through
// of layouts that cannot be converted, the frame gate and mailbox, the two
// frame commands and the "PQELVFR1" bytes, and the picture lead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "coreqel/picture_lead.h"
#include "coreqel/video_frames.h"
#include "host_fixture.h"

namespace zoz::coreqel {
namespace {

using testing::FakeCore;
using testing::Host;

// A picture with its own planes.
struct Picture {
  // The frame's data pointers lead into these vectors, so a Picture has to outlive each use of its
  // frame. Moving a Picture keeps the pointers valid, because the vectors hand over their buffers,
  // but a copy's frame would still point at the planes of the source.
  std::array<std::vector<std::uint8_t>, 4> planes;
  PqelVideoFrame frame{};

  Picture(int width, int height, int format, std::array<int, 4> linesize, std::array<int, 4> rows) {
    frame.width = width;
    frame.height = height;
    frame.format = format;
    frame.color_range = PQEL_COLOR_RANGE_LIMITED;
    for (int k = 0; k < 4; ++k) {
      frame.linesize[k] = linesize[k];
      // A stride of 0 means the plane is absent: its vector stays empty and its data pointer stays
      // null from the frame's value initialisation.
      if (linesize[k] == 0) continue;
      // The size uses the magnitude of the stride, because a negative one would otherwise turn
      // into a huge unsigned number. A stride of -48 over two rows gives 96 bytes.
      planes[k].assign(static_cast<std::size_t>(std::abs(linesize[k])) * rows[k], 0);
      frame.data[k] = planes[k].data();
    }
  }
  void fill(int plane, std::uint8_t value) {
    std::fill(planes[plane].begin(), planes[plane].end(), value);
  }
};

Picture yuv420(int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v,
               int format = PQEL_PIXEL_YUV420P) {
  // Chroma sizes are rounded up so that an odd last column or row still has a sample: width 1279
  // gets 640 chroma columns, and width 1 gets one.
  int cw = (width + 1) / 2;
  int ch = (height + 1) / 2;
  Picture p(width, height, format, {width, cw, cw, 0}, {height, ch, ch, 0});
  p.fill(0, y);
  p.fill(1, u);
  p.fill(2, v);
  return p;
}

// The index counts pixels, not bytes, over rows without padding: row i, column j is i * width + j.
// Alpha is left out, so tests that care about it read the plane directly.
std::array<int, 3> rgb(const CoreVideoFrame& frame, std::size_t pixel = 0) {
  const auto& px = frame.planes[0];
  return {px[pixel * 4], px[pixel * 4 + 1], px[pixel * 4 + 2]};
}

// Rounding comes before the clamp, so 255.4 and 300 both end at 255 and negative sums at 0.
int clamp_round(float v) {
  return static_cast<int>(std::clamp(std::round(v), 0.0f, 255.0f));
}

TEST(FrameConversion, PicturesAreFittedInto960By540WithoutEnlarging) {
  struct Case {
    int w, h;
    std::uint32_t out_w, out_h;
  };
  // 1920 x 1080 is halved and 640 x 480 already fits. 3840 x 1600 is bound by its width: a quarter
  // gives 960 x 400. 1 x 16384 is bound by its height, and its width, which would scale to about
  // 0.03, is held at 1.
  for (Case c : {Case{1920, 1080, 960, 540}, Case{640, 480, 640, 480}, Case{3840, 1600, 960, 400},
                 Case{1, 16384, 1, 540}}) {
    auto picture = yuv420(c.w, c.h, 16, 128, 128);
    auto converted = convert_core_frame_pixels(picture.frame);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->width, c.out_w);
    EXPECT_EQ(converted->height, c.out_h);
    EXPECT_EQ(converted->format, PQEL_PIXEL_RGBA);
    // Converted rows have no padding, so the stride is four times the output width and the plane
    // holds exactly width * height * 4 bytes.
    EXPECT_EQ(converted->linesize,
              (std::array<std::int32_t, 4>{static_cast<int>(c.out_w * 4), 0, 0, 0}));
    EXPECT_EQ(converted->planes[0].size(), c.out_w * c.out_h * 4);
    EXPECT_TRUE(converted->planes[1].empty());
  }
}

TEST(FrameConversion, UsesTheCoefficientsOfTheSourceWidthAndItsRange) {
  // These values separate the two coefficient sets in each channel. In limited range, luma gives
  // 104 * 1.1643835 = 121.1; with u - 128 = -38 and v - 128 = 72 the wide set yields 250, 91, 41
  // and the narrow set 236, 77, 44.
  const std::uint8_t y = 120, u = 90, v = 200;
  auto expected = [&](bool full, bool wide) {
    float yy = full ? y : (y - 16) * 1.1643835f;
    float uu = u - 128.0f, vv = v - 128.0f;
    if (wide) {
      return std::array<int, 3>{clamp_round(yy + 1.7927411f * vv),
                                clamp_round(yy - 0.21324861f * uu - 0.53290933f * vv),
                                clamp_round(yy + 2.1124017f * uu)};
    }
    return std::array<int, 3>{clamp_round(yy + 1.5960268f * vv),
                              clamp_round(yy - 0.39176229f * uu - 0.81296766f * vv),
                              clamp_round(yy + 2.0172322f * uu)};
  };
  // The widths 1280 and 1279 pin the switch between the sets. It goes by the width of the source:
  // both pictures are shrunk to 960, so the output width could not tell them apart.
  EXPECT_EQ(rgb(*convert_core_frame_pixels(yuv420(1280, 8, y, u, v).frame)), expected(false, true));
  EXPECT_EQ(rgb(*convert_core_frame_pixels(yuv420(1279, 8, y, u, v).frame)),
            expected(false, false));
  // The range flag alone does not change the result: a YUV420P picture marked as full is still
  // converted as limited. The YUVJ420P format below is what selects full range.
  auto limited_anyway = yuv420(64, 8, y, u, v);
  limited_anyway.frame.color_range = PQEL_COLOR_RANGE_FULL;
  EXPECT_EQ(rgb(*convert_core_frame_pixels(limited_anyway.frame)), expected(false, false));
  auto full = yuv420(64, 8, y, u, v, PQEL_PIXEL_YUVJ420P);
  EXPECT_EQ(rgb(*convert_core_frame_pixels(full.frame)), expected(true, false));
  // The source has no alpha, so the conversion fills in 255.
  EXPECT_EQ(convert_core_frame_pixels(full.frame)->planes[0][3], 255);
}

// The per-pixel formula of the conversion, as the host computed it before
// it used tables: the reference the tables are held to.
std::array<int, 3> formula(std::uint8_t y8, std::uint8_t u8, std::uint8_t v8, bool full, bool wide) {
  // The arithmetic stays in float, and the terms keep their order, because results are compared
  // byte for byte. Another precision or grouping could push a sum close to a half over to the next
  // integer.
  const float rv = wide ? 1.7927411f : 1.5960268f;
  const float gu = wide ? 0.21324861f : 0.39176229f;
  const float gv = wide ? 0.53290933f : 0.81296766f;
  const float bu = wide ? 2.1124017f : 2.0172322f;
  float y = full ? static_cast<float>(y8) : (static_cast<float>(y8) - 16) * 1.1643835f;
  float u = static_cast<float>(u8) - 128;
  float v = static_cast<float>(v8) - 128;
  // Rounded by adding one half and truncating, clamped to 0..255.
  auto channel = [](float value) {
    // Truncation rounds toward zero, so negative sums are caught before the half is added. From
    // 254.5 upwards the result would be 255 or more, hence the second limit.
    if (!(value > 0.0f)) return 0;
    if (value >= 254.5f) return 255;
    return static_cast<int>(value + 0.5f);
  };
  return {channel(y + rv * v), channel(y - gu * u - gv * v), channel(y + bu * u)};
}

TEST(FrameConversion, TheTablesGiveTheFormulasBytesForEveryChromaPair) {
  // Every (U, V) pair in the chroma planes, luma from a different sequence
  // in each round; narrow and wide pictures (the wide one scaled down), in
  // both ranges.
  for (int format : {PQEL_PIXEL_YUV420P, PQEL_PIXEL_YUVJ420P}) {
    // 512 x 512 fits and is converted pixel for pixel with the narrow set. 1280 x 512 uses the
    // wide set and shrinks to 960 x 384, which also puts the choice of source pixels to the test.
    for (int width : {512, 1280}) {
      for (std::uint32_t round = 0; round < 4; ++round) {
        const int height = 512;
        auto p = yuv420(width, height, 0, 0, 0, format);
        // The seed is fixed for a given round and width, so a failure can be repeated. It must not
        // be 0, since the shifts and xors below would then produce nothing but zeros.
        std::uint32_t state = 2463534242u + round * 7919u + static_cast<std::uint32_t>(width);
        for (auto& b : p.planes[0]) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          b = static_cast<std::uint8_t>(state);
        }
        // At width 512 a chroma row has 256 samples, so U follows the column and V the row, and
        // the 65,536 positions hold each pair once. The round shifts both, which brings a pair
        // together with other luma values.
        for (std::size_t i = 0; i < p.planes[1].size(); ++i) {
          p.planes[1][i] = static_cast<std::uint8_t>(i + round);
          p.planes[2][i] = static_cast<std::uint8_t>((i >> 8) + round * 64);
        }
        auto converted = convert_core_frame_pixels(p.frame);
        ASSERT_TRUE(converted);
        const std::uint32_t out_w = converted->width;
        const std::uint32_t out_h = converted->height;
        const int cw = (width + 1) / 2;
        int mismatches = 0;
        for (std::uint32_t i = 0; i < out_h; ++i) {
          // The source position is scaled in whole numbers and truncated, so the nearest earlier
          // pixel is used without blending. Output row 100 of 384 reads source row 100 * 512 / 384
          // = 133, and chroma row 66.
          const std::uint64_t sy = std::uint64_t{i} * height / out_h;
          for (std::uint32_t j = 0; j < out_w; ++j) {
            const std::uint64_t sx = std::uint64_t{j} * width / out_w;
            const auto want = formula(p.planes[0][sy * width + sx], p.planes[1][(sy / 2) * cw + sx / 2],
                                      p.planes[2][(sy / 2) * cw + sx / 2],
                                      format == PQEL_PIXEL_YUVJ420P, width >= 1280);
            // Mismatches are counted and checked once per picture; a faulty table could otherwise
            // print a failure for each of up to 368,640 pixels.
            if (rgb(*converted, std::size_t{i} * out_w + j) != want) ++mismatches;
          }
        }
        EXPECT_EQ(mismatches, 0) << "format " << format << ", width " << width << ", round " << round;
      }
    }
  }
}

TEST(FrameConversion, SemiPlanarAndTenBitLayoutsReadTheirChroma) {
  // NV21 keeps V before U; the result matches the planar picture.
  auto planar = yuv420(64, 4, 100, 60, 180);
  // The chroma stride of 72 exceeds the 64 bytes a row uses, so the rows have to be found by their
  // stride. The stride also matters for the choice of path:
  // ANarrowChromaStrideTakesThePassThroughPath shows an NV12 picture that is not converted because
  // of it.
  Picture nv21(64, 4, PQEL_PIXEL_NV21, {64, 72, 0, 0}, {4, 2, 0, 0});
  nv21.fill(0, 100);
  for (std::size_t i = 0; i + 1 < nv21.planes[1].size(); i += 2) {
    nv21.planes[1][i] = 180;
    nv21.planes[1][i + 1] = 60;
  }
  EXPECT_EQ(rgb(*convert_core_frame_pixels(nv21.frame)),
            rgb(*convert_core_frame_pixels(planar.frame)));

  // 10-bit little-endian planar (62): 400 in the low bits is 8-bit 100.
  Picture ten(64, 4, 62, {128, 64, 64, 0}, {4, 2, 2, 0});
  // The low byte goes first: 400 is 0x190 and is stored as 0x90, 0x01.
  auto put = [](std::vector<std::uint8_t>& plane, std::uint16_t value) {
    for (std::size_t i = 0; i + 1 < plane.size(); i += 2) {
      plane[i] = static_cast<std::uint8_t>(value & 0xFF);
      plane[i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  };
  put(ten.planes[0], 400);  // (400 * 255 + 511) / 1023 = 100
  // The same integer division applies to chroma: (241 * 255 + 511) / 1023 = 60 and (722 * 255 +
  // 511) / 1023 = 180, the values of the planar picture, so the two results can be compared
  // exactly.
  put(ten.planes[1], 241);  // 60
  put(ten.planes[2], 722);  // 180
  EXPECT_EQ(rgb(*convert_core_frame_pixels(ten.frame)),
            rgb(*convert_core_frame_pixels(planar.frame)));

  // P010 little-endian (158): the value sits in the high ten bits.
  Picture p010(64, 4, 158, {128, 128, 0, 0}, {4, 2, 0, 0});
  // Shifted up by six bits, 400 becomes 0x6400, so reading the low ten bits here would give 0
  // instead.
  put(p010.planes[0], static_cast<std::uint16_t>(400 << 6));
  // Four bytes hold one U and one V, low byte first: 241 << 6 is 0x3C40 and 722 << 6 is 0xB480.
  // Both low bytes are non-zero, so a swapped byte order would show.
  for (std::size_t i = 0; i + 3 < p010.planes[1].size(); i += 4) {
    p010.planes[1][i] = static_cast<std::uint8_t>((241 << 6) & 0xFF);
    p010.planes[1][i + 1] = static_cast<std::uint8_t>((241 << 6) >> 8);
    p010.planes[1][i + 2] = static_cast<std::uint8_t>((722 << 6) & 0xFF);
    p010.planes[1][i + 3] = static_cast<std::uint8_t>((722 << 6) >> 8);
  }
  EXPECT_EQ(rgb(*convert_core_frame_pixels(p010.frame)),
            rgb(*convert_core_frame_pixels(planar.frame)));
}

TEST(FrameConversion, PackedPicturesKeepTheirAlpha) {
  const std::uint8_t argb[4] = {10, 20, 30, 40};  // A R G B
  Picture p(1, 1, PQEL_PIXEL_ARGB, {4, 0, 0, 0}, {1, 0, 0, 0});
  // The same four bytes are read three times under different formats. As ABGR, 10 is alpha and 40
  // is red, giving 40, 30, 20, 10; as BGRA, 40 is alpha, giving 30, 20, 10, 40.
  std::memcpy(p.planes[0].data(), argb, 4);
  auto converted = convert_core_frame_pixels(p.frame);
  EXPECT_EQ(converted->planes[0], (std::vector<std::uint8_t>{20, 30, 40, 10}));
  p.frame.format = PQEL_PIXEL_ABGR;  // A B G R
  EXPECT_EQ(convert_core_frame_pixels(p.frame)->planes[0],
            (std::vector<std::uint8_t>{40, 30, 20, 10}));
  p.frame.format = PQEL_PIXEL_BGRA;
  EXPECT_EQ(convert_core_frame_pixels(p.frame)->planes[0],
            (std::vector<std::uint8_t>{30, 20, 10, 40}));
}

TEST(FrameConversion, ANarrowChromaStrideTakesThePassThroughPath) {
  Picture nv12(1920, 1080, PQEL_PIXEL_NV12, {1920, 1920, 0, 0}, {1080, 540, 0, 0});
  auto passed = convert_core_frame_pixels(nv12.frame);
  ASSERT_TRUE(passed);
  // Passing through skips the scaling as well: the picture keeps its 1920 x 1080 size, and both
  // planes are copied whole with their strides.
  EXPECT_EQ(passed->format, PQEL_PIXEL_NV12);
  EXPECT_EQ(passed->width, 1920u);
  EXPECT_EQ(passed->planes[0].size(), 1080u * 1920);
  EXPECT_EQ(passed->planes[1].size(), 540u * 1920);
  EXPECT_EQ(passed->linesize, (std::array<std::int32_t, 4>{1920, 1920, 0, 0}));

  // The size and format are the same as above; 64 more bytes of chroma stride are what make this
  // picture convertible.
  Picture wide(1920, 1080, PQEL_PIXEL_NV12, {1920, 1984, 0, 0}, {1080, 540, 0, 0});
  EXPECT_EQ(convert_core_frame_pixels(wide.frame)->format, PQEL_PIXEL_RGBA);

  // An unknown code keeps the core's planes and signed strides.
  Picture other(16, 2, 4, {-48, 0, 0, 0}, {2, 0, 0, 0});
  auto kept = convert_core_frame_pixels(other.frame);
  EXPECT_EQ(kept->format, 4);
  EXPECT_EQ(kept->linesize[0], -48);
  EXPECT_EQ(kept->planes[0].size(), 96u);
}

TEST(FrameCallback, RefusedPicturesLeaveTheirRejectionAsTheLastMessage) {
  // No Host or core instance is needed: the callback gets null for the instance and works on the
  // context alone.
  CoreHostContext context(new_core_audio_state(), std::make_shared<support::Guarded<bool>>());
  auto picture = yuv420(16, 16, 16, 128, 128);
  struct Case {
    int format, width, height;
    bool opaque;
  };
  // There are three grounds for refusal: a picture with an opaque handle, a width of 0, and a
  // height of 16385, one more than the tallest picture in the fitting test.
  for (Case c : {Case{157, 16, 16, true}, Case{0, 0, 16, false}, Case{0, 16, 16385, false}}) {
    // The time of the last accepted picture is cleared, so the 24 ms gate cannot drop a case
    // before its rejection is recorded.
    context.last_frame_accepted_ms = 0;
    PqelVideoFrame frame = picture.frame;
    frame.format = c.format;
    frame.width = c.width;
    frame.height = c.height;
    frame.opaque = c.opaque ? &context : nullptr;
    on_core_video_frame(nullptr, &frame, &context);
    EXPECT_FALSE((*context.latest_frame.lock())->has_value());
    EXPECT_EQ(**context.last_message.lock(),
              "host_video_frame_rejected: format=" + std::to_string(c.format) +
                  " size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                  " opaque=" + (c.opaque ? "true" : "false"));
  }
  // Refused pictures use up no sequence numbers, so the first accepted one can still be number 1.
  EXPECT_EQ(context.frame_sequence.load(), 0u);
}

TEST(FrameCallback, TheGateAndTheMailboxDropExtraPictures) {
  CoreHostContext context(new_core_audio_state(), std::make_shared<support::Guarded<bool>>());
  auto picture = yuv420(16, 16, 16, 128, 128);
  // A negative pts does not refuse the picture: it is delivered with pts 0 and leaves the frontier
  // untouched.
  picture.frame.pts = -1;
  on_core_video_frame(nullptr, &picture.frame, &context);
  // Taking the picture empties the mailbox. That matters for the next step, where a missing
  // picture must be due to the gate and not to a full mailbox.
  auto first = take_latest_frame(context);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->sequence, 1u);
  EXPECT_EQ((*first)->pts, 0.0);
  EXPECT_EQ(context.frame_frontier.load(), 0.0);  // no frontier from a bad pts

  // At once: within the 24 ms gate.
  on_core_video_frame(nullptr, &picture.frame, &context);
  EXPECT_FALSE((*context.latest_frame.lock())->has_value());

  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  picture.frame.pts = std::nan("");
  on_core_video_frame(nullptr, &picture.frame, &context);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The gate is open again by now, but the picture before this one has not been taken. The new one
  // is dropped and the waiting one kept: the sequence stays at 2, where a replacement would have
  // made it 3.
  on_core_video_frame(nullptr, &picture.frame, &context);  // the mailbox is full
  auto second = take_latest_frame(context);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->sequence, 2u);
  EXPECT_EQ(context.frame_sequence.load(), 2u);
  EXPECT_TRUE(context.first_video_frame.load());
}

TEST(FrameBinary, TheBufferMatchesAHandMadeOne) {
  CoreVideoFrame frame;
  // The eight bytes differ from one another, so a wrong byte order or a truncated number would
  // show in the expected buffer, where they appear lowest first.
  frame.sequence = 0x0102030405060708ull;
  frame.width = 2;
  frame.height = 1;
  frame.format = PQEL_PIXEL_RGBA;
  frame.pts = 1.5;
  frame.linesize = {8, 0, 0, 0};
  frame.planes[0] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The fields start at these offsets: sequence 16, width 24, height 28, format 32, pts 40,
  // linesizes 48, plane sizes 64 and pixels 80. The other tests read single fields by these
  // numbers.
  std::vector<std::uint8_t> expected = {
      'P', 'Q', 'E', 'L', 'V', 'F', 'R',  '1',                           // magic
      1,   0,   0,   0,                                                  // version
      80,  0,   0,   0,                                                  // header size
      8,   7,   6,   5,   4,   3,   2,    1,                             // sequence
      2,   0,   0,   0,                                                  // width
      1,   0,   0,   0,                                                  // height
      26,  0,   0,   0,                                                  // format
      0,   0,   0,   0,                                                  // reserved
      0,   0,   0,   0,   0,   0,   0xF8, 0x3F,                          // pts 1.5
      8,   0,   0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // linesizes
      8,   0,   0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // plane sizes
      1,   2,   3,   4,   5,   6,   7,    8};
  EXPECT_EQ(write_video_frame_binary(frame), expected);

  // A pass-through NV12 frame with a negative stride keeps its sign.
  CoreVideoFrame nv12;
  nv12.width = 4;
  nv12.height = 2;
  nv12.format = PQEL_PIXEL_NV12;
  nv12.linesize = {-4, 4, 0, 0};
  nv12.planes[0].assign(8, 0xAA);
  nv12.planes[1].assign(4, 0xBB);
  auto bytes = write_video_frame_binary(nv12);
  // The total is the header, 8 bytes of luma and 4 of chroma; the two empty planes add nothing but
  // their zero sizes.
  ASSERT_EQ(bytes.size(), 80u + 12u);
  std::int32_t stride = 0;
  std::memcpy(&stride, bytes.data() + 48, 4);
  EXPECT_EQ(stride, -4);
  std::uint32_t sizes[4];
  std::memcpy(sizes, bytes.data() + 64, 16);
  EXPECT_EQ(sizes[0], 8u);
  EXPECT_EQ(sizes[1], 4u);
  EXPECT_EQ(sizes[2], 0u);
  // Planes follow one another without a gap, so the second starts right after the 8 bytes of the
  // first.
  EXPECT_EQ(bytes[80 + 8], 0xBB);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 40, bytes.begin() + 48),
            std::vector<std::uint8_t>(8, 0));  // pts 0
}

TEST(FrameBinary, AConvertedPictureBecomesTheBufferWithItsHeaderInFront) {
  auto picture = yuv420(64, 16, 120, 90, 200);
  auto converted = convert_core_frame_pixels(picture.frame);
  ASSERT_TRUE(converted);
  converted->sequence = 42;
  converted->pts = 2.25;
  // The pixels, the copy and the storage pointer are taken before the move below, since the
  // frame's plane cannot be relied on afterwards.
  const std::vector<std::uint8_t> pixels = converted->planes[0];
  CoreVideoFrame copy = *converted;  // the same frame without the room the conversion left
  copy.planes[0].shrink_to_fit();
  const std::uint8_t* storage = converted->planes[0].data();
  auto bytes = write_video_frame_binary(std::move(*converted));
  ASSERT_EQ(bytes.size(), 80u + 64u * 16 * 4);
  // This holds as long as the conversion leaves spare capacity for the 80 header bytes. Without
  // that room the vector would have to grow into new memory and the address would change.
  EXPECT_EQ(bytes.data(), storage);  // the picture's own memory, not a copy
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 80, bytes.end()), pixels);
  // The copy is passed without a move and has been asked to drop spare capacity; its bytes must
  // come out the same as those built in place.
  EXPECT_EQ(bytes, write_video_frame_binary(copy));
}

TEST(FrameCommands, TheBinaryAndJsonFramesOfAWindow) {
  FakeCore fake([](PqelFakeScript& s) {
    s.auto_play = 0;
    s.clock_runs = 0;
  });
  Host host;
  // A window without media is not an error: the binary command resolves with no bytes.
  auto none = host.call("get_playback_core_video_frame_binary");
  EXPECT_EQ(none.kind, testing::Answer::Kind::resolved_bytes);
  EXPECT_TRUE(none.bytes.empty());
  host.ok("open_playback_core_media", R"({"path":"/media/a.mp4"})");
  EXPECT_TRUE(host.ok("get_playback_core_video_frame").is_null());
  EXPECT_TRUE(host.call("get_playback_core_video_frame_binary").bytes.empty());
  // Requests that found no picture must not be reported to the core as presented.
  EXPECT_EQ(fake.clock_calls(1).presented_notes, 0);

  // The source is 1920 x 1080, so the answer shows that the conversion ran: the header plus 960 *
  // 540 * 4 = 2,073,600 bytes.
  fake.pqel_fake_emit_test_frame(1, 1920, 1080, PQEL_PIXEL_YUV420P, 0.5, 1, 9);
  auto binary = host.call("get_playback_core_video_frame_binary");
  ASSERT_EQ(binary.kind, testing::Answer::Kind::resolved_bytes);
  ASSERT_EQ(binary.bytes.size(), 80u + 960u * 540 * 4);
  EXPECT_EQ(std::string(binary.bytes.begin(), binary.bytes.begin() + 8), "PQELVFR1");
  std::uint32_t width = 0;
  std::memcpy(&width, binary.bytes.data() + 24, 4);
  EXPECT_EQ(width, 960u);
  EXPECT_EQ(fake.clock_calls(1).presented_notes, 1);
  // The request before this one took the picture, so it is not handed out a second time.
  EXPECT_TRUE(host.call("get_playback_core_video_frame_binary").bytes.empty());

  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fake.pqel_fake_emit_test_frame(1, 4, 2, PQEL_PIXEL_RGBA, 0.54, 1, 0);
  auto json = host.ok("get_playback_core_video_frame");
  // Both commands draw on the same mailbox and the same numbering, so the JSON answer carries on
  // from the binary one.
  EXPECT_EQ(json["sequence"], 2);
  EXPECT_EQ(json["width"], 4);
  EXPECT_EQ(json["format"], 26);
  EXPECT_EQ(json["pts"], 0.54);
  EXPECT_EQ(json["linesize"], support::Json::parse("[16,0,0,0]"));
  ASSERT_EQ(json["planes"].size(), 4u);
  EXPECT_EQ(json["planes"][0].size(), 32u);
  // The fake's pattern: byte x of row y of plane 0 is (3x + 5y) & 0xFF.
  EXPECT_EQ(json["planes"][0][5], 15);
  // With a stride of 16, index 17 is byte 1 of row 1: 3 * 1 + 5 * 1 = 8.
  EXPECT_EQ(json["planes"][0][16 + 1], 8);
  // One note for each picture handed out makes two; the empty request in between added none.
  EXPECT_EQ(fake.clock_calls(1).presented_notes, 2);
}

TEST(PictureLead, TheDeliveryTheMailboxWaitAndHalfAnIntervalWithinItsBound) {
  struct Case {
    const char* what;
    std::vector<double> delivered;  // the page's reports, seconds
    std::vector<double> waited;     // one picture taken per entry, 40 ms apart
    double lead;
  };
  // The lead is the median delivery, plus the median wait, plus half the median interval, up to a
  // bound. In the third case that is 0.025 + 0.006 + 0.040 / 2 = 0.051. In the stall case the
  // sorted deliveries are 0.02, 0.02, 0.02 and 5, so the median stays 0.02, where a mean would
  // exceed a second. In the last case the negative and NaN reports leave the median at 0.03.
  const Case cases[] = {
      {"a page that never reports gets its pictures when due", {}, {0.01, 0.01, 0.01}, 0},
      {"two reports are not enough", {0.02, 0.02}, {0.01, 0.01}, 0},
      {"the medians of each part", {0.02, 0.03, 0.025}, {0.01, 0.004, 0.006}, 0.025 + 0.006 + 0.02},
      // A stalled page: one picture drawn seconds after its take, one taken
      // seconds after it came.
      {"one stall moves nothing",
       {0.02, 0.02, 5.0, 0.02},
       {0.005, 3.0, 0.005, 0.005},
       0.02 + 0.005 + 0.02},
      // A hidden window, or a page that stays slow: every part at its
      // largest sample, the whole at its bound.
      {"a lasting stall is bounded", {9.0, 9.0, 9.0}, {4.0, 4.0, 4.0}, kMaxPictureLead},
      {"clock trouble", {-1.0, std::nan(""), 0.03, 0.03, 0.03}, {-2.0, 0.0, 0.0}, 0.03 + 0.02},
  };
  for (const Case& c : cases) {
    PictureLead lead;
    for (double d : c.delivered) lead.delivered(d);
    double pts = 10.0;
    for (double w : c.waited) {
      lead.taken(w, pts);
      pts += 0.04;
    }
    EXPECT_NEAR(lead.lead(), c.lead, 1e-9) << c.what;
  }
}

TEST(PictureLead, ASeekOrAGapBreaksTheIntervalAndAnOpenForgetsAll) {
  PictureLead lead;
  for (int i = 0; i < 3; ++i) lead.delivered(0.02);
  lead.taken(0, 5.0);
  lead.taken(0, 5.04);  // 40 ms
  // This cuts the link to the previous picture, so the jump from 5.04 to 90 is not measured. The
  // delivery samples stay, as the lead still contains their 0.02.
  lead.repositioned();
  lead.taken(0, 90.0);  // after a seek: no interval of 85 s
  lead.taken(0, 90.04);
  lead.taken(0, 60.0);  // backwards without a seek: none either
  EXPECT_NEAR(lead.lead(), 0.02 + 0.02, 1e-9);
  // Pictures a long way apart (a slow page) count as 100 ms at most.
  PictureLead slow;
  for (int i = 0; i < 3; ++i) slow.delivered(0.01);
  // The pictures are 500 ms apart and count as 100 ms, so half an interval adds 0.05 and not 0.25.
  for (double t : {1.0, 1.5, 2.0, 2.5}) slow.taken(0, t);
  EXPECT_NEAR(slow.lead(), 0.01 + 0.05, 1e-9);
  slow.reset();
  EXPECT_EQ(slow.lead(), 0);
  // At twice the rate, pictures 80 ms apart in the medium come 40 ms apart.
  PictureLead fast;
  for (int i = 0; i < 3; ++i) fast.delivered(0.01);
  // The interval of 0.08 s of media is divided by the rate: 0.08 / 2 = 0.04, half of which is
  // 0.02.
  for (double t : {1.0, 1.08, 1.16}) fast.taken(0, t, 2.0);
  EXPECT_NEAR(fast.lead(), 0.01 + 0.02, 1e-9);
}

// The values instance `ordinal` was told with pqel_note_visible_video_frontier.
std::vector<double> told_leads(FakeCore& fake, int ordinal) {
  std::vector<double> leads;
  std::istringstream lines(fake.log());
  // The log is shared by the instances, so the prefix starts with the ordinal and a space; "1 "
  // does not match a line of instance 11. Values keep the order of the log, which makes back() the
  // latest one told.
  const std::string call = std::to_string(ordinal) + " pqel_note_visible_video_frontier seconds=";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(call)) leads.push_back(std::stod(line.substr(call.size())));
  }
  return leads;
}

TEST(FrameCommands, ThePagesReportsTellTheCoreHowEarlyToHandPicturesOver) {
  FakeCore fake([](PqelFakeScript& s) {
    s.auto_play = 0;
    s.clock_runs = 0;
  });
  Host host;
  host.ok("open_playback_core_media", R"({"path":"/media/a.mp4"})");
  double pts = 1.0;
  // Each call emits one picture and takes it at once, so the mailbox is free for the next. Without
  // the sleep the gate could drop the picture and the answer would be empty. The pts moves on by
  // 40 ms, which fixes the interval part of the lead at 20 ms.
  auto picture = [&](int ordinal, const std::string& args) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the 24 ms gate
    fake.pqel_fake_emit_test_frame(ordinal, 64, 32, PQEL_PIXEL_YUV420P, pts, 1, 0);
    pts += 0.04;
    return host.call("get_playback_core_video_frame_binary", args);
  };
  // Requests without reports (another caller than the page): no lead.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(picture(1, "{}").bytes.size(), 80u + 64 * 32 * 4);
  // Four pictures have been taken, so waits and intervals are there; the missing deliveryMs is
  // what holds the lead back.
  EXPECT_TRUE(told_leads(fake, 1).empty());

  // 30 ms from the take to the canvas: the lead is that, the mailbox wait
  // and half the pictures' 40 ms.
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(picture(1, R"({"deliveryMs":30})").bytes.empty());
  auto leads = told_leads(fake, 1);
  ASSERT_FALSE(leads.empty());
  // The wait in the mailbox is real time and varies from run to run, so the lead is checked
  // between its fixed parts, 0.03 + 0.02, and the bound.
  EXPECT_GE(leads.back(), 0.030 + 0.020 - 1e-9);
  EXPECT_LE(leads.back(), kMaxPictureLead + 1e-9);

  // A page that stalls (a hidden window): its reports are bounded.
  for (int i = 0; i < 20; ++i) picture(1, R"({"deliveryMs":60000})");
  // Twenty reports of 60 s outnumber the four of 30 ms, so the median delivery moves and the lead
  // reaches its bound.
  EXPECT_NEAR(told_leads(fake, 1).back(), kMaxPictureLead, 1e-9);
  // The JSON frame command carries no report and leaves the lead alone.
  const std::size_t told = told_leads(fake, 1).size();
  // The helper is not used here, because it asks through the binary command; the wait for the gate
  // therefore has to be repeated.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fake.pqel_fake_emit_test_frame(1, 64, 32, PQEL_PIXEL_YUV420P, pts, 1, 0);
  EXPECT_TRUE(host.ok("get_playback_core_video_frame").is_object());
  EXPECT_EQ(told_leads(fake, 1).size(), told);

  // A new medium starts afresh: its first reports give no lead yet.
  host.ok("open_playback_core_media", R"({"path":"/media/b.mp4"})");
  // The second open is instance 2. Two reports are one short of what a lead needs, so a value told
  // here would mean that samples of the first medium had been carried over.
  for (int i = 0; i < 2; ++i) picture(2, R"({"deliveryMs":60000})");
  EXPECT_TRUE(told_leads(fake, 2).empty());
}

}  // namespace
}  // namespace zoz::coreqel
