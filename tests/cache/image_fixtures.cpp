/*
 * Encodes test pictures in memory from a function that gives the colour of each pixel. PNG goes
 * through libpng with a string as its output, WebP through libwebp, and JPEG through the cache's
 * own encoder, so tests on JPEG input rely on that encoder too. The huge PNG is put together chunk
 * by chunk with zlib, which avoids ever holding its pixels. A fixture that cannot be encoded
 * aborts or throws, so it does not reach a test as bad data.
 */
#include "image_fixtures.h"

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "cache/image_codec.h"

namespace zoz::testing {
namespace {

// PNG stores integers with the high byte first: 13 becomes 00 00 00 0D.
void append_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The length counts the data alone, while the checksum covers type and data, hence the joined
// body. An empty IEND gives 12 bytes. The type must have four characters.
void append_chunk(std::string& out, const char* type, std::string_view data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + std::string(data);
  out += body;
  append_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
}

// Handed to libpng as its output pointer, so it has to outlive the last write call.
struct PngWriter {
  std::string out;
};

// libpng delivers the file in pieces, so each call appends.
void write_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->out.append(reinterpret_cast<char*>(data), length);
}
// Needed although it does nothing: given a null flush function, libpng would use its default,
// which treats the output pointer as a FILE.
void flush_nothing(png_structp) {}
// A fixture that libpng refuses is a broken test: stop at once.
void fail(png_structp, png_const_charp) {
  std::abort();
}

}  // namespace

std::string make_png(std::uint32_t width, std::uint32_t height, const PixelFn& pixel,
                     PngLayout layout) {
  int color_type = PNG_COLOR_TYPE_RGBA;
  int depth = 8;
  int channels = 4;
  switch (layout) {
    case PngLayout::rgba8:
      break;
    case PngLayout::rgb8:
    case PngLayout::interlaced_rgb8:
      color_type = PNG_COLOR_TYPE_RGB;
      channels = 3;
      break;
    case PngLayout::gray8:
      color_type = PNG_COLOR_TYPE_GRAY;
      channels = 1;
      break;
    case PngLayout::gray_alpha8:
      color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
      channels = 2;
      break;
    case PngLayout::palette:
      color_type = PNG_COLOR_TYPE_PALETTE;
      channels = 1;
      break;
    case PngLayout::rgb16:
      color_type = PNG_COLOR_TYPE_RGB;
      channels = 3;
      depth = 16;
      break;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, nullptr);
  png_infop info = png_create_info_struct(png);
  PngWriter writer;
  png_set_write_fn(png, &writer, write_to_string, flush_nothing);
  png_set_IHDR(png, info, width, height, depth, color_type,
               layout == PngLayout::interlaced_rgb8 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // All rows are built before anything is written, because the palette is complete only after the
  // last pixel and has to precede the image data.
  std::vector<std::vector<std::uint8_t>> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::vector<std::uint8_t>& row = rows[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      switch (layout) {
        case PngLayout::gray8:
          row.push_back(c[0]);
          break;
        case PngLayout::gray_alpha8:
          row.push_back(c[0]);
          row.push_back(c[3]);
          break;
        case PngLayout::palette: {
          // Finds the colour in the palette or adds it at the end, so colours are numbered by
          // first appearance: A, B, A gives 0, 1, 0. Alpha is ignored. The index is one byte, so a
          // picture may use at most 256 colours; the 13 × 11 gradient of the codec tests has 143.
          std::size_t index = 0;
          while (index < palette.size() &&
                 (palette[index].red != c[0] || palette[index].green != c[1] ||
                  palette[index].blue != c[2])) {
            ++index;
          }
          if (index == palette.size()) palette.push_back({c[0], c[1], c[2]});
          row.push_back(static_cast<std::uint8_t>(index));
          break;
        }
        case PngLayout::rgb16:
          // A 16-bit sample with both bytes equal is the 8-bit value times 257: 17 becomes 4369.
          // Reducing it to 8 bits gives 17 again, whether by dropping the low byte or by scaling.
          for (int k = 0; k < 3; ++k) {
            row.push_back(c[k]);
            row.push_back(c[k]);
          }
          break;
        default:
          // The channel count drops alpha for the RGB layouts and keeps it for rgba8.
          for (int k = 0; k < channels; ++k) row.push_back(c[k]);
      }
    }
  }
  if (layout == PngLayout::palette) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  png_write_info(png, info);
  if (layout == PngLayout::interlaced_rgb8) png_set_interlace_handling(png);
  std::vector<png_bytep> pointers;
  // The pointers reach into the rows, which must not change until the image is written.
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return writer.out;
}

std::string make_jpeg(std::uint32_t width, std::uint32_t height, const PixelFn& pixel,
                      int quality) {
  cache::RgbImage image;
  image.width = width;
  image.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      // JPEG has no alpha, so the fourth value is left out.
      image.pixels.insert(image.pixels.end(), {c[0], c[1], c[2]});
    }
  }
  auto jpeg = cache::encode_jpeg(image, quality);
  if (!jpeg) throw std::runtime_error("JPEG encoding failed");
  return *jpeg;
}

std::string make_webp(std::uint32_t width, std::uint32_t height, const PixelFn& pixel) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      rgba.insert(rgba.end(), c.begin(), c.end());
    }
  }
  std::uint8_t* output = nullptr;
  // Lossless, so visible pixels survive exactly; libwebp's default settings may change the colour
  // below fully transparent ones. A result of 0 means failure.
  const std::size_t size =
      WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                             static_cast<int>(width * 4), &output);
  if (size == 0) throw std::runtime_error("webp encoding failed");
  // Copied before the release, as the buffer belongs to libwebp and must go back through WebPFree.
  std::string bytes(reinterpret_cast<char*>(output), size);
  WebPFree(output);
  return bytes;
}

std::string solid_png(std::uint32_t width, std::uint32_t height, Rgba color) {
  return make_png(width, height, [color](std::uint32_t, std::uint32_t) { return color; });
}

std::string png_bomb(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  append_be32(header, width);
  append_be32(header, height);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1-bit grey, deflate, no interlace
  append_chunk(png, "IHDR", header);

  // One filter byte, then eight pixels per byte, rounded up: a width of 20000 takes 1 + 2500 =
  // 2501 bytes. All zeros mean no filter and black pixels, so one row serves for the whole
  // picture.
  const std::size_t row_bytes = 1 + (std::size_t{width} + 7) / 8;
  const std::vector<std::uint8_t> row(row_bytes, 0);
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string compressed;
  std::vector<std::uint8_t> buffer(1 << 16);
  // Runs once more than there are rows: the extra round has no input and tells deflate to finish
  // the stream.
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = const_cast<Bytef*>(row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled buffer may mean that more output is waiting, so deflate is called again
    // until it leaves room.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  append_chunk(png, "IDAT", compressed);
  append_chunk(png, "IEND", "");
  return png;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened is caught here too, since the stream stays in its failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected bytes
// fails.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zoz::testing
