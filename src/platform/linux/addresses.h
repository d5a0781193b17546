// Address rules of the shell: where a window's page comes from, which pages are the
// launcher's own, where a window's page may go, and what the link opener may hand on.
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

// The launcher's own windows ("main", "about"): their pages hold the launcher's bridge.
bool is_launcher_window(std::string_view label);

// The moments a web view asks whether its page may go to an address.
enum class PolicyStep { navigation, new_window, main_frame_response, frame_response };
enum class NavigationVerdict { load, refuse, ask_hook };

// The launcher's windows stay on its pages and open no other window; any other window
// leaves its main frame's navigations and new windows to its hook, asked at the response
// for an address the web view loads itself.
NavigationVerdict judge_navigation(std::string_view label, PolicyStep step, std::string_view url);

}  // namespace platform::linux_gtk
