// PNG decoding into 8-bit RGBA at the picture's own size. PNG is the only format taken:
// anything else, and a PNG that does not decode, is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace base::png {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel, no padding
};

// Pictures whose pixels would take more than this are refused before anything is
// allocated: a few hundred bytes of PNG can claim a picture of gigabytes.
inline constexpr std::size_t max_rgba_bytes = 64u << 20;

// True when `bytes` begins with the PNG signature.
bool has_signature(std::string_view bytes);

// Palette, gray and 16-bit samples come out as 8-bit RGBA; a picture without alpha gets
// opaque alpha. The error says why in a few words.
std::expected<Image, std::string> decode_rgba(std::string_view bytes);

}  // namespace base::png
