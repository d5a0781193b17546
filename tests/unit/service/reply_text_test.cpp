/*
 * Tests the three steps that turn a service reply body into UTF-8 text. encoding_for_label maps a
 * charset label to an encoding name, charset_parameter pulls that label out of a Content-Type, and
 * decode_reply_text puts them together. In decode_reply_text a byte-order mark comes first, then
 * the label, and last a plain UTF-8 read in which bytes that do not decode become replacement
 * sequences.
 */
#include "service/reply_text.h"

#include <gtest/gtest.h>

#include <string>

namespace service {
namespace {

// Labels match without regard to case or surrounding whitespace, and several labels share one
// encoding. Near misses such as "latin-1" or "utf 8", and the empty string, give nullopt rather
// than a guess.
TEST(EncodingLabels, LabelsNameTheirEncoding) {
  struct Case {
    const char* label;
    const char* encoding;
  };
  for (const Case& c : {
           Case{"utf-8", "UTF-8"}, Case{"UTF8", "UTF-8"}, Case{" \tUnicode-1-1-UTF-8\n", "UTF-8"},
           Case{"ISO-8859-1", "windows-1252"}, Case{"latin1", "windows-1252"}, Case{"us-ascii", "windows-1252"},
           Case{"iso-8859-9", "windows-1254"}, Case{"tis-620", "windows-874"}, Case{"gb2312", "GBK"},
           Case{"shift_jis", "Shift_JIS"}, Case{"windows-949", "EUC-KR"}, Case{"utf-16", "UTF-16LE"},
           Case{"unicodefffe", "UTF-16BE"}, Case{"iso-2022-kr", "replacement"}, Case{"logical", "ISO-8859-8-I"},
       }) {
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
  }
  // Each of these must be refused outright, not mapped to a nearby encoding.
  for (const char* label : {"", "utf-7", "latin-1", "utf 8", "x-unknown", "utf-32"}) {
    EXPECT_EQ(encoding_for_label(label), std::nullopt) << label;
  }
}

// The parameter name matches in any case and quotes around the value are dropped. When charset
// appears twice the first one wins. A malformed type or subtype, a charset with no '=', or an
// unclosed quote gives nullopt instead of a partial value.
TEST(EncodingLabels, TheCharsetParameterOfAMediaType) {
  struct Case {
    const char* content_type;
    std::optional<std::string> charset;
  };
  for (const Case& c : {
           Case{"application/json; charset=utf-8", "utf-8"},
           Case{"text/plain;CHARSET=\"ISO-8859-1\"", "ISO-8859-1"},
           Case{"text/plain; format=flowed; charset=koi8-r", "koi8-r"},
           Case{"text/plain; charset=a; charset=b", "a"},
           Case{"text/plain;", std::nullopt},
           Case{"application/json", std::nullopt},
           Case{"json; charset=utf-8", std::nullopt},
           Case{"text/ plain; charset=utf-8", std::nullopt},
           Case{"text/plain; charset", std::nullopt},
           Case{"text/plain; charset=\"open", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
  }
}

// Each case is a body, an optional Content-Type and the expected UTF-8. An unknown label and an
// unparseable media type both fall back to the UTF-8 read. A label naming the replacement encoding
// turns any non-empty body into a single replacement sequence and leaves an empty body empty.
TEST(ReplyText, TheLabelTheMarkAndTheFallback) {
  struct Case {
    std::string body;
    std::optional<std::string_view> content_type;
    std::string text;
  };
  for (const Case& c : {
           Case{"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
           // ISO-8859-1 is read as windows-1252: 0x80 is the euro sign.
           Case{"caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},
           // windows-1252's holes keep their C1 code point.
           Case{"\x81", "text/plain; charset=windows-1252", "\xC2\x81"},
           Case{"caf\xE9", "text/plain; charset=no-such-thing", "caf\xEF\xBF\xBD"},
           Case{"caf\xE9", "not a media type; charset=latin1", "caf\xEF\xBF\xBD"},
           // A byte-order mark wins over the label and is dropped.
           Case{"\xEF\xBB\xBF{}", "application/json; charset=latin1", "{}"},
           Case{std::string("\xFF\xFE{\0}\0", 6), "application/json; charset=utf-8", "{}"},
           Case{std::string("\xFE\xFF\0{\0}", 6), std::nullopt, "{}"},
           Case{std::string("\x3D\xD8\x00\xDE", 4), "text/plain; charset=utf-16le", "\xF0\x9F\x98\x80"},
           // A lead surrogate with no trail, and an odd last byte.
           Case{std::string("\x3D\xD8\x41\x00\x42", 5), "text/plain; charset=utf-16le", "\xEF\xBF\xBD" "A\xEF\xBF\xBD"},
           Case{"\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
           Case{"\xC1\xD2", "text/plain; charset=koi8-r", "\xD0\xB0\xD1\x80"},
           Case{"a\xFF" "b", "text/plain; charset=iso-8859-6", "a\xEF\xBF\xBD" "b"},
           Case{"abc", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
           Case{"", "text/plain; charset=iso-2022-kr", ""},
           Case{"a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
           Case{"ok\xC3", std::nullopt, "ok\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(decode_reply_text(c.body, c.content_type), c.text) << c.content_type.value_or("(none)");
  }
}

}  // namespace
}  // namespace service
