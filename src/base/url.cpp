/*
 * Parses absolute URLs, with no base, into a Url along the lines of the WHATWG URL standard, and
 * href writes them back out. parse first trims C0 controls and spaces from both ends, drops tabs
 * and newlines, and repairs invalid UTF-8. A single-pass state machine in Parser::run then
 * collects each component in a buffer and percent-encodes it with that component's set. Hosts of
 * special schemes are percent-decoded, passed through a partial UTS #46 mapping and Punycode, and
 * then checked for an IPv4 form; bracketed hosts are read as IPv6. Path segments are gathered
 * separately, with dot segments resolved as they arrive, and joined into the path only at the end.
 */
#include "base/url.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace base::url {

namespace {

// The character readers return this past the end of the input, so a state can handle the end like
// any other character.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  // Only meaningful after is_hex. Letters go through lower first, so 'B' and 'b' both give 11.
  return lower(static_cast<char>(c)) - 'a' + 10;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, each a superset of the one before it.
enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set set) {
  // Every set includes C0 controls, DEL and all bytes above 0x7E, so each byte of a non-ASCII
  // UTF-8 sequence is percent-encoded whatever the set.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::c0:
      return false;
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return in_set(c, Set::query) || c == '\'';
    case Set::path:
      return in_set(c, Set::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      // The range '[' to '^' covers [, \, ] and ^.
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, unsigned char c, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Uses upper-case hex: a space becomes %20 and the byte 0xE9 becomes %E9.
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' that is not followed by two hex digits is kept literally, as in "100%" or "%zz".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) {
  // This check runs on the final ASCII host, after Punycode. A '%' that survived percent-decoding,
  // for example from %25, is refused here.
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- Punycode (RFC 3492) ----

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;

// Bias adaptation from RFC 3492. The first call divides delta by the damping factor 700, later
// calls divide by 2, and the result is then scaled by the number of points so far. The loop counts
// the base-35 divisions needed to bring delta down to 455, and the return value sets the
// thresholds t for the next integer.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// Digit values 0 to 25 map to 'a'..'z', and 26 to 35 map to '0'..'9'.
char digit_char(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

// Basic code points are copied first, in order. Each non-basic code point is then written as a
// delta from the previous insertion state. For "bücher" the output begins "bcher-", and the single
// ü adds the trailing digits.
std::optional<std::string> punycode_encode(const std::vector<char32_t>& input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  // The delimiter is written only when there are basic code points; a label of only non-basic code
  // points has no '-'.
  if (basic > 0) out += '-';
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    // m is the smallest code point not yet handled. delta grows by (m - n) times the number of
    // handled points plus one, and this is checked first so the 32-bit sum cannot wrap.
    std::uint32_t m = 0xFFFFFFFF;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    if ((m - n) > (0xFFFFFFFF - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      // Each smaller code point passed over adds one to delta; a wrap to zero is treated as
      // overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        // Writes q as a variable-length integer. Digits whose value reaches the threshold t carry
        // on, and the first digit below t ends it.
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
          if (q < t) break;
          out += digit_char(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += digit_char(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::vector<char32_t>> punycode_decode(std::string_view in) {
  std::vector<char32_t> out;
  // The last '-' splits the basic part from the encoded part. When there is no '-', or it sits at
  // position 0, b is 0 and decoding starts at the first character, where a leading '-' then fails
  // as a digit.
  std::size_t b = in.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (std::size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(in[j]) >= 0x80) return std::nullopt;
    out.push_back(static_cast<unsigned char>(in[j]));
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (std::size_t pos = b > 0 ? b + 1 : 0; pos < in.size();) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return std::nullopt;
      const char c = lower(in[pos++]);
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
      else if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0') + 26;
      else return std::nullopt;
      // This guard runs before i grows by digit * w, and w is checked in the same way before it is
      // multiplied.
      if (digit > (0xFFFFFFFF - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
      if (digit < t) break;
      if (w > 0xFFFFFFFF / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // count is the output length after this insertion. i divided by count is how far n moves, and
    // the remainder is the insertion position.
    const auto count = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > 0x10FFFF - n) return std::nullopt;
    n += i / count;
    i %= count;
    // Surrogates and values above U+10FFFF fail the label, since they are not code points that can
    // be inserted.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, n);
    ++i;
  }
  return out;
}

// ---- UTF-8 ----

std::vector<char32_t> decode_utf8(std::string_view s) {  // s must be valid UTF-8
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte alone: one byte below 0x80, two below 0xE0,
    // three below 0xF0, otherwise four.
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// ---- Domain to ASCII ----

// Combining marks (NFC would compose them) and compatibility characters (NFKC would map
// them): without those tables a host holding them is refused rather than encoded wrongly.
bool needs_full_mapping(char32_t cp) {
  struct Range {
    char32_t from, to;
  };
  static constexpr Range kRanges[] = {
      {0x00A0, 0x00BF}, {0x0132, 0x0133}, {0x013F, 0x0140}, {0x0149, 0x0149}, {0x017F, 0x017F},
      {0x01C4, 0x01CC}, {0x01F1, 0x01F3}, {0x02B0, 0x036F}, {0x1100, 0x11FF}, {0x1AB0, 0x1AFF},
      {0x1D00, 0x1DFF}, {0x2000, 0x2BFF}, {0x3000, 0x303F}, {0x3130, 0x318F}, {0x3200, 0x33FF},
      {0xF900, 0xFAFF}, {0xFB00, 0xFDFF}, {0xFE10, 0xFE6F}, {0xFF00, 0xFFEF},
      {0x1D400, 0x1D7FF}, {0x1F100, 0x1F1FF}, {0x2F800, 0x2FA1F}};
  for (const auto& r : kRanges)
    if (cp >= r.from && cp <= r.to) return true;
  return false;
}

// The part of the UTS #46 mapping a launcher meets in practice. Anything this does not know
// is passed on as is, so rare scripts may differ from a full IDNA implementation.
std::optional<std::string> map_domain(std::string_view utf8) {
  std::string mapped;
  for (char32_t cp : decode_utf8(utf8)) {
    // Ideographic and half-width full stops become '.', so they split labels just as an ASCII dot
    // does.
    if (cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) cp = '.';
    else if (cp >= 0xFF01 && cp <= 0xFF5E) cp = cp - 0xFF01 + 0x21;  // full-width ASCII
    if (cp == 0x00AD || cp == 0x034F || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF ||
        cp == 0x200B)
      continue;  // ignored by the mapping
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x200C || cp == 0x200D || cp == 0xFFFD ||
        (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000 || (cp & 0xFFFE) == 0xFFFE)
      return std::nullopt;  // disallowed, or joiners outside the contexts that allow them
    if (needs_full_mapping(cp)) return std::nullopt;
    // U+0130 is handled before append_utf8 so that it becomes i followed by U+0307, rather than
    // the single code point simple lower-casing would give.
    if (cp == 0x0130) {
      mapped += "i\xCC\x87";  // full case mapping: i + combining dot above
      continue;
    }
    base::text::append_utf8(mapped, cp);
  }
  // Lower-casing runs once over the whole mapped string, which lowers the ASCII letters too.
  return text::to_lower(mapped);
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string lowered;
  // A pure ASCII host skips the mapping and is only lower-cased byte by byte.
  if (is_ascii(domain)) {
    for (char c : domain) lowered += lower(c);
  } else {
    auto m = map_domain(domain);
    if (!m) return std::unexpected("disallowed code point in host");
    lowered = std::move(*m);
  }
  std::string out;
  std::size_t start = 0;
  while (true) {
    // npos as the length takes the rest of the string for the last label. An empty label between
    // two dots passes through as empty.
    const std::size_t dot = lowered.find('.', start);
    const std::string_view label =
        std::string_view(lowered).substr(start, dot == std::string::npos ? dot : dot - start);
    // Labels are compared after lower-casing, so "XN--" also counts.
    if (label.starts_with("xn--")) {
      // An encoded label must decode, and to something this mapping leaves unchanged.
      auto decoded = punycode_decode(label.substr(4));
      if (!decoded || decoded->empty()) return std::unexpected("invalid punycode label");
      std::string utf8;
      bool non_ascii = false;
      for (char32_t cp : *decoded) {
        non_ascii = non_ascii || cp >= 0x80;
        base::text::append_utf8(utf8, cp);
      }
      // A label that decodes to ASCII code points only is refused, as is one the mapping changes
      // or rejects, such as one holding upper-case letters.
      auto remapped = non_ascii ? map_domain(utf8) : std::nullopt;
      if (!remapped || *remapped != utf8) return std::unexpected("invalid punycode label");
      // The label is kept in its encoded form, not encoded again.
      out += label;
    } else if (!is_ascii(label)) {
      auto encoded = punycode_encode(decode_utf8(label));
      if (!encoded) return std::unexpected("punycode overflow");
      out += "xn--" + *encoded;
    } else {
      out += label;
    }
    if (dot == std::string::npos) break;
    out += '.';
    start = dot + 1;
  }
  // Reached when the input is empty, or when map_domain ignored all of its characters.
  if (out.empty()) return std::unexpected("empty host");
  // The check covers the whole result, dots included.
  for (char c : out)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return std::unexpected("forbidden code point in host");
  return out;
}

// ---- IPv4 ----

// Numbers beyond 2^32 are clamped; they fail either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number. "." alone leaves an empty
  // last part, which gives false.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  // Also true for hex and octal forms, so "example.0x1" is sent to parse_ipv4 and fails there on
  // "example".
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected("invalid IPv4 number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected("IPv4 part out of range");
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  // The leading numbers go to the top bytes in order: the first at bits 24 to 31, the second at 16
  // to 23, and so on.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// ---- IPv6 ----

std::expected<std::string, std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof;
  };
  const auto fail = std::unexpected<std::string>("invalid IPv6 address");
  // A leading ':' must be part of "::". The zero run then starts at piece 1, and compress records
  // that position.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail;
    // A ':' at the start of a piece is the second half of a "::", and only one compression is
    // allowed.
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // A piece takes at most four hex digits. A fifth is left in place, and since it is neither
    // '.', ':' nor the end, it fails below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // An embedded IPv4 tail. The digits just read are read again as decimal, and the tail must fit
    // in the last two pieces, so piece may be at most 6.
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= length;
      if (piece > 6) return fail;
      int seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return fail;
        }
        if (!is_digit(at(p))) return fail;
        while (is_digit(at(p))) {
          const int n = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = n;
          else if (ipv4_piece == 0) return fail;
          else ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        // Two dotted numbers fill one 16-bit piece: 192.168 gives 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end, after a piece, fails.
      if (at(p) == kEof) return fail;
    } else if (at(p) != kEof) {
      return fail;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Pieces read after the compression point move to the end of the array, and the gap stays zero.
  // For "1::2" the loop ends with piece 3 and compress 2, so address[2] is swapped into
  // address[7].
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // After the "::", the rest of that zero run is skipped; ignore0 clears at the first non-zero
    // piece.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // At index 0 the "::" supplies both colons; anywhere else the previous piece has already
      // written one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    // Writes lower-case hex without leading zeros; the h.empty() test makes a zero piece come out
    // as "0".
    for (unsigned v = address[i]; v || h.empty(); v >>= 4) h.insert(h.begin(), kHex[v & 0xF]);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- Host ----

std::expected<std::string, std::string> parse_host(std::string_view input, bool not_special) {
  // The brackets are stripped before parse_ipv6, which adds them back to its output.
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of non-special schemes are kept as written. Forbidden code points fail, and controls and
  // non-ASCII bytes are percent-encoded.
  if (not_special) {
    std::string out;
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c)))
        return std::unexpected("forbidden code point in host");
      append_encoded(out, static_cast<unsigned char>(c), Set::c0);
    }
    return out;
  }
  // Percent-decoding comes first, so "%41" reads as A. The result is made valid UTF-8 again
  // because decoded bytes may form invalid sequences.
  const std::string domain = text::to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Parser ----

bool is_windows_drive_letter(std::string_view s) {
  // The second character may be '|'; the path state writes it as ':' when the segment is kept.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The comparison ignores case, so "%2E" also counts. Bytes are percent-encoded before these
// checks, which is why the encoded forms must match too.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

enum class State {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes,
  path_or_authority, authority, host, port, file, file_slash, file_host, path_start, path,
  opaque_path, query, fragment,
};

// run fills url_ and segments_ and moves url_ out at the end, so each Parser serves a single run.
class Parser {
 public:
  explicit Parser(std::string input) : s_(std::move(input)) {}

  std::expected<Url, std::string> run() {
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // p_ is a member so that states can step back with --p_ to hand the current character to the
    // next state, or skip ahead. A step back from 0 wraps, and the ++ brings it back to 0, which
    // unsigned arithmetic allows. One step always runs at p_ == size, where at gives kEof.
    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case State::scheme_start:
          // Only absolute URLs are accepted, so the first character must be a letter.
          if (!is_alpha(c)) return std::unexpected("relative URL without a base");
          buffer += lower(static_cast<char>(c));
          state = State::scheme;
          break;

        case State::scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += lower(static_cast<char>(c));
          } else if (c == ':') {
            url_.scheme = std::move(buffer);
            buffer.clear();
            special_ = is_special_scheme(url_.scheme);
            if (url_.scheme == "file") {
              state = State::file;
            } else if (special_) {
              state = State::special_authority_slashes;
            } else if (at(p_ + 1) == '/') {
              state = State::path_or_authority;
              ++p_;
            } else {
              opaque_ = true;
              state = State::opaque_path;
            }
          } else {
            return std::unexpected("relative URL without a base");
          }
          break;

        case State::special_authority_slashes:
          // Two slashes are consumed here; otherwise the character is handed back. The next state
          // then skips any run of '/' and '\', so "http:/x" and "http:\\x" both reach the
          // authority.
          if (c == '/' && at(p_ + 1) == '/') {
            ++p_;
          } else {
            --p_;
          }
          state = State::special_authority_ignore_slashes;
          break;

        case State::special_authority_ignore_slashes:
          if (c != '/' && c != '\\') {
            state = State::authority;
            --p_;
          }
          break;

        case State::path_or_authority:
          if (c == '/') {
            state = State::authority;
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::authority:
          if (c == '@') {
            // A second '@' means the earlier one belonged to the credentials, so it is kept as a
            // literal %40. In "a@b@h" the username becomes "a%40b".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // Only the first ':' splits the username from the password; later ones are encoded
              // into the password.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url_.password : url_.username,
                             static_cast<unsigned char>(b), Set::userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return std::unexpected("credentials without host");
            p_ -= buffer.size() + 1;
            buffer.clear();
            state = State::host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::host:
          // A ':' inside brackets belongs to an IPv6 address, not to a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return std::unexpected("missing host");
            auto host = parse_host(buffer, !special_);
            if (!host) return std::unexpected(host.error());
            url_.host = std::move(*host);
            buffer.clear();
            state = State::port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            --p_;
            if (special_ && buffer.empty()) return std::unexpected("missing host");
            auto host = parse_host(buffer, !special_);
            if (!host) return std::unexpected(host.error());
            url_.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case State::port:
          if (is_digit(c)) {
            buffer += static_cast<char>(c);
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // The check runs after each digit, so long inputs stop early: "65536" fails, while
                // "00080" reads as 80.
                if (port > 65535) return std::unexpected("port out of range");
              }
              if (default_port(url_.scheme) != port)
                url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::path_start;
            --p_;
          } else {
            return std::unexpected("invalid port");
          }
          break;

        case State::file:
          // A file URL gets an empty host here, which file_host may replace.
          url_.host = "";
          if (c == '/' || c == '\\') {
            state = State::file_slash;
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::file_slash:
          if (c == '/' || c == '\\') {
            state = State::file_host;
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::file_host:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer)) {
              // "file://C:/x": the drive letter is the first path segment, so keep the buffer.
              state = State::path;
            } else if (buffer.empty()) {
              url_.host = "";
              state = State::path_start;
            } else {
              auto host = parse_host(buffer, false);
              if (!host) return std::unexpected(host.error());
              // A host of localhost is written as an empty host.
              url_.host = *host == "localhost" ? "" : std::move(*host);
              buffer.clear();
              state = State::path_start;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::path_start:
          // Special URLs always have a path. A leading slash or backslash is consumed here, and
          // any other character is handed to the path state.
          if (special_) {
            state = State::path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query = "";
            state = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            state = State::path;
            if (c != '/') --p_;
          }
          break;

        case State::path:
          if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special_ && c == '\\');
            // ".." drops the last segment. At the end of input, or before '?' or '#', it also
            // leaves an empty segment so the path ends in '/': "/a/b/.." gives "/a/".
            if (is_double_dot(buffer)) {
              shorten_path();
              if (!slash) segments_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              segments_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // A drive letter as the first file segment is normalised, so "C|" becomes "C:".
              if (url_.scheme == "file" && segments_.empty() && is_windows_drive_letter(buffer))
                buffer[1] = ':';
              segments_.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query = "";
              state = State::query;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::fragment;
            }
          } else {
            append_encoded(buffer, static_cast<unsigned char>(c), Set::path);
          }
          break;

        case State::opaque_path:
          if (c == '?') {
            url_.query = "";
            state = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            // Opaque paths keep every byte except controls and non-ASCII bytes, which are
            // percent-encoded.
            append_encoded(url_.path, static_cast<unsigned char>(c), Set::c0);
          }
          break;

        case State::query:
          if (c == '#') {
            url_.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            // Special schemes also percent-encode the apostrophe in the query.
            append_encoded(*url_.query, static_cast<unsigned char>(c),
                           special_ ? Set::special_query : Set::query);
          }
          break;

        case State::fragment:
          if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), Set::fragment);
          break;
      }
      // A state may step back from EOF to let the next state see it too.
      if (p_ == s_.size()) break;
    }
    // A non-opaque path is joined from its segments here; with no segments the path is empty.
    if (!opaque_) {
      url_.path.clear();
      for (const auto& seg : segments_) url_.path += "/" + seg;
    }
    return std::move(url_);
  }

 private:
  int at(std::size_t i) const {
    return i < s_.size() ? static_cast<unsigned char>(s_[i]) : kEof;
  }

  void shorten_path() {
    if (url_.scheme == "file" && segments_.size() == 1 && segments_[0].size() == 2 &&
        is_alpha(segments_[0][0]) && segments_[0][1] == ':')
      return;
    if (!segments_.empty()) segments_.pop_back();
  }

  std::string s_;
  std::size_t p_ = 0;
  Url url_;
  bool special_ = false;
  bool opaque_ = false;
  std::vector<std::string> segments_;
};

// Bytes up to 0x20 are trimmed from both ends, tabs and newlines are removed everywhere, and the
// rest is made valid UTF-8 before the parser sees it.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return text::to_valid_utf8(out);
}

}  // namespace

// file and non-special schemes have no default port, so an explicit port on them is always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  // Credentials are written only when there is a host, and the password only when it is not empty.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";  // keeps "/.//x" from reading back as a host
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse(std::string_view input) {
  return Parser(preprocess(input)).run();
}

}  // namespace base::url
