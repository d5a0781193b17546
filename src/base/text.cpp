/*
 * Byte-level UTF-8 helpers that all rest on one decoder, step. Each scanning function calls step
 * in a loop and advances by the length it reports, so valid and invalid input alike is consumed
 * without overlap. Validation, repair, control detection and escaping differ only in what they do
 * with a step that succeeded or failed. trim and split_white treat failed steps as ordinary
 * non-space text. Lower-casing decodes each code point, maps it through glibc's C.UTF-8 locale,
 * re-encodes it with append_utf8, and copies invalid bytes through unchanged.
 */
#include "base/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstddef>

namespace base::text {

namespace {

struct Step {
  std::size_t len;  // bytes taken: the sequence, or the maximal invalid subpart
  char32_t cp;
  bool ok;
};

// Decodes one code point at `i`. Follows the WHATWG UTF-8 decoder: a failed sequence
// covers its lead byte and the continuation bytes that were still acceptable, so that the
// offending byte starts the next step.
Step step(std::string_view s, std::size_t i) {
  // Precondition: i < s.size(); every caller loops only while i is in range.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, b, true};
  int need = 0;
  char32_t cp = 0;
  // lo and hi bound only the first continuation byte and then reset to 0x80..0xBF. For E0 80, 0x80
  // is below 0xA0, so the step fails at once with len 1; 80 is then decoded as a lone continuation
  // byte, and the two bytes give two failed steps.
  unsigned lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0Fu;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07u;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Continuation bytes, the overlong leads C0 and C1, and F5 to FF never start a sequence, so
    // they fail alone with len 1.
    return {1, 0, false};
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    // A sequence cut off by the end of the input fails as one step: E2 82 as the last two bytes
    // gives len 2.
    if (j >= s.size()) return {j - i, 0, false};
    const auto c = static_cast<unsigned char>(s[j]);
    if (c < lo || c > hi) return {j - i, 0, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  return {j - i, cp, true};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Every value accepted here is below 0xA0, which escape_controls relies on to write only two hex
// digits.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// glibc's C.UTF-8 carries the Unicode simple case mappings, and unlike the user's locale
// it does not depend on the desktop's language settings.
char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // The locale is created once, on first use. If it cannot be made, non-ASCII code points come
  // back unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (!utf8) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

// Writes the bytes without any range checks. U+00E9 takes the two-byte branch: 0xC0|3 gives C3 and
// 0x80|0x29 gives A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (!st.ok) return false;
    i += st.len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (st.ok) {
      out.append(s.substr(i, st.len));
    } else {
      // A failed step of any length becomes a single U+FFFD, so E0 80 yields two replacements and
      // a truncated E2 82 yields one.
      out += "\xEF\xBF\xBD";
    }
    i += st.len;
  }
  return out;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (st.ok && is_control(st.cp)) return true;
    i += st.len;
  }
  return false;
}

std::string escape_controls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (!st.ok) {
      out += "\xEF\xBF\xBD";
    } else if (is_control(st.cp)) {
      out += "\\u00";
      out += kHex[st.cp >> 4];
      out += kHex[st.cp & 0xF];
    } else {
      out.append(s.substr(i, st.len));
    }
    i += st.len;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Step st = step(s, begin);
    // An invalid sequence stops the trimming just as non-space text does.
    if (!st.ok || !is_white_space(st.cp)) break;
    begin += st.len;
  }
  // Forward again to the end of the last non-space: simpler than decoding backwards.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    const Step st = step(s, i);
    i += st.len;
    // end moves past each non-space step, so white space after the last one is left out. For "  a
    // b  ", begin is 2 and end is 5, giving "a b".
    if (!st.ok || !is_white_space(st.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    const bool white = st.ok && is_white_space(st.cp);
    if (white && in_piece) {
      pieces.push_back(s.substr(start, i - start));
      in_piece = false;
    } else if (!white && !in_piece) {
      start = i;
      in_piece = true;
    }
    i += st.len;
  }
  // A piece that runs to the end of s is closed here.
  if (in_piece) pieces.push_back(s.substr(start));
  return pieces;
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (st.ok) {
      append_utf8(out, lower(st.cp));
    } else {
      out.append(s.substr(i, st.len));  // left as it was
    }
    i += st.len;
  }
  return out;
}

std::optional<unsigned> parse_bounded(std::string_view s, unsigned most) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // The check runs after each digit, so the value never grows past most*10+9 before it is
    // refused. With most 10, "12" stops at 12 and fails, and "+007" gives 7. Leading zeros are
    // allowed, and a lone "+" is empty after the strip and refused.
    if (value > most) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

}  // namespace base::text
