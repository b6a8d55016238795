// JPEG through libjpeg-turbo. Errors arrive by longjmp (see png_codec.cpp
// for the rule this file follows). libjpeg only warns when data is missing
// or damaged and fills the rest with grey; those warnings fail the decode.

// jpeglib.h uses FILE and size_t without including their headers.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

#include "cache/image_formats.h"

namespace zoz::cache::codec {
namespace {

// Decodes JPEG data from memory into RGBA rows and encodes RGB pictures into a JPEG string. Both
// directions keep their state in a job owned by the caller's frame, and a `run` overload sets the
// jump point there before its first libjpeg call on the codec struct. Fatal errors jump back to
// that point, while damage warnings only raise a flag that decoding polls. Each exit from `run`
// destroys the codec struct first.
struct ErrorManager {
  // Has to stay the first member: libjpeg hands the callbacks only `cinfo->err`, a pointer to this
  // field, and they cast it back to the whole ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool damaged;
};

// libjpeg requires that error_exit does not return to it, so control leaves by the jump to the
// setjmp branch of the running `run`.
void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

bool is_damage(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    // Other warnings, such as stray bytes before a marker, leave the picture accepted.
    default:
      return false;
  }
}

void on_message(j_common_ptr cinfo, int level) {
  // Negative levels are warnings, the rest are trace messages. The flag is only set here, and
  // libjpeg carries on until `run` looks at it.
  if (level < 0 && is_damage(cinfo->err->msg_code)) {
    reinterpret_cast<ErrorManager*>(cinfo->err)->damaged = true;
  }
}

void silent(j_common_ptr) {}

void install(ErrorManager& errors) {
  // Fills the whole table with defaults, so the callbacks have to be replaced after it.
  jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.emit_message = on_message;
  errors.base.output_message = silent;
  errors.damaged = false;
}

struct JpegJob : DecodeJob {
  ErrorManager errors{};
  jpeg_decompress_struct cinfo{};
};

// Adobe writes CMYK inverted; others store it plainly.
void cmyk_to_rgba(const std::uint8_t* cmyk, std::uint8_t* rgba, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned c = cmyk[4 * i], m = cmyk[4 * i + 1], y = cmyk[4 * i + 2], k = cmyk[4 * i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // After the step above, c and k count light instead of ink, so their product scaled back to
    // 0..255 is the red value. Adding 127 rounds to nearest: plain inks of 55 and 55 become 200
    // and 200, and (40000 + 127) / 255 gives 157 where plain truncation would give 156.
    rgba[4 * i] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgba[4 * i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgba[4 * i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    rgba[4 * i + 3] = 255;
  }
}

bool run(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  install(job.errors);
  cinfo.err = &job.errors.base;
  // Has to come before any call that can fail, since on_error jumps here. The job is reached by
  // reference and lives in run_decode's frame, so its contents are still valid after the jump.
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(job.bytes.data()),
               static_cast<unsigned long>(job.bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || job.errors.damaged) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The size is known from the header here, and jpeg_start_decompress, which allocates the working
  // buffers, has not run yet.
  if (!within_limits(cinfo.image_width, cinfo.image_height, *job.limits)) {
    job.failure = DecodeFailure::too_large;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg can turn YCCK into CMYK but neither of them into RGB, so those pictures are taken as
  // CMYK and converted by cmyk_to_rgba.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!job.rows.keeps_pixels()) {
    // Every coefficient is still entropy-decoded; only the picture shrinks.
    cinfo.scale_num = 1;
    // Sizes round up: a check of a 1001 x 800 picture produces rows for 126 x 100.
    cinfo.scale_denom = 8;
  }
  jpeg_start_decompress(&cinfo);
  // The output size is final only after jpeg_start_decompress, which applies the scale, so the
  // rows cannot be sized earlier.
  job.rows.begin(cinfo.output_width, cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::size_t y = cinfo.output_scanline;
    // CMYK comes in four bytes a pixel too, and is converted into place.
    JSAMPROW rows[1] = {cmyk ? job.rows.scratch() : job.rows.row(y)};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1 || job.errors.damaged) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    if (cmyk && job.rows.keeps_pixels()) {
      cmyk_to_rgba(job.rows.scratch(), job.rows.row(y), cinfo.output_width, cinfo.saw_Adobe_marker);
    }
  }
  jpeg_finish_decompress(&cinfo);
  // Finishing reads on to the end marker and can still raise a damage warning, so the flag is read
  // after it.
  const bool damaged = job.errors.damaged;
  jpeg_destroy_decompress(&cinfo);
  return !damaged;
}

struct EncodeJob {
  const RgbImage* image = nullptr;
  int quality = 80;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ErrorManager errors{};
  jpeg_compress_struct cinfo{};
};

bool run(EncodeJob& job) {
  jpeg_compress_struct& cinfo = job.cinfo;
  install(job.errors);
  cinfo.err = &job.errors.base;
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With a null buffer libjpeg allocates its own by malloc; `buffer` and `size` describe the
  // finished data once jpeg_finish_compress has run.
  jpeg_mem_dest(&cinfo, &job.buffer, &job.size);
  cinfo.image_width = job.image->width;
  cinfo.image_height = job.image->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Has to follow jpeg_set_defaults, which would overwrite the quality. TRUE keeps the
  // quantisation values within the 8 bits baseline JPEG allows.
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{job.image->width} * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {
        const_cast<std::uint8_t*>(job.image->pixels.data() + stride * cinfo.next_scanline)};
    // Advances next_scanline, which ends the loop. The rows are only read, so casting away const
    // above does not alter the picture.
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

support::Result<void, DecodeFailure> decode_jpeg(std::string_view bytes, const ImageLimits& limits,
                                                 RgbaImage* out) {
  return run_decode<JpegJob>(bytes, limits, out);
}

std::optional<std::string> write_jpeg(const RgbImage& image, int quality) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 3) {
    return std::nullopt;
  }
  EncodeJob job;
  job.image = &image;
  // Values out of range are clamped, not refused: 0 becomes 1 and 250 becomes 100.
  job.quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  const bool done = run(job);
  std::string encoded;
  if (done) encoded.assign(reinterpret_cast<const char*>(job.buffer), job.size);
  std::free(job.buffer);
  if (!done) return std::nullopt;
  return encoded;
}

}  // namespace zoz::cache::codec
