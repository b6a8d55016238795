// Images made by code for the tests: PNG in several layouts, JPEG, WebP,
// and a valid PNG whose header names a huge picture.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zoz::testing {

using Rgba = std::array<std::uint8_t, 4>;
using PixelFn = std::function<Rgba(std::uint32_t x, std::uint32_t y)>;

enum class PngLayout { rgba8, rgb8, gray8, gray_alpha8, palette, rgb16, interlaced_rgb8 };

std::string make_png(std::uint32_t width, std::uint32_t height, const PixelFn& pixel,
                     PngLayout layout = PngLayout::rgba8);
std::string make_jpeg(std::uint32_t width, std::uint32_t height, const PixelFn& pixel,
                      int quality = 90);
std::string make_webp(std::uint32_t width, std::uint32_t height, const PixelFn& pixel);

std::string solid_png(std::uint32_t width, std::uint32_t height, Rgba color);

// A complete, valid 1-bit greyscale PNG of width × height black pixels:
// small on disk, width × height × 4 bytes once decoded to RGBA.
std::string png_bomb(std::uint32_t width, std::uint32_t height);

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);

}  // namespace zoz::testing
