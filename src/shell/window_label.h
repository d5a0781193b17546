// The rule every shell keeps for window labels: ASCII letters, digits, "-", "/", ":" and
// "_". A label with any other character cannot be given a window.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace shell {

inline bool is_window_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

// Why `label` cannot name a window, or none when it can. The label is shown with its
// control characters escaped.
inline std::optional<std::string> window_label_refusal(std::string_view label) {
  if (std::ranges::all_of(label, is_window_label_char)) return std::nullopt;
  return "the label " + base::text::escape_controls(label) +
         " holds a character a window label cannot have (only letters, digits, \"-\", \"/\", \":\" and \"_\")";
}

}  // namespace shell
