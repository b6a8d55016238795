/*
 * Recognizes an image format from its leading bytes and passes the data to the matching codec.
 * Checking and decoding share `decode_any`, so they accept the same formats; encoding goes
 * straight to the PNG or JPEG writer.
 */
#include "cache/image_codec.h"

#include "cache/image_formats.h"

namespace zoz::cache {

ImageFormat sniff_image_format(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return ImageFormat::png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageFormat::gif;
  // A WebP file has "RIFF" at 0 to 3, a size at 4 to 7 and "WEBP" at 8 to 11, so 12 bytes are
  // needed. The length test comes first because `substr(8, 4)` throws on fewer than 8.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return ImageFormat::webp;
  }
  return ImageFormat::unknown;
}

// An unknown format gets "jpg" as well, so the result is never empty.
std::string_view image_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "png";
    case ImageFormat::gif:
      return "gif";
    case ImageFormat::webp:
      return "webp";
    case ImageFormat::jpeg:
    case ImageFormat::unknown:
      break;
  }
  return "jpg";
}

namespace {

// A null `out` asks only for the verdict, without the pixels. GIF is recognized by the sniffing
// but reported as unsupported, just like unknown data.
support::Result<void, DecodeFailure> decode_any(std::string_view bytes, const ImageLimits& limits,
                                                RgbaImage* out) {
  switch (sniff_image_format(bytes)) {
    case ImageFormat::png:
      return codec::decode_png(bytes, limits, out);
    case ImageFormat::jpeg:
      return codec::decode_jpeg(bytes, limits, out);
    case ImageFormat::webp:
      return codec::decode_webp(bytes, limits, out);
    case ImageFormat::gif:
    case ImageFormat::unknown:
      break;
  }
  return support::fail(DecodeFailure::unsupported);
}

}  // namespace

support::Result<void, DecodeFailure> check_image(std::string_view bytes,
                                                 const ImageLimits& limits) {
  return decode_any(bytes, limits, nullptr);
}

support::Result<RgbaImage, DecodeFailure> decode_image(std::string_view bytes,
                                                       const ImageLimits& limits) {
  RgbaImage image;
  if (auto decoded = decode_any(bytes, limits, &image); !decoded) return decoded.error();
  return image;
}

std::optional<std::string> encode_png(const RgbaImage& image) {
  return codec::write_png(image);
}

std::optional<std::string> encode_jpeg(const RgbImage& image, int quality) {
  return codec::write_jpeg(image, quality);
}

}  // namespace zoz::cache
