// PNG through libpng. libpng reports errors by longjmp, so every function
// that sets the jump point keeps its C++ objects in the caller's frame and
// touches them only through a reference.
#include <png.h>

#include <cstring>

#include "cache/image_formats.h"

namespace zoz::cache::codec {
namespace {

// Decodes PNG data from memory into RGBA rows through libpng's row reader, and encodes RGBA
// pictures through its simplified API. For decoding, the job doubles as the reader's input, with
// `offset` counting the bytes consumed so far. A libpng error, including one raised by the read
// callback, jumps back into `run`, which frees the structs and reports failure.
struct PngJob : DecodeJob {
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // `offset` never passes the end, so the subtraction cannot wrap. With 10 bytes left a request
  // for 12 fails here instead of reading past the input.
  if (length > job->bytes.size() - job->offset) png_error(png, "truncated");
  std::memcpy(data, job->bytes.data() + job->offset, length);
  job->offset += length;
}

void on_png_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool run(PngJob& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_png_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // `png` and `info` are set before this point and not changed until they are destroyed, so their
  // values are still defined after a jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &job, read_from_memory);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (!within_limits(width, height, *job.limits)) {
    job.failure = DecodeFailure::too_large;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }

  // From here the transformations bring each PNG colour type and depth to 8-bit RGBA: palettes and
  // grey become RGB, transparency entries become alpha, and 16-bit samples are scaled to 8.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_scale_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  // Adds an opaque alpha byte only to pixels that have no alpha channel by now.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * 4;
  // Rows are written into buffers of exactly this stride, so another layout would overrun them or
  // leave gaps.
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row layout");

  job.rows.begin(width, height);
  for (int pass = 0; pass < passes; ++pass) {
    // An interlaced picture takes seven passes, each filling only some pixels, so a kept row must
    // still hold what earlier passes wrote.
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, job.rows.row(y), nullptr);
  }
  // Reads on through the end chunk, so a file cut off after its last pixel row still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

support::Result<void, DecodeFailure> decode_png(std::string_view bytes, const ImageLimits& limits,
                                                RgbaImage* out) {
  return run_decode<PngJob>(bytes, limits, out);
}

std::optional<std::string> write_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A null buffer makes this call only compute the size; the second call writes the data and sets
  // `size` to the bytes used.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  std::string encoded(size, '\0');
  if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  encoded.resize(size);
  return encoded;
}

}  // namespace zoz::cache::codec
