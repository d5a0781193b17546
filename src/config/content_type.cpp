/*
 * Decides the Content-Type of a served body. type_by_signature compares the leading bytes against
 * an ordered list of file signatures, then falls back to a whitespace-skipping HTML tag check and
 * to XML and shebang prefixes. type_by_extension maps the text after the path's last "." through a
 * small table. content_type_for tries the signature first, except for SVG paths. Every comparison
 * is bound-checked, so short or empty bodies simply match nothing.
 */
#include "config/content_type.h"

#include <array>
#include <cstddef>
#include <utility>

namespace config {
namespace {

// True only when b holds magic's bytes starting at offset; a body too short for the offset plus
// the magic never matches.
bool at(std::string_view b, std::size_t offset, std::string_view magic) {
  return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic;
}

// ASCII-only; all other bytes pass through unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive match of `tag` (given in upper case) at the start of `b`, followed by a
// byte that ends a tag name, as the usual sniffing tables do.
bool tag_at(std::string_view b, std::string_view tag) {
  // At least one byte must follow the tag, and it must be a space or ">". So "<p>" matches "<P"
  // while "<pre>" does not, and a bare "<html" at the very end of a body matches nothing.
  if (b.size() <= tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (upper(b[i]) != tag[i]) return false;
  }
  const char end = b[tag.size()];
  return end == ' ' || end == '>';
}

bool is_html(std::string_view b) {
  std::size_t i = 0;
  // Leading space, tab, LF, CR and FF are skipped before the tags are compared.
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) {
    ++i;
  }
  b.remove_prefix(i);
  // Because of tag_at's terminator rule, "<!--" counts only when a space or ">" follows it.
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",      "<BODY",   "<BR", "<P",   "<!--"};
  for (auto tag : tags) {
    if (tag_at(b, tag)) return true;
  }
  return false;
}

bool is_mp4(std::string_view b) {
  // Needs "ftyp" at offset 4 and at least 12 bytes, so that a brand at offset 8 can be compared.
  if (!at(b, 4, "ftyp") || b.size() < 12) return false;
  static constexpr std::array<std::string_view, 9> brands = {"isom", "iso2", "mp41", "mp42", "avc1",
                                                            "dash", "M4V ", "MSNV", "3gp5"};
  for (auto brand : brands) {
    if (at(b, 8, brand)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> type_by_signature(std::string_view b) {
  using namespace std::string_view_literals;
  // Images.
  if (at(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (at(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return "image/gif";
  if (at(b, 0, "RIFF") && at(b, 8, "WEBP")) return "image/webp";
  if (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv)) return "image/tiff";
  if (at(b, 0, "BM")) return "image/bmp";
  if (at(b, 0, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  if (at(b, 0, "8BPS")) return "image/vnd.adobe.photoshop";
  // AVIF and HEIF brands are tested before is_mp4, whose brand list lacks them, so these files are
  // answered as images, not video.
  if (at(b, 4, "ftypavif")) return "image/avif";
  if (at(b, 4, "ftypheic") || at(b, 4, "ftypheix") || at(b, 4, "ftypmif1")) return "image/heif";
  // Fonts.
  if (at(b, 0, "wOFF")) return "application/font-woff";
  if (at(b, 0, "wOF2")) return "application/font-woff";
  if (at(b, 0, "\0\1\0\0\0"sv) || at(b, 0, "true")) return "application/font-sfnt";
  if (at(b, 0, "OTTO")) return "application/font-sfnt";
  // Audio and video.
  if (is_mp4(b)) return "video/mp4";
  if (at(b, 0, "\x1A\x45\xDF\xA3"sv)) {
    // This prefix is shared by WebM and Matroska; finding "webm" within the first 64 bytes picks
    // video/webm.
    return b.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  }
  if (at(b, 0, "ID3") || at(b, 0, "\xFF\xFB"sv)) return "audio/mpeg";
  if (at(b, 0, "OggS")) return "audio/ogg";
  if (at(b, 0, "fLaC")) return "audio/x-flac";
  if (at(b, 0, "RIFF") && at(b, 8, "WAVE")) return "audio/x-wav";
  // Archives and documents.
  if (at(b, 0, "%PDF")) return "application/pdf";
  if (at(b, 0, "PK\3\4"sv) || at(b, 0, "PK\5\6"sv) || at(b, 0, "PK\7\10"sv)) return "application/zip";
  if (at(b, 0, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (at(b, 0, "BZh")) return "application/x-bzip2";
  if (at(b, 0, "\xFD" "7zXZ\0"sv)) return "application/x-xz";
  if (at(b, 0, "7z\xBC\xAF\x27\x1C"sv)) return "application/x-7z-compressed";
  if (at(b, 0, "Rar!\x1A\x07"sv)) return "application/vnd.rar";
  if (at(b, 0, "\x28\xB5\x2F\xFD"sv)) return "application/zstd";
  // The tar marker sits at offset 257, so only bodies of at least 262 bytes can match it.
  if (at(b, 257, "ustar")) return "application/x-tar";
  if (at(b, 0, "{\\rtf")) return "application/rtf";
  if (at(b, 0, "SQLite format 3\0"sv)) return "application/vnd.sqlite3";
  // Programs.
  if (at(b, 0, "\0asm"sv)) return "application/wasm";
  if (at(b, 0, "\x7F" "ELF"sv)) return "application/x-executable";
  if (at(b, 0, "MZ")) return "application/vnd.microsoft.portable-executable";
  if (at(b, 0, "\xCA\xFE\xBA\xBE"sv)) return "application/java";
  // Text.
  if (is_html(b)) return "text/html";
  if (at(b, 0, "<?xml ")) return "text/xml";
  if (at(b, 0, "#!")) return "text/x-shellscript";
  return std::nullopt;
}

std::string_view type_by_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  // With no "." at all, the path is taken as a page and answered as HTML.
  if (dot == std::string_view::npos) return "text/html";
  // The last "." in the whole path is used. So "v1.2/app" gives "2/app", which is not in the table
  // and falls through to "text/html". Matching is case-sensitive, so "CSS" falls through as well.
  const std::string_view ext = path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& [e, type] : table) {
    if (e == ext) return type;
  }
  return "text/html";
}

std::string_view content_type_for(std::string_view path, std::string_view body) {
  // An SVG's text would sniff as "text/xml" or even as HTML, so SVG paths go straight to the
  // extension table.
  if (!path.ends_with(".svg")) {
    if (auto sniffed = type_by_signature(body)) return *sniffed;
  }
  return type_by_extension(path);
}

}  // namespace config
