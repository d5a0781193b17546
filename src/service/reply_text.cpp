/*
 * Turns a reply body into valid UTF-8, close to the Encoding Standard's rules. decode_reply_text
 * lets a byte order mark decide first. Otherwise it takes the charset from Content-Type through
 * charset_parameter and encoding_for_label, falling back to UTF-8. decode_as sends UTF-16,
 * windows-1252, x-user-defined and "replacement" to decoders written here, and every other
 * canonical name to iconv through the converters table. If no converter opens,
 * base::text::to_valid_utf8 is used, so every path returns a string.
 */
#include "service/reply_text.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/text.h"

namespace service {

namespace {

// One pair shape serves both tables: in `labels` it maps a label to a canonical encoding name, and
// in `converters` it maps that name to the name iconv is opened with.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// Every label of the Encoding Standard with the encoding it names.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The C library's converter for the encodings decoded through it. Where the Encoding
// Standard widened a legacy table (GBK, Big5, Shift_JIS, EUC-KR), the wider table is named.
constexpr Label converters[] = {
    {"IBM866", "IBM866"},           {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},           {"macintosh", "MACINTOSH"},     {"windows-874", "WINDOWS-874"},
    {"windows-1250", "CP1250"},     {"windows-1251", "CP1251"},     {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},     {"windows-1255", "CP1255"},     {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},     {"windows-1258", "CP1258"},     {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"GBK", "GB18030"},             {"gb18030", "GB18030"},         {"Big5", "BIG5-HKSCS"},
    {"EUC-JP", "EUC-JP"},           {"ISO-2022-JP", "ISO-2022-JP"}, {"Shift_JIS", "CP932"},
    {"EUC-KR", "CP949"},
};

// Written in place of any input that cannot be decoded.
constexpr char32_t replacement_char = 0xFFFD;

// windows-1252 differs from Latin-1 only in 0x80..0x9F; its five holes keep the C1 code.
constexpr std::array<char16_t, 32> cp1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// is_ascii_space trims charset labels and includes form feed. is_http_space is the narrower set
// allowed around Content-Type parameters.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_http_space(char c) { return c == ' ' || c == '\t'; }

// Lowercases only A..Z, without the locale, so bytes above 0x7F compare exactly as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for ASCII letters only, e.g. "Shift_JIS" matches "shift_jis". Names of
// different lengths fail before any byte is compared.
bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The HTTP token characters: letters, digits and the listed punctuation. Space, '/', ';', '=' and
// '"' end a token.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a token at `at`; empty when there is none.
std::string_view read_token(std::string_view s, std::size_t& at) {
  // `at` moves past the token. When s[at] is not a token character, the result is empty and `at`
  // is unchanged, which callers test as "no token here".
  const std::size_t from = at;
  while (at < s.size() && is_token_char(s[at])) ++at;
  return s.substr(from, at - from);
}

void skip_space(std::string_view s, std::size_t& at) {
  while (at < s.size() && is_http_space(s[at])) ++at;
}

// Bytes below 0x80 and from 0xA0 up keep their own code point. For example, 0xE9 gives U+00E9 (two
// UTF-8 bytes). 0x80 reads cp1252_high[0] and gives U+20AC (three bytes), so the reserve is only a
// lower bound.
std::string decode_cp1252(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (const char c : body) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9F) {
      base::text::append_utf8(out, cp1252_high[b - 0x80]);
    } else {
      base::text::append_utf8(out, b);
    }
  }
  return out;
}

// ASCII passes through unchanged. A high byte b maps to U+F780 + (b - 0x80), so 0x80 gives U+F780
// and 0xFF gives U+F7FF.
std::string decode_user_defined(std::string_view body) {
  std::string out;
  for (const char c : body) {
    const auto b = static_cast<unsigned char>(c);
    base::text::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
  }
  return out;
}

// Reads the body two bytes at a time. A lead surrogate is held in `lead` until the next unit shows
// whether a trail follows it.
std::string decode_utf16(std::string_view body, bool big_endian) {
  std::string out;
  std::optional<char16_t> lead;
  std::size_t i = 0;
  for (; i + 1 < body.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(body[i]);
    const auto b1 = static_cast<unsigned char>(body[i + 1]);
    // `big_endian` picks which byte is high. For example, bytes 0x41 0x00 give 0x0041 in
    // little-endian and 0x4100 in big-endian.
    const auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Example: lead 0xD83D and trail 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        base::text::append_utf8(out, 0x10000 + ((char32_t{*lead} - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // A lead without its trail; the unit is read afresh.
      base::text::append_utf8(out, replacement_char);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      base::text::append_utf8(out, replacement_char);
    } else {
      base::text::append_utf8(out, unit);
    }
  }
  // An unpaired lead at the end, an odd last byte, or both add a single U+FFFD. For example, a
  // 3-byte body decodes bytes 0..1 and leaves i = 2 < 3.
  if (lead || i < body.size()) base::text::append_utf8(out, replacement_char);
  return out;
}

// Owns one iconv descriptor. iconv_open signals failure with (iconv_t)-1, so ok() compares against
// that and the destructor closes only a descriptor that opened. Copying is deleted so a descriptor
// is never closed twice.
class Converter {
 public:
  explicit Converter(const char* from) : cd_(::iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Through the C library; a byte it cannot take becomes U+FFFD and the next byte is tried.
std::optional<std::string> decode_with_iconv(std::string_view body, const char* name) {
  // Returns nullopt when the C library has no converter of that name, so decode_as can fall back.
  Converter converter(name);
  if (!converter.ok()) return std::nullopt;
  std::string out;
  // Output comes out in chunks of 4096 bytes. Each round appends whatever iconv wrote, even when
  // the call failed partway.
  std::array<char, 4096> buffer;
  // iconv's interface takes a mutable pointer, though it never writes the input.
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  while (in_left > 0) {
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    const std::size_t done = ::iconv(converter.get(), &in, &in_left, &to, &to_left);
    // errno is saved before out.append, which may allocate and overwrite it.
    const int why = errno;
    out.append(buffer.data(), buffer.size() - to_left);
    // A result other than -1 means all remaining input was converted.
    if (done != static_cast<std::size_t>(-1)) break;
    // E2BIG only means the buffer filled. The next round continues from where iconv stopped with
    // an empty buffer.
    if (why == E2BIG) continue;
    base::text::append_utf8(out, replacement_char);
    if (why == EINVAL) break;  // the input ends inside a sequence
    // Any other failure, such as an invalid sequence, skips exactly one byte and retries from the
    // next. A bad multi-byte run may therefore give more than one U+FFFD.
    ++in;
    --in_left;
  }
  // A stateful encoding may still hold a shift to write out.
  char* to = buffer.data();
  std::size_t to_left = buffer.size();
  // A null input asks iconv to write the reset sequence. If that call fails, nothing more is
  // appended and the text already decoded is kept.
  if (::iconv(converter.get(), nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1)) {
    out.append(buffer.data(), buffer.size() - to_left);
  }
  return out;
}

// `encoding` is a canonical name from `labels`. "replacement" gives one U+FFFD for any non-empty
// body and an empty string for an empty one. Other names look up their iconv name, e.g.
// "Shift_JIS" opens "CP932" and "GBK" opens "GB18030".
std::string decode_as(std::string_view body, std::string_view encoding) {
  if (encoding == "UTF-16LE") return decode_utf16(body, false);
  if (encoding == "UTF-16BE") return decode_utf16(body, true);
  if (encoding == "windows-1252") return decode_cp1252(body);
  if (encoding == "x-user-defined") return decode_user_defined(body);
  if (encoding == "replacement") return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  for (const Label& c : converters) {
    if (c.label != encoding) continue;
    if (auto text = decode_with_iconv(body, std::string(c.encoding).c_str())) return std::move(*text);
    // Names in `converters` are unique, so the search stops at the first match. If that converter
    // cannot be opened, the body falls through to to_valid_utf8.
    break;
  }
  return base::text::to_valid_utf8(body);
}

}  // namespace

// Trims ASCII whitespace and searches `labels` in order, ignoring ASCII case. For example, "
// Latin1 " gives "windows-1252". The returned view points into the static table. An unknown label
// gives nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  for (const Label& l : labels) {
    if (same_ascii_name(l.label, label)) return l.encoding;
  }
  return std::nullopt;
}

// Parses "type/subtype" followed by any number of "; name=value" parameters. Any malformed part
// gives nullopt, and a type with no charset parameter also gives nullopt. For example, `text/html;
// charset="ISO-8859-2"` gives ISO-8859-2, and "text/html" gives nullopt.
std::optional<std::string> charset_parameter(std::string_view s) {
  std::size_t at = 0;
  skip_space(s, at);
  if (read_token(s, at).empty() || at >= s.size() || s[at] != '/') return std::nullopt;
  ++at;
  if (read_token(s, at).empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_space(s, at);
    if (at == s.size()) return charset;
    if (s[at] != ';') return std::nullopt;
    ++at;
    skip_space(s, at);
    if (at == s.size()) return charset;  // a trailing ";"
    const std::string_view name = read_token(s, at);
    if (name.empty() || at >= s.size() || s[at] != '=') return std::nullopt;
    ++at;
    std::string value;
    // Inside quotes, a backslash takes the next character literally. A quote left open to the end
    // of the input makes the whole header count as unparsed.
    if (at < s.size() && s[at] == '"') {
      ++at;
      bool closed = false;
      while (at < s.size()) {
        const char c = s[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && at < s.size()) {
          value += s[at++];
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      value = read_token(s, at);
      if (value.empty()) return std::nullopt;
    }
    // Only the first charset is kept. Later parameters are still parsed, so a malformed one after
    // it still rejects the header.
    if (!charset && same_ascii_name(name, "charset")) charset = std::move(value);
  }
}

// A byte order mark overrides the header. A body starting FF FE is read as UTF-16LE even when
// Content-Type names ISO-8859-2, and the mark itself is dropped.
std::string decode_reply_text(std::string_view body, std::optional<std::string_view> content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return base::text::to_valid_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  // UTF-8 stays when there is no header, no charset, or a label the table does not know.
  std::string_view encoding = "UTF-8";
  if (content_type) {
    if (auto charset = charset_parameter(*content_type)) {
      if (auto named = encoding_for_label(*charset)) encoding = *named;
    }
  }
  // UTF-8 is settled here, so decode_as only ever receives the other canonical names.
  if (encoding == "UTF-8") return base::text::to_valid_utf8(body);
  return decode_as(body, encoding);
}

}  // namespace service
