// Content types of served assets: by the body's signature first, then by extension.
#pragma once

#include <optional>
#include <string_view>

namespace config {

// The type that the body's first bytes announce (PNG, fonts, HTML, archives, ...).
std::optional<std::string_view> type_by_signature(std::string_view body);

// The type for the text after the path's last "."; "text/html" for anything unknown.
std::string_view type_by_extension(std::string_view path);

// The served type: the signature unless the path ends with ".svg" (an SVG's text would
// read as XML), else the extension.
std::string_view content_type_for(std::string_view path, std::string_view body);

}  // namespace config
