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

}  // namespace platform::linux_gtk
