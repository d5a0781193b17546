// Which window may call which of the shell's built-in operations. The grants are fixed at
// build time; a call is allowed only for a granted window label showing one of the
// launcher's own pages. The launcher's own commands are not in this table.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace config {

// One expanded grant: an operation and the window-label pattern that may call it
// ("*" matches any run of characters; the fixed sets name their labels exactly).
struct Permission {
  std::string_view operation;
  std::string_view window;
};

// Every grant, one per operation and window, in table order.
std::span<const Permission> permission_entries();

// True when `operation` names one of the shell's built-in operations.
bool is_builtin_operation(std::string_view operation);

// True when the window labelled `window_label` may call `operation` from the page it shows;
// `own_page` says whether that page is one of the launcher's embedded pages.
bool allowed(std::string_view operation, std::string_view window_label, bool own_page);

// The URLs the link opener's open operation accepts.
inline constexpr std::array<std::string_view, 4> opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
bool opener_scope_allows(std::string_view url);

// `pattern` against the whole of `text`, "*" matching any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace config
