// JSON values, the strict reader and the launcher's writers.
//
// Values are nlohmann::json (objects keep keys in byte order) or, for records that
// write their members in a fixed order, nlohmann::ordered_json. The reader accepts
// exactly one value with space/tab/LF/CR around it, no byte-order mark, and reports
// every duplicated key so that record readers can apply their own rule to it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace base::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

struct Parsed {
  Value value;  // a key given twice holds its later value
  // JSON pointers ("/seen/a", "/frames/k/width") of every key given more than once.
  std::vector<std::string> duplicates;

  bool has_duplicate(std::string_view pointer) const;
  // True when a duplicate sits at `pointer` or below it.
  bool has_duplicate_under(std::string_view pointer) const;
};

// The reader's failure: a short description such as "trailing text after the value at
// byte 12" (bytes count from 0). Values nested deeper than 1000 levels are refused.
std::expected<Parsed, std::string> parse(std::string_view text);

// Compact form: no white space at all.
std::string write_compact(const Value& v);
std::string write_compact(const Ordered& v);

// Pretty form: two-space indent, LF line ends, "{}" / "[]" when empty, final line feed.
std::string write_pretty(const Value& v);
std::string write_pretty(const Ordered& v);

// Shortest text that reads back as the same double; whole numbers keep ".0",
// exponents from 1e21 up and below 1e-6 ("1e21", "1e-7"); not finite gives "null".
std::string write_double(double d);

// A JSON string literal with the launcher's escapes (quote, backslash, U+0000..U+001F
// as \b \t \n \f \r or \u00xx in lower-case hex; everything else as UTF-8).
std::string write_string(std::string_view s);

// What a value is, in words, for argument refusals: "null", "a boolean", "a string", ...
std::string describe(const Value& v);

}  // namespace base::json
