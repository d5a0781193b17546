// Text helpers: UTF-8 validation, Unicode white-space trimming, Unicode lower-casing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::text {

bool is_valid_utf8(std::string_view s);

// Replaces every invalid sequence with U+FFFD (WHATWG decoder behaviour).
std::string to_valid_utf8(std::string_view s);

// Trims Unicode White_Space characters from both ends. `s` must be valid UTF-8.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
// The pieces between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white(std::string_view s);

// Whether `s` holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control(std::string_view s);

// `s` fit to stand in a sentence: each control character written as "\u" and four
// lower-case hex digits, as JSON writes it, and each invalid sequence as U+FFFD.
std::string escape_controls(std::string_view s);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Unicode lower-casing (simple case mapping) of valid UTF-8.
std::string to_lower(std::string_view s);

// ASCII decimal digits after at most one leading "+", read as a number no larger than
// `most`; none for anything else (empty, another character, too large).
std::optional<unsigned> parse_bounded(std::string_view s, unsigned most);

}  // namespace base::text
