/*
 * Builds small PNG files in memory with a minimal encoder and checks that base::png::decode_rgba
 * turns each accepted colour type and bit depth into 8-bit RGBA. It also checks that a real image
 * decodes at its header's size, and that malformed or oversized input is refused with a non-empty
 * error. The encoder chains crc32, adler32 and be32 into chunk and stored_zlib. make_png then
 * assembles the signature, IHDR, any extra chunks, one IDAT and IEND, in the order PNG requires.
 */
#include "base/png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- a small PNG writer: stored (uncompressed) deflate blocks, so no zlib is needed

std::uint32_t crc32(const std::string& data) {
  // This is CRC-32 as PNG uses it: start from all ones, shift bit by bit through the reflected
  // polynomial, and invert at the end.
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char byte : data) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Adler-32 closes the zlib stream. Both sums are kept modulo 65521, the largest prime below 65536,
// and b goes in the high half.
std::uint32_t adler32(const std::string& data) {
  std::uint32_t a = 1, b = 0;
  for (const unsigned char byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  // The big-endian length counts the data only, and the CRC covers the type and data but not the
  // length.
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// Only stored deflate blocks are used, each holding at most 65535 bytes. For 70000 bytes that is a
// 65535-byte block followed by a final 4465-byte one.
std::string stored_zlib(const std::string& raw) {
  std::string out = "\x78\x01";
  std::size_t at = 0;
  // A do-while, so that empty input still yields one final empty block, which the huge-picture
  // test depends on.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    // The block header byte is 1 for the final stored block and 0 for a stored block with more to
    // follow.
    out += static_cast<char>(last ? 1 : 0);
    // LEN goes little-endian, then its one's complement NLEN, which a decoder checks against LEN.
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xff);
    out += static_cast<char>((~n >> 8) & 0xff);
    out += raw.substr(at, n);
    at += n;
  } while (at < raw.size());
  return out + be32(adler32(raw));
}

const std::string signature = "\x89PNG\r\n\x1a\n";

std::string ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour_type) {
  // The three zero bytes are the compression, filter and interlace methods, all zero, so there is
  // no interlacing.
  return chunk("IHDR", be32(width) + be32(height) + static_cast<char>(depth) + static_cast<char>(colour_type) +
                           std::string(3, '\0'));
}

// `rows`: each row's packed samples, without the filter byte.
std::string make_png(std::uint32_t width, int depth, int colour_type, const std::vector<std::string>& rows,
                     const std::string& before_data = "") {
  std::string raw;
  // Filter type 0 (None) goes before every row, so the stored bytes are the samples as given. The
  // height is the number of rows.
  for (const auto& row : rows) raw += '\0' + row;
  return signature + ihdr(width, static_cast<std::uint32_t>(rows.size()), depth, colour_type) + before_data +
         chunk("IDAT", stored_zlib(raw)) + chunk("IEND", "");
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s += static_cast<char>(v);
  return s;
}

TEST(Png, EveryColourTypeComesOutAsEightBitRgba) {
  struct Case {
    const char* what;
    std::string file;
    std::uint32_t width, height;
    Bytes rgba;
  };
  // Gray is copied into R, G and B, and missing alpha becomes 255. 1-bit 0b101 gives white, black,
  // white, with the trailing bits as padding. A palette index past the tRNS list stays opaque, so
  // index 2 keeps 255. Each 16-bit expectation is the sample's high byte, e.g. 0x4000 gives 0x40.
  const std::vector<Case> cases = {
      {"rgba", make_png(2, 8, 6, {bytes({1, 2, 3, 4, 250, 251, 252, 253})}), 2, 1, {1, 2, 3, 4, 250, 251, 252, 253}},
      {"rgb", make_png(1, 8, 2, {bytes({10, 20, 30}), bytes({40, 50, 60})}), 1, 2, {10, 20, 30, 255, 40, 50, 60, 255}},
      {"gray", make_png(2, 8, 0, {bytes({77, 0})}), 2, 1, {77, 77, 77, 255, 0, 0, 0, 255}},
      {"gray and alpha", make_png(1, 8, 4, {bytes({200, 100})}), 1, 1, {200, 200, 200, 100}},
      {"1-bit gray", make_png(3, 1, 0, {bytes({0b10100000})}), 3, 1, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"palette with transparency",
       make_png(3, 8, 3, {bytes({0, 1, 2})},
                chunk("PLTE", bytes({255, 0, 0, 0, 255, 0, 0, 0, 255})) + chunk("tRNS", bytes({255, 0}))),
       3, 1, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255}},
      {"16-bit rgba, extremes", make_png(1, 16, 6, {bytes({0xff, 0xff, 0, 0, 0xff, 0xff, 0xff, 0xff})}), 1, 1,
       {255, 0, 255, 255}},
      // No gamma chunk: the samples are scaled, not taken as linear light.
      {"16-bit rgba, middle values", make_png(1, 16, 6, {bytes({0x80, 0x80, 0x40, 0x00, 0x12, 0x34, 0x80, 0x00})}),
       1, 1, {0x80, 0x40, 0x12, 0x80}},
      {"16-bit gray", make_png(1, 16, 0, {bytes({0x80, 0x80})}), 1, 1, {0x80, 0x80, 0x80, 255}},
  };
  for (const auto& c : cases) {
    auto image = base::png::decode_rgba(c.file);
    // ASSERT ends the whole test at the first case that fails to decode, before the value is
    // dereferenced.
    ASSERT_TRUE(image.has_value()) << c.what << ": " << image.error();
    EXPECT_EQ(image->width, c.width) << c.what;
    EXPECT_EQ(image->height, c.height) << c.what;
    EXPECT_EQ(image->rgba, c.rgba) << c.what;
  }
}

TEST(Png, TheBrandMarkDecodesAtItsOwnSize) {
  // The path is found relative to this source file, so the image is read from the source tree
  // whatever the working directory.
  const auto mark = std::filesystem::path(__FILE__).parent_path() / "../../../ui/verdle-mark.png";
  const auto file = base::files::read_all(mark);
  ASSERT_TRUE(file.has_value()) << mark;
  ASSERT_TRUE(base::png::has_signature(*file));
  auto image = base::png::decode_rgba(*file);
  ASSERT_TRUE(image.has_value()) << image.error();
  // The width and height as the file's header gives them.
  auto header_number = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>((*file)[i]);
    return v;
  };
  // Offset 16 is 8 signature bytes plus IHDR's 4-byte length and 4-byte type. The height follows
  // at 20.
  EXPECT_EQ(image->width, header_number(16));
  EXPECT_EQ(image->height, header_number(20));
  // The size is multiplied in size_t, so a large image cannot overflow 32 bits.
  EXPECT_EQ(image->rgba.size(), std::size_t{image->width} * image->height * 4);
}

TEST(Png, AnythingElseIsRefused) {
  const std::string good = make_png(1, 8, 6, {bytes({1, 2, 3, 4})});
  std::string bad_crc = good;
  // 29 = 8 signature + 4 length + 4 type + 13 data bytes, so one bit of the first CRC byte flips
  // while the header fields stay valid.
  bad_crc[29] = static_cast<char>(bad_crc[29] ^ 1);  // inside IHDR's CRC
  struct Case {
    const char* what;
    std::string file;
  };
  // "cut short" drops the last 20 bytes: the 12-byte IEND, IDAT's CRC and the Adler-32 at the end
  // of its zlib data. Bit depth 4 is not one PNG permits for colour type 2.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"JPEG", bytes({0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0}) + std::string(40, '\0')},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>"},
      {"signature only", signature},
      {"a signature short by a byte", signature.substr(0, 7)},
      {"no image data", signature + ihdr(1, 1, 8, 6) + chunk("IEND", "")},
      {"cut short", good.substr(0, good.size() - 20)},
      {"damaged header", bad_crc},
      {"bad bit depth for rgb", make_png(1, 4, 2, {bytes({1})})},
  };
  for (const auto& c : cases) {
    auto image = base::png::decode_rgba(c.file);
    EXPECT_FALSE(image.has_value()) << c.what;
    // This guards error(), which is only meaningful when no value is present.
    if (!image) {
      EXPECT_FALSE(image.error().empty()) << c.what;
    }
  }
}

TEST(Png, AHugePictureIsRefusedBeforeItsPixelsAreMade) {
  // A valid header that claims 100000 x 100000 pixels: 40 GB as RGBA.
  const std::string file = signature + ihdr(100000, 100000, 8, 6) + chunk("IDAT", stored_zlib("")) + chunk("IEND", "");
  // The IDAT holds an empty stream, so the refusal has to come from the header's dimensions alone.
  auto image = base::png::decode_rgba(file);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error(), "the picture is too large");
}

}  // namespace
