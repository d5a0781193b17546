/*
 * Tests base::json: parse(), which yields either a result holding the value and the JSON Pointers
 * of any duplicate keys, or an error description. It also tests write_compact, write_pretty,
 * write_string, write_double and describe(). Parameterized tables pair input text with the compact
 * form written back, or with a fragment the error must contain. Reading then writing checks the
 * reader, and writing then reading checks the writers. Value writes object keys sorted while
 * Ordered keeps insertion order. Integers stay signed or unsigned integers, and doubles are always
 * written with a fraction or exponent, so they read back as doubles.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

using base::json::Ordered;
using base::json::Value;
using base::json::parse;
using base::json::write_compact;
using base::json::write_double;
using base::json::write_pretty;
using base::json::write_string;

// nested(3) is "[[[]]]". The depth tests use 1000, which is accepted, and 1001, which fails at
// byte 1000, the zero-based index of the 1001st '['.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// ---- reader ----

struct Accept {
  std::string text;
  std::string compact;  // the value read, written back compact
};

class ReaderAccepts : public testing::TestWithParam<Accept> {};

// No accepted text may record any duplicates.
TEST_P(ReaderAccepts, ReadsOneValue) {
  auto r = parse(GetParam().text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(write_compact(r->value), GetParam().compact);
  EXPECT_TRUE(r->duplicates.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderAccepts,
    testing::Values(Accept{"1", "1"}, Accept{"  \t\r\n{\"a\": 1} \n", "{\"a\":1}"},
                    Accept{"{\"b\":true}\n", "{\"b\":true}"},       // a final line feed
                    Accept{"[1, 2.5, \"x\", null]   ", "[1,2.5,\"x\",null]"},  // trailing spaces
                    Accept{"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
                    Accept{"\"\\/\"", "\"/\""}, Accept{"1.0", "1.0"}, Accept{"1E2", "100.0"},
                    Accept{"-3", "-3"}, Accept{"{\"a\":{\"a\":1}}", "{\"a\":{\"a\":1}}"},
                    Accept{"{\"z\":1,\"a\":2}", "{\"a\":2,\"z\":1}"}));

struct Reject {
  std::string text;
  std::string error;  // a part of the description
};

class ReaderRejects : public testing::TestWithParam<Reject> {};

TEST_P(ReaderRejects, GivesDescription) {
  auto r = parse(GetParam().text);
  ASSERT_FALSE(r.has_value()) << "accepted: " << GetParam().text;
  EXPECT_NE(r.error().find(GetParam().error), std::string::npos) << r.error();
}

// For trailing text, the byte reported is the first one after the value that is not space, tab, CR
// or LF. In "{} {}" the value ends at byte 1 and the space is skipped, so the report is byte 3. In
// "01", "0" is the value, so "1" at byte 1 is the trailing text. A NUL is reported at its own
// index, whether it ends the value or sits where one is expected.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderRejects,
    testing::Values(
        Reject{"", "unexpected end of input"}, Reject{" \n ", "unexpected end of input"},
        Reject{"\xEF\xBB\xBF{}", "byte-order mark"},
        Reject{"{} {}", "trailing text after the value at byte 3"},
        Reject{"1 2", "trailing text after the value at byte 2"},
        Reject{"01", "trailing text after the value at byte 1"},
        Reject{"[1]]", "trailing text after the value at byte 3"},
        Reject{"{\"a\":1}x", "trailing text after the value at byte 7"},
        Reject{"\"a\"\n\n\"b\"", "trailing text after the value at byte 5"},
        Reject{"1\f", "trailing text after the value at byte 1"},  // form feed is not space
        // The lexer reads a NUL as the end of the input; what follows must still count.
        Reject{std::string("{\"a\":1}\0{\"b\":2}", 15), "trailing text after the value at byte 7"},
        Reject{std::string("{}\0xyz", 6), "trailing text after the value at byte 2"},
        Reject{std::string("1\0", 2), "trailing text after the value at byte 1"},
        Reject{std::string("\"a\" \n\0", 6), "trailing text after the value at byte 5"},
        Reject{std::string("true\0\0", 6), "trailing text after the value at byte 4"},
        Reject{std::string("\0{}", 3), "invalid JSON at byte 0"},
        Reject{std::string("[1,\0 2]", 7), "invalid JSON at byte 3"},
        Reject{std::string("{\"a\"\0:1}", 8), "invalid JSON at byte 4"},
        Reject{std::string("\"a\0b\"", 5), "control character"},
        Reject{"\f1", "invalid JSON at byte 0"}, Reject{"\xC2\xA0" "1", "invalid JSON"},
        Reject{"\"\xC0\xAF\"", "UTF-8"},          // overlong
        Reject{"\"\xED\xA0\x80\"", "UTF-8"},      // encoded surrogate
        Reject{"\"\xF4\x90\x80\x80\"", "UTF-8"},  // above U+10FFFF
        Reject{"\"\xE2\x82\"", "UTF-8"},          // cut short
        Reject{"\"\\ud800\"", "surrogate"}, Reject{"\"a\nb\"", "control character"},
        Reject{"1e400", "number overflow"}, Reject{"[1,]", "invalid JSON"},
        Reject{"{\"a\" 1}", "invalid JSON"}, Reject{"'a'", "invalid JSON"},
        Reject{"NaN", "invalid JSON"}, Reject{"/* c */ 1", "invalid JSON"},
        Reject{nested(1001), "nesting deeper than 1000 levels at byte 1000"}));

// The description must not contain the invalid 0xFF byte itself.
TEST(Reader, DescriptionDoesNotRepeatRawInput) {
  auto r = parse("[\"\xFF\"]");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().find('\xFF'), std::string::npos) << r.error();
}

// A default string_view, with no data and zero size, is refused rather than read.
TEST(Reader, EmptyViewIsNoValue) { EXPECT_FALSE(parse(std::string_view{}).has_value()); }

TEST(Reader, AcceptsDeepNestingUpToTheLimit) {
  auto r = parse(nested(1000));
  ASSERT_TRUE(r.has_value()) << r.error();
}

// Non-negative integers, 0 included, read as number_unsigned and negative ones as number_integer.
// Any fraction or exponent gives number_float, so "1e2" is a float although its value is whole.
TEST(Reader, TellsIntegersFromFractions) {
  struct Case {
    const char* text;
    nlohmann::json::value_t type;
  };
  using T = nlohmann::json::value_t;
  const Case cases[] = {{"10", T::number_unsigned}, {"-3", T::number_integer},
                        {"2.0", T::number_float},   {"1e2", T::number_float},
                        {"-0.5", T::number_float},  {"0", T::number_unsigned}};
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->value.type(), c.type) << c.text;
  }
}

// 2^64−1 fits in uint64 and stays unsigned, while one more becomes the double 2^64, which is
// exactly representable. int64's minimum stays an integer. One below it becomes a double that
// rounds to -2^63, since 2^63+1 has no exact double.
TEST(Reader, IntegersBeyondSixtyFourBitsBecomeDoubles) {
  auto max = parse("18446744073709551615");
  ASSERT_TRUE(max.has_value());
  ASSERT_TRUE(max->value.is_number_unsigned());
  EXPECT_EQ(max->value.get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  auto over = parse("18446744073709551616");
  ASSERT_TRUE(over.has_value());
  ASSERT_TRUE(over->value.is_number_float());
  EXPECT_EQ(over->value.get<double>(), 18446744073709551616.0);

  auto min = parse("-9223372036854775808");
  ASSERT_TRUE(min.has_value());
  ASSERT_TRUE(min->value.is_number_integer());
  EXPECT_EQ(min->value.get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

  auto under = parse("-9223372036854775809");
  ASSERT_TRUE(under.has_value());
  ASSERT_TRUE(under->value.is_number_float());
  EXPECT_EQ(under->value.get<double>(), -9223372036854775808.0);
}

// ---- duplicate keys ----

struct Dup {
  std::string text;
  // Pointers in the order the reader records them.
  std::vector<std::string> pointers;
  std::string kept;  // compact form of the value read
};

class Duplicates : public testing::TestWithParam<Dup> {};

TEST_P(Duplicates, RecordsPointersAndKeepsLaterValue) {
  auto r = parse(GetParam().text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->duplicates, GetParam().pointers);
  EXPECT_EQ(write_compact(r->value), GetParam().kept);
}

// Three "a"s are recorded once. '/' and '~' inside keys become ~1 and ~0 in the pointer, an empty
// key gives "/", and array positions appear as indices, as in "/frames/1/k". When a later value
// replaces an object that had its own duplicate, the inner "/a/b" is listed before "/a". Equal
// keys in separate array elements are not duplicates.
INSTANTIATE_TEST_SUITE_P(
    Table, Duplicates,
    testing::Values(
        Dup{R"({"a":1,"a":2})", {"/a"}, R"({"a":2})"},
        Dup{R"({"a":1,"a":2,"a":3})", {"/a"}, R"({"a":3})"},
        Dup{R"({"seen":{"x":"1","x":"2"},"y":0})", {"/seen/x"}, R"({"seen":{"x":"2"},"y":0})"},
        Dup{R"({"a/b":{"m~n":1,"m~n":2}})", {"/a~1b/m~0n"}, R"({"a/b":{"m~n":2}})"},
        Dup{R"({"frames":[{"k":1},{"k":1,"k":2}]})", {"/frames/1/k"},
            R"({"frames":[{"k":1},{"k":2}]})"},
        Dup{R"({"":1,"":2})", {"/"}, R"({"":2})"},
        Dup{R"({"a":{"b":1},"a":[2]})", {"/a"}, R"({"a":[2]})"},
        Dup{R"({"a":{"b":1,"b":2},"a":{"c":3}})", {"/a/b", "/a"}, R"({"a":{"c":3}})"},
        Dup{R"([{"x":1},{"x":2}])", {}, R"([{"x":1},{"x":2}])"}));

// has_duplicate needs the exact pointer. has_duplicate_under accepts the prefix itself or anything
// below it, matched by whole segments, so "/a" does not cover "/ab/x". The empty prefix covers
// everything.
TEST(Duplicates, LookupsMatchWholeSegments) {
  auto r = parse(R"({"ab":{"x":1,"x":2},"seen":{"q":{"r":1,"r":2}}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->has_duplicate("/ab/x"));
  EXPECT_FALSE(r->has_duplicate("/ab"));
  EXPECT_TRUE(r->has_duplicate_under("/ab"));
  EXPECT_FALSE(r->has_duplicate_under("/a"));  // "/ab/x" is not under "/a"
  EXPECT_TRUE(r->has_duplicate_under("/seen"));
  EXPECT_TRUE(r->has_duplicate_under("/seen/q/r"));
  EXPECT_FALSE(r->has_duplicate_under("/frames"));
  EXPECT_TRUE(r->has_duplicate_under(""));
}

// ---- writer ----

TEST(Writer, CompactHasNoWhiteSpace) {
  // Whitespace outside strings is dropped, the space inside "x y" stays, and keys come out sorted.
  auto r = parse(R"( { "b" : [ 1 , 2.5 , { } , [ ] ] , "a" : null , "c" : "x y" } )");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(write_compact(r->value), R"({"a":null,"b":[1,2.5,{},[]],"c":"x y"})");
}

// The layout indents by two spaces and puts ": " after keys. Empty objects and arrays stay "{}"
// and "[]" on one line, and the output ends with a newline. Keys are sorted, so "e" comes last.
TEST(Writer, PrettyLayout) {
  Value v = {{"e", "x"}, {"a", Value::object()}, {"b", Value::array()},
             {"c", {1, {{"d", true}}, Value::array({Value::object()})}}};
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": true\n"
            "    },\n"
            "    [\n"
            "      {}\n"
            "    ]\n"
            "  ],\n"
            "  \"e\": \"x\"\n"
            "}\n");
}

// Top-level scalars and empty containers also end with a newline, and 1.0 keeps its fraction.
TEST(Writer, PrettyTopLevelScalarsAndEmpties) {
  EXPECT_EQ(write_pretty(Value::object()), "{}\n");
  EXPECT_EQ(write_pretty(Value::array()), "[]\n");
  EXPECT_EQ(write_pretty(Value(1.0)), "1.0\n");
  EXPECT_EQ(write_pretty(Value(nullptr)), "null\n");
}

// Keys come out in the order they were assigned. Doubles such as 800.0 keep ".0", while the
// integer 0 given to "y" is written "0".
TEST(Writer, OrderedKeepsMemberOrder) {
  Ordered o;
  o["width"] = 800.0;
  o["height"] = 600.5;
  o["x"] = -8.0;
  o["y"] = 0;
  EXPECT_EQ(write_compact(o), R"({"width":800.0,"height":600.5,"x":-8.0,"y":0})");
  EXPECT_EQ(write_pretty(Ordered{{"z", Ordered::object()}, {"a", false}}),
            "{\n  \"z\": {},\n  \"a\": false\n}\n");
}

// The integer extremes are written as exact digits, never through a double.
TEST(Writer, IntegersAsPlainDigits) {
  Value v = {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0};
  EXPECT_EQ(write_compact(v), "[18446744073709551615,-9223372036854775808,0]");
}

TEST(Writer, ReadsBackTheSameValue) {
  // The text mixes a control character, U+2028, an escaped quote, a raw non-ASCII letter, 0.1 and
  // 1e300, so escaping and number layout must both hold up.
  const char* text = R"({"a":[1,-2,0.1,1e300,"\u0001\u2028\"é"],"b":{"c":{},"d":[]},"e":null})";
  auto r = parse(text);
  ASSERT_TRUE(r.has_value());
  // Both the compact and the pretty output must parse back to a value equal to the first.
  for (const std::string& written : {write_compact(r->value), write_pretty(r->value)}) {
    auto again = parse(written);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->value, r->value) << written;
  }
}

struct Escape {
  std::string in;
  std::string out;
};

class Strings : public testing::TestWithParam<Escape> {};

TEST_P(Strings, EscapesOnlyWhatJsonNeeds) { EXPECT_EQ(write_string(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, Strings,
    testing::Values(Escape{"plain", "\"plain\""}, Escape{"a\"b", R"("a\"b")"},
                    Escape{"back\\slash", R"("back\\slash")"},
                    Escape{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    Escape{std::string("\0", 1), R"("\u0000")"}, Escape{"\x01", R"("\u0001")"},
                    Escape{"\x1b", R"("\u001b")"}, Escape{"\x1f", R"("\u001f")"},
                    Escape{"\x7f", "\"\x7f\""}, Escape{"/", "\"/\""},
                    Escape{"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays raw
                    Escape{"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""}));

struct Number {
  double d;
  std::string text;
};

class Doubles : public testing::TestWithParam<Number> {};

// Whole values keep ".0". Plain decimals are used from 1e-6 up to below 1e21, so 1e20 has 21
// digits and 1e21 switches to an exponent. Exponents have no plus sign and no leading zeros, as in
// "1e-7". Digits are the shortest that read back exactly, as in 0.30000000000000004. -0.0 keeps
// its sign, and NaN and both infinities write "null".
TEST_P(Doubles, ShortestJavaScriptLayout) { EXPECT_EQ(write_double(GetParam().d), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, Doubles,
    testing::Values(Number{1000.0, "1000.0"}, Number{-8.0, "-8.0"}, Number{1.0, "1.0"},
                    Number{0.0, "0.0"}, Number{-0.0, "-0.0"}, Number{1.5, "1.5"},
                    Number{123.456, "123.456"}, Number{0.1, "0.1"},
                    Number{0.30000000000000004, "0.30000000000000004"},
                    Number{1e20, "100000000000000000000.0"}, Number{1e21, "1e21"},
                    Number{123456789012345680000.0, "123456789012345680000.0"},
                    Number{1234567890123456800000.0, "1.2345678901234568e21"},
                    Number{9007199254740992.0, "9007199254740992.0"},
                    Number{0.000001, "0.000001"}, Number{0.000123, "0.000123"},
                    Number{1e-7, "1e-7"}, Number{-1.5e-7, "-1.5e-7"}, Number{1.5e300, "1.5e300"},
                    Number{5e-324, "5e-324"},
                    Number{1.7976931348623157e308, "1.7976931348623157e308"},
                    Number{std::nan(""), "null"},
                    Number{std::numeric_limits<double>::infinity(), "null"},
                    Number{-std::numeric_limits<double>::infinity(), "null"}));

// The fixed seed makes each run repeat. Random 64-bit patterns used as doubles reach subnormals
// and extreme exponents. Non-finite ones are skipped because they write "null". strtod must
// restore the exact bits, and parse must give a float even for whole values.
TEST(Doubles, RandomValuesReadBackExactly) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    const std::string text = write_double(d);
    const double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
    auto r = parse(text);
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(r->value.is_number_float()) << text;  // a double stays a double
  }
}

// describe tells integers, signed or unsigned, apart from non-integral numbers.
TEST(Describe, NamesEveryKind) {
  EXPECT_EQ(base::json::describe(Value(nullptr)), "null");
  EXPECT_EQ(base::json::describe(Value(true)), "a boolean");
  EXPECT_EQ(base::json::describe(Value(3)), "an integer");
  EXPECT_EQ(base::json::describe(Value(-3)), "an integer");
  EXPECT_EQ(base::json::describe(Value(3.5)), "a number");
  EXPECT_EQ(base::json::describe(Value("x")), "a string");
  EXPECT_EQ(base::json::describe(Value::array()), "an array");
  EXPECT_EQ(base::json::describe(Value::object()), "an object");
}

}  // namespace
