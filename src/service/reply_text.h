// A reply's body as text, decoded the way a browser decodes a fetched document: the
// charset parameter of its Content-Type names the encoding (a label of the WHATWG
// Encoding Standard), UTF-8 when there is none, the header is not a media type or the
// label is unknown; a byte-order mark at the start overrides all that and is dropped.
// Bytes that are malformed in the chosen encoding become U+FFFD, so the result is always
// valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// The encoding a label stands for, by its WHATWG name ("ISO-8859-1" → "windows-1252");
// blanks around the label are ignored and case does not matter. None for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a media type (its value unquoted, as written); none when the
// text is not a media type or names no charset.
std::optional<std::string> charset_parameter(std::string_view content_type);

std::string decode_reply_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace service
