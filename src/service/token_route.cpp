#include "service/token_route.h"

#include <algorithm>
#include <ranges>

#include "base/url.h"
#include "service/requests.h"

namespace service {

namespace {

// The parser writes an IPv4 host as four decimal numbers joined by dots. Digits and dots in
// any other shape are a name ("127.0.0.1.." ends in an empty label, not a number), which
// only a resolver could place.
bool is_loopback_as_written(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  std::size_t parts = 0;
  for (const auto part : std::views::split(host, '.')) {
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
    ++parts;
  }
  return parts == 4;
}

}  // namespace

std::expected<TokenRoute, std::string> token_route(std::string_view site, std::string_view path) {
  // The site is judged on its own, so a path cannot lend a host to a site without one
  // ("https://" and "/api/..." would read as the host "api").
  const auto at = base::url::parse(site);
  std::string address(site);
  address += path;
  const auto url = base::url::parse(address);
  if (!at || !at->host || (at->scheme != "https" && at->scheme != "http") || !url || url->scheme != at->scheme ||
      url->host != at->host || url->port != at->port) {
    return std::unexpected(std::string(unreachable_sentence));
  }
  if (url->scheme == "https") return TokenRoute{url->href(), false};
  if (!is_loopback_as_written(*url->host)) {
    return std::unexpected("The verdle token was not sent to " + std::string(site) +
                           ", as plain http would show it to the network.");
  }
  return TokenRoute{url->href(), true};
}

}  // namespace service
