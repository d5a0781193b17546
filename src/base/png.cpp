#include "base/png.h"

#include <png.h>

namespace base::png {

namespace {

constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";

// Frees what png_image_begin_read holds when a read is given up half way.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

}  // namespace

bool has_signature(std::string_view bytes) { return bytes.starts_with(signature); }

std::expected<Image, std::string> decode_rgba(std::string_view bytes) {
  if (!has_signature(bytes)) return std::unexpected(std::string("not a PNG picture"));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return std::unexpected(std::string(image.message));
  }
  image.format = PNG_FORMAT_RGBA;
  // 16-bit samples without gamma information are taken as sRGB, like 8-bit ones: scaled to
  // 8 bits, not converted from linear light (which would brighten them).
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  if (size > max_rgba_bytes) return std::unexpected(std::string("the picture is too large"));

  Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(static_cast<std::size_t>(size));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string(image.message));
  }
  return out;
}

}  // namespace base::png
