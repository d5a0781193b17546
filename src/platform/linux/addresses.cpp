#include "platform/linux/addresses.h"

#include <algorithm>
#include <array>

#include "config/identity.h"

namespace platform::linux_gtk {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
bool has_scheme(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return false;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Schemes the web view loads itself, so the navigation comes back as a response.
bool answered_by_a_response(std::string_view url) {
  constexpr std::array<std::string_view, 7> schemes = {"http:", "https:", "file:", "verdle:",
                                                       "data:", "blob:",  "about:"};
  for (auto s : schemes) {
    if (url.starts_with(s)) return true;
  }
  return false;
}

}  // namespace

std::string page_address(std::string_view url) {
  if (has_scheme(url)) return std::string(url);
  if (url.starts_with('/')) url.remove_prefix(1);
  std::string out(config::page_origin);
  out += '/';
  out += url;
  return out;
}

bool is_own_page(std::string_view url) {
  // The path's slash is required: the dispatcher and the permission check ask the same.
  if (!url.starts_with(config::page_origin)) return false;
  url.remove_prefix(config::page_origin.size());
  return url.starts_with('/');
}

bool opener_accepts(std::string_view url) {
  constexpr std::array<std::string_view, 4> prefixes = {"http://", "https://", "mailto:", "tel:"};
  // A scheme is case-insensitive; what follows it is the handler's business.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (auto p : prefixes) {
    if (url.size() >= p.size() && std::equal(p.begin(), p.end(), url.begin(), [&](char a, char b) {
          return a == lower(b);
        })) {
      return true;
    }
  }
  return false;
}

bool is_launcher_window(std::string_view label) { return label == "main" || label == "about"; }

NavigationVerdict judge_navigation(std::string_view label, PolicyStep step, std::string_view url) {
  if (is_launcher_window(label)) {
    // Refused before any request goes out: a page from elsewhere would get the bridge.
    if (step == PolicyStep::new_window) return NavigationVerdict::refuse;
    return is_own_page(url) ? NavigationVerdict::load : NavigationVerdict::refuse;
  }
  switch (step) {
    case PolicyStep::navigation:
      // Subframes come this way too, unmarked; the main frame's response tells them apart.
      return answered_by_a_response(url) ? NavigationVerdict::load : NavigationVerdict::ask_hook;
    case PolicyStep::new_window:
    case PolicyStep::main_frame_response:
      return NavigationVerdict::ask_hook;
    case PolicyStep::frame_response:
      return NavigationVerdict::load;
  }
  return NavigationVerdict::ask_hook;
}

}  // namespace platform::linux_gtk
