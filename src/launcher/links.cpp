#include "launcher/links.h"

#include "config/identity.h"

namespace launcher {

namespace {

// "http://localhost:" or "http://127.0.0.1:" then a port of digits and the end, "/", "?"
// or "#"; a bare prefix test would let "http://localhost:1@elsewhere/" reach another host.
bool loopback_app(std::string_view url) {
  for (std::string_view prefix : {"http://localhost:", "http://127.0.0.1:"}) {
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return false;
    return digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' || rest[digits] == '#';
  }
  return false;
}

// The site itself or a path under it; "https://verdle.example.other/" is another host.
bool on_site(std::string_view url) {
  if (!url.starts_with(config::site)) return false;
  std::string_view rest = url.substr(config::site.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace

bool link_allowed(std::string_view url) {
  if (loopback_app(url)) return true;
  if (on_site(url)) return true;
  for (auto link : config::about_links) {
    if (url == link) return true;
  }
  return false;
}

std::expected<void, std::string> open_external(core::App& app, const std::string& url) {
  if (!link_allowed(url)) return std::unexpected("The launcher does not open " + url + ".");
  if (auto opened = app.shell.open_url(url); !opened) {
    return std::unexpected("That link would not open: " + opened.error() + ".");
  }
  return {};
}

}  // namespace launcher
