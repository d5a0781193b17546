#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::text::escape_controls;
using base::text::has_control;
using base::text::is_blank;
using base::text::is_valid_utf8;
using base::text::to_lower;
using base::text::to_valid_utf8;
using base::text::trim;

const std::string kFffd = "\xEF\xBF\xBD";

struct Repair {
  std::string in;
  bool valid;
  std::string out;  // WHATWG decoding
};

class Utf8 : public testing::TestWithParam<Repair> {};

TEST_P(Utf8, ValidatesAndRepairs) {
  EXPECT_EQ(is_valid_utf8(GetParam().in), GetParam().valid);
  EXPECT_EQ(to_valid_utf8(GetParam().in), GetParam().out);
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8(GetParam().in)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8,
    testing::Values(
        Repair{"", true, ""}, Repair{"plain ascii", true, "plain ascii"},
        Repair{std::string("a\0b", 3), true, std::string("a\0b", 3)},
        Repair{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Repair{"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},           // U+10FFFF
        Repair{"\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},                   // U+FFFF
        Repair{"\xED\x9F\xBF", true, "\xED\x9F\xBF"},                   // U+D7FF
        Repair{"\x80", false, kFffd},                                   // lone continuation
        Repair{"\xC0\xAF", false, kFffd + kFffd},                       // overlong lead
        Repair{"\xC1\xBF", false, kFffd + kFffd},
        Repair{"\xE0\x80\xAF", false, kFffd + kFffd + kFffd},           // overlong 3-byte
        Repair{"\xF0\x80\x80\xAF", false, kFffd + kFffd + kFffd + kFffd},
        Repair{"\xED\xA0\x80", false, kFffd + kFffd + kFffd},           // surrogate
        Repair{"\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        Repair{"\xF5\x80", false, kFffd + kFffd},
        Repair{"\xFF" "a", false, kFffd + "a"},
        Repair{"\xE2\x82" "a", false, kFffd + "a"},                     // one subpart for two bytes
        Repair{"\xF0\x9F\x98", false, kFffd},                           // cut at the end
        Repair{"\xF0\x9F" "\xC3\xA9", false, kFffd + "\xC3\xA9"},
        Repair{"a\xE2\x82\xAC\x80z", false, "a\xE2\x82\xAC" + kFffd + "z"}));

struct Trimmed {
  std::string in;
  std::string out;
};

class Trim : public testing::TestWithParam<Trimmed> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(GetParam().in), GetParam().out);
  EXPECT_EQ(is_blank(GetParam().in), GetParam().out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trim,
    testing::Values(
        Trimmed{"", ""}, Trimmed{"   ", ""}, Trimmed{"x", "x"}, Trimmed{" \t\n\v\f\r1.2 \r\n", "1.2"},
        Trimmed{"\xC2\x85" "a b" "\xC2\xA0", "a b"},                     // U+0085, U+00A0
        Trimmed{"\xE3\x80\x80" "v1" "\xE3\x80\x80", "v1"},               // U+3000
        Trimmed{"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" "a", "a"},        // U+1680, U+2000, U+200A
        Trimmed{"a\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "a"},  // U+2028 2029 202F 205F
        Trimmed{"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},                 // U+200B is not White_Space
        Trimmed{"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                 // nor is U+FEFF
        Trimmed{"\x1C" "a", "\x1C" "a"},                                 // nor U+001C
        Trimmed{" a \xE3\x80\x80 b ", "a \xE3\x80\x80 b"},               // inner space stays
        Trimmed{"\xE3\x80\x80\xE3\x80\x80", ""}));

TEST(Trim, StopsAtInvalidBytes) {
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_FALSE(is_blank("\xC2"));
}

TEST(Controls, FoundAndEscapedTheWayJsonWritesThem) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    bool control;
    std::string shown;
  };
  const Case cases[] = {
      {"hello-notes", false, "hello-notes"},
      {"", false, ""},
      {"caf\xC3\xA9 \\u0000", false, "caf\xC3\xA9 \\u0000"},  // a written escape is only text
      {"a\0b"s, true, "a\\u0000b"},
      {"a\tb\r\n", true, "a\\u0009b\\u000d\\u000a"},
      {"\x1b[2J", true, "\\u001b[2J"},
      {"\x1f\x7f", true, "\\u001f\\u007f"},
      {"\xC2\x85\xC2\x9F", true, "\\u0085\\u009f"},       // C1 controls
      {"\xC2\xA0\xE2\x80\xA8", false, "\xC2\xA0\xE2\x80\xA8"},  // spaces, not controls
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},                // not text: shown as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_control(c.in), c.control) << c.shown;
    EXPECT_EQ(escape_controls(c.in), c.shown);
  }
}

struct Lowered {
  std::string in;
  std::string out;
};

class Lower : public testing::TestWithParam<Lowered> {};

TEST_P(Lower, SimpleCaseMapping) { EXPECT_EQ(to_lower(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, Lower,
    testing::Values(
        Lowered{"Checksum MISMATCH at 42!", "checksum mismatch at 42!"},
        Lowered{"\xC3\x80\xC3\x89\xC3\x9E\xC3\x97\xC3\x9F",            // ÀÉÞ×ß
                "\xC3\xA0\xC3\xA9\xC3\xBE\xC3\x97\xC3\x9F"},           // àéþ×ß
        Lowered{"\xC5\xB8", "\xC3\xBF"},                                 // Ÿ -> ÿ
        Lowered{"\xC4\x80\xC5\x81\xC5\xBD", "\xC4\x81\xC5\x82\xC5\xBE"},  // ĀŁŽ -> āłž
        Lowered{"\xC4\xB0", "i"},                                        // İ -> i
        Lowered{"\xCE\x91\xCE\xA3\xCE\x86\xCE\xA9", "\xCE\xB1\xCF\x83\xCE\xAC\xCF\x89"},  // ΑΣΆΩ
        Lowered{"\xD0\x81\xD0\x90\xD0\xAF\xD1\xA0", "\xD1\x91\xD0\xB0\xD1\x8F\xD1\xA1"},  // ЁАЯѠ
        Lowered{"\xE2\x84\xAA", "k"},                                    // Kelvin sign
        Lowered{"\xEF\xBC\xA1", "\xEF\xBD\x81"},                         // fullwidth A
        Lowered{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                 // Deseret
        Lowered{"already lower \xC3\xA9", "already lower \xC3\xA9"},
        Lowered{"A\xFF" "B", "a\xFF" "b"}));                             // invalid bytes kept

}  // namespace
