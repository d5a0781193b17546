// Address rules of the shell: where a window's page comes from, which pages are the
// launcher's own, and what the link opener may hand on.
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_gtk {

// A window's address: an absolute address as given, a page path under the page origin.
std::string page_address(std::string_view url);

// True for addresses under the page origin: the origin followed by "/".
bool is_own_page(std::string_view url);

// True for "http://", "https://", "mailto:" and "tel:" addresses.
bool opener_accepts(std::string_view url);

}  // namespace platform::linux_gtk
